// The subtitle modes offered for a lesson and the one in force.

import { LANGUAGES } from './languages'
import type { SubtitleMode } from './transcript_export'

export interface SubtitleModeOption {
  mode: SubtitleMode
  label: string
  tooltip: string
}

const find = (code: string) => LANGUAGES.find((l) => l.code === code)

export function subtitleModeOptions(sourceLang: string, targetLang: string): SubtitleModeOption[] {
  const s = find(sourceLang)
  const t = find(targetLang)
  return [
    {
      mode: 'both',
      label: s && t ? `${s.flag} ${s.label} + ${t.flag} ${t.label}` : 'Both',
      tooltip: s && t ? `Show ${s.label} and ${t.label} together` : 'Show original and translation together',
    },
    { mode: 'original', label: s ? `${s.flag} ${s.label}` : 'Original', tooltip: s ? `Show ${s.label} only` : 'Show the spoken text only' },
    { mode: 'translation', label: t ? `${t.flag} ${t.label}` : 'Translation', tooltip: t ? `Show ${t.label} only` : 'Show the translation only' },
    { mode: 'off', label: 'Off', tooltip: 'Hide subtitles on the video' },
  ]
}

export function visibleSubtitleModes(hasTranslation: boolean, videoMode: boolean): SubtitleMode[] {
  if (hasTranslation) return videoMode ? ['both', 'original', 'translation', 'off'] : ['both', 'original', 'translation']
  return videoMode ? ['original', 'off'] : []
}

export function modeInForce(mode: SubtitleMode, visible: readonly SubtitleMode[]): SubtitleMode {
  if (visible.includes(mode)) return mode
  return visible[0] ?? mode
}
