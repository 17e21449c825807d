import { storeToRefs } from 'pinia'
import { ref } from 'vue'
import { isBooleanPref, isIntInRange, isOneOf, usePref } from '@/services/prefs'
import type { BookReadingMode } from '@/lib/subtitle_modes'
import type { SubtitleMode } from '@/lib/transcript_export'
import { useWordDisplayStore } from '@/stores/word_display'

export const READING_SCALES = [0.95, 1, 1.1, 1.25, 1.4] as const
export const FONT_STEP_MAX = READING_SCALES.length - 1
export const SIDEBAR_MIN_WIDTH = 300
export const SIDEBAR_MAX_WIDTH = 480

export const readingScale = (step: number) => READING_SCALES[step] ?? 1
export const clampFontStep = (step: number) => Math.min(FONT_STEP_MAX, Math.max(0, step))

// The lesson page's preferences, each bound to "prefs.json", and the three per-lesson flags that
// are not stored. The furigana mode and the highlight style are the app's own (the root element
// carries them), so a change here restyles every token at once.
export function useLessonPrefs() {
  const display = storeToRefs(useWordDisplayStore())
  const prefs = {
    readingFontStep: usePref('lesson.readingFontStep', 2, isIntInRange(0, FONT_STEP_MAX)),
    bookReadingMode: usePref<BookReadingMode>('lesson.bookReadingMode', 'original', isOneOf(['original', 'translation'])),
    readingLayout: usePref<'lines' | 'transcript'>('lesson.readingLayout', 'lines', isOneOf(['lines', 'transcript'])),
    followPlayback: usePref('lesson.followPlayback', true, isBooleanPref),
    furiganaMode: display.furiganaMode,
    wordHighlightStyle: display.wordHighlightStyle,
    subtitlePosition: usePref<'bottom' | 'top'>('lesson.subtitlePosition', 'bottom', isOneOf(['bottom', 'top'])),
    subtitleFontStep: usePref('lesson.subtitleFontStep', 2, isIntInRange(0, FONT_STEP_MAX)),
    subtitleBackground: usePref<'box' | 'translucent' | 'shadow' | 'none'>('lesson.subtitleBackground', 'box', isOneOf(['box', 'translucent', 'shadow', 'none'])),
    shadowing: usePref('lesson.shadowing', false, isBooleanPref),
    mineButtons: usePref('lesson.mineButtons', true, isBooleanPref),
    sidebarWidth: usePref('lesson.sidebarWidth', SIDEBAR_MIN_WIDTH, isIntInRange(SIDEBAR_MIN_WIDTH, SIDEBAR_MAX_WIDTH)),
    sidebarCollapsed: usePref('lesson.sidebarCollapsed', false, isBooleanPref),
    editMode: usePref('lesson.editMode', false, isBooleanPref),
    subtitleMode: ref<SubtitleMode>('both'),
    wordLookup: ref(false),
    videoMode: ref(false),
  }
  return prefs
}

export type LessonPrefs = ReturnType<typeof useLessonPrefs>
