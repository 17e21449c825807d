import { ref, watch } from 'vue'
import { isBooleanPref, isIntInRange, isOneOf, usePref } from '@/services/prefs'
import type { SubtitleMode } from '@/lib/transcript_export'

export const READING_SCALES = [0.95, 1, 1.1, 1.25, 1.4] as const
export const FONT_STEP_MAX = READING_SCALES.length - 1
export const SIDEBAR_MIN_WIDTH = 300
export const SIDEBAR_MAX_WIDTH = 480

export const readingScale = (step: number) => READING_SCALES[step] ?? 1

// The lesson page's preferences, each bound to "prefs.json", and the three per-lesson flags that
// are not stored. The furigana mode and the highlight style are mirrored onto the root element,
// where the token styles read them.
export function useLessonPrefs() {
  const prefs = {
    readingFontStep: usePref('lesson.readingFontStep', 2, isIntInRange(0, FONT_STEP_MAX)),
    readingLayout: usePref<'lines' | 'transcript'>('lesson.readingLayout', 'lines', isOneOf(['lines', 'transcript'])),
    followPlayback: usePref('lesson.followPlayback', true, isBooleanPref),
    furiganaMode: usePref<'always' | 'off'>('lesson.furiganaMode', 'off', isOneOf(['always', 'off'])),
    wordHighlightStyle: usePref<'highlight' | 'underline'>('lesson.wordHighlightStyle', 'highlight', isOneOf(['highlight', 'underline'])),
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
  const root = document.documentElement
  watch(prefs.furiganaMode, (m) => root.setAttribute('data-furigana', m), { immediate: true })
  watch(prefs.wordHighlightStyle, (s) => root.setAttribute('data-word-style', s), { immediate: true })
  return prefs
}

export type LessonPrefs = ReturnType<typeof useLessonPrefs>
