// The display choices offered: the subtitle modes of a lesson and the one in force, and the
// display modes of a book.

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

export type BookReadingMode = 'original' | 'translation'

export interface BookReadingModeOption {
  mode: BookReadingMode
  label: string
  tooltip: string
  // The collapsed rail's button text and name; the name starts with the text a speaking user
  // hears and a voice-control user says.
  short: string
  railLabel: string
  railTooltip: string
}

const railCode = (code: string) => code.split('-')[0].toUpperCase()

// "translation" only once the chapter has a translation to show.
export function bookReadingModeOptions(sourceLang: string, targetLang: string, translationAvailable: boolean): BookReadingModeOption[] {
  const s = find(sourceLang)
  const t = find(targetLang)
  const options: BookReadingModeOption[] = [
    {
      mode: 'original',
      label: s ? `${s.flag} ${s.label}` : 'Original',
      tooltip: s ? `Read in ${s.label}; click any paragraph to peek at the translation` : 'Read the original; click a paragraph to peek at the translation',
      short: s ? railCode(s.code) : 'A',
      railLabel: s ? `${railCode(s.code)}: read ${s.label} only` : 'A: read the original only',
      railTooltip: s ? s.label : 'Original',
    },
  ]
  if (!translationAvailable) return options
  options.push({
    mode: 'translation',
    label: t ? `${t.flag} ${t.label}` : 'Translation',
    tooltip: t ? `Read in ${t.label}; click any paragraph to peek at the original` : 'Read the translation; click a paragraph to peek at the original',
    short: t ? railCode(t.code) : 'B',
    railLabel: t ? `${railCode(t.code)}: read ${t.label} only` : 'B: read the translation only',
    railTooltip: t ? t.label : 'Translation',
  })
  return options
}

// The mode shown as chosen: the stored one when it is offered.
export function bookReadingModeShown(mode: BookReadingMode, options: readonly BookReadingModeOption[]): BookReadingMode {
  return options.some((o) => o.mode === mode) ? mode : 'original'
}
