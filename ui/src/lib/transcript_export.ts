// The transcript as text: the clipboard copy, the plain-text file and the SubRip file.

import { formatClock } from './format'
import { segmentEnd, segmentSpeechStart, segmentStart, type TimedSegment } from './segment_times'

export type SubtitleMode = 'both' | 'original' | 'translation' | 'off'

interface TextSegment extends TimedSegment {
  text: string
}

export function exportFileStem(title: string): string {
  const stem = title
    .replace(/[^a-zA-Z0-9]+/g, '-')
    .toLowerCase()
    .replace(/^-/, '')
    .replace(/-$/, '')
    .slice(0, 60)
  return stem || 'lesson'
}

// The copy follows the subtitle mode; blank when the mode leaves nothing.
export function transcriptCopyText(segments: readonly TextSegment[], translations: readonly string[], mode: SubtitleMode): string {
  const blocks: string[] = []
  segments.forEach((s, i) => {
    const tr = (translations[i] ?? '').trim()
    const parts: string[] = []
    if (mode === 'off' || mode === 'both' || mode === 'original') parts.push(s.text)
    if ((mode === 'both' || mode === 'translation') && tr) parts.push(tr)
    const block = parts.join('\n\n').trim()
    if (block) blocks.push(block)
  })
  return blocks.join('\n\n')
}

export function buildTextExport(title: string, segments: readonly TextSegment[], translations: readonly string[]): string {
  const lines = [title, '']
  segments.forEach((s, i) => {
    lines.push(`[${formatClock(segmentSpeechStart(s))}] ${s.text}`)
    const tr = translations[i] ?? ''
    if (tr) lines.push(`       ${tr}`)
    lines.push('')
  })
  return lines.join('\n')
}

export function formatSrtTime(seconds: number): string {
  const totalMs = Math.max(0, Math.round(seconds * 1000))
  const ms = totalMs % 1000
  const total = Math.floor(totalMs / 1000)
  const pad = (n: number, w = 2) => String(n).padStart(w, '0')
  return `${pad(Math.floor(total / 3600))}:${pad(Math.floor((total % 3600) / 60))}:${pad(total % 60)},${pad(ms, 3)}`
}

export function buildSrtExport(segments: readonly TextSegment[], translations: readonly string[], mode: 'original' | 'translation' | 'both'): string {
  const cues: string[] = []
  segments.forEach((s, i) => {
    const lines: string[] = []
    if (mode !== 'translation') lines.push(s.text)
    const tr = translations[i] ?? ''
    if (mode !== 'original' && tr) lines.push(tr)
    if (lines.length === 0) return
    cues.push(`${cues.length + 1}\n${formatSrtTime(segmentStart(s))} --> ${formatSrtTime(segmentEnd(s))}\n${lines.join('\n')}`)
  })
  return cues.join('\n\n')
}

export function srtModeFor(translations: readonly string[]): 'both' | 'original' {
  return translations.some((t) => t.trim() !== '') ? 'both' : 'original'
}
