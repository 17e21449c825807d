import type { LessonPrefs } from '@/composables/useLessonPrefs'
import type { SubtitleModeOption } from '@/lib/subtitle_modes'
import type { SubtitleMode } from '@/lib/transcript_export'

export type PrefValues = { [K in keyof LessonPrefs]: LessonPrefs[K]['value'] }

// What the lesson page hands its sidebar, as one reactive object: the preferences are changed in
// place (they write themselves to "prefs.json"), the rest is shown.
export interface SidebarState {
  prefs: PrefValues
  playbackRateStep: number
  playbackRateStepMax: number
  playbackRate: number
  isPlaying: boolean
  currentTimeDisplay: number
  mediaType: 'video' | 'audio'
  sourceLang: string
  nativeLanguage: string
  hasTranslation: boolean
  transcriptEmpty: boolean
  selectedWord: string | null
  modeOptions: SubtitleModeOption[]
  visibleSubtitleMode: SubtitleMode
  maxSidebarWidth: number
  translationInProgress: boolean
}

// What the book page hands its sidebar, in the same way. A book's sidebar has no player, no
// dictionary (a book looks words up in a popover) and no editing; it has the display mode and
// the chapter translation's own texts.
export interface BookSidebarState {
  prefs: PrefValues
  sourceLang: string
  nativeLanguage: string
  // `translationAvailable`: the chapter has a translation to read. `hasTranslation` also needs no
  // translation of it running: while one runs, the sidebar shows its progress.
  hasTranslation: boolean
  translationAvailable: boolean
  transcriptEmpty: boolean
  translationInProgress: boolean
  translationSection: TranslationSectionText
}

// The translation section's texts where the page has its own; a progress in percent while a job
// runs.
export interface TranslationSectionText {
  title: string
  description: string
  buttonLabel: string
  progress: number | null
}

// What every layout of the reading view hands each segment's source text (SegmentSource's props
// but the segment and its index), as one reactive object: the page builds it once, the layouts
// pass it through and bind it whole (`v-bind="view"`).
export interface SegmentView {
  activeIndex: number
  activeWordIndex: number
  isPlaying: boolean
  wordLookup: boolean
  sourceLang: string
  targetLang: string
  videoId: string
}

// The events of a line of the reading view, which the main area passes up from its layouts.
export type LineEvents = {
  seekOrPlay: [seconds: number]
  pause: []
  merge: [index: number]
  nudge: [index: number, startMs: number, endMs: number]
  split: [index: number, afterWordIndex: number]
}
