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
  // A book's sidebar: fewer tools, the display mode, and the chapter translation's own texts.
  book?: BookSidebarState
}

export interface BookSidebarState {
  translationAvailable: boolean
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
  translations: string[]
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
