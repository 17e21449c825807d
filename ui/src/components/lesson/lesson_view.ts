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
