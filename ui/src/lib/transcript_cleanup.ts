// The clean-up every new transcript passes through before it is saved: stray ">>" speaker marks,
// sentences repeated inside a line, echoed lines and the short fragments that speech recognition
// tends to hallucinate at the very end of a recording.

import { splitSentences } from './sentence_split'

export interface CleanableSegment {
  start: number
  end: number
  text: string
  [field: string]: unknown
}

const ECHO_SAME_TEXT_GAP = 12
const ECHO_CONTAINED_GAP = 6
const ECHO_CONTAINED_MAX_LENGTH = 80
const TRAILING_WINDOW = 8
const TRAILING_SHORT_WORDS = 2
const TRAILING_SHORT_LENGTH = 12
const SAME_START = 0.05

export function normalizeForCompare(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\s]/gu, '')
    .replace(/\s+/gu, ' ')
    .trim()
}

function wordCount(normalized: string): number {
  return normalized.split(' ').filter((w) => w.length > 0).length
}

function stripSpeakerMarks(text: string): string {
  return text
    .replace(/^[\s>]+/u, '')
    .replace(/[\s>]+$/u, '')
    .replace(/\s*>>\s*/gu, ' ')
    .trim()
}

function dropRepeatedSentences(text: string, language: string | null | undefined): string {
  const sentences = splitSentences(text, language)
  if (sentences.length < 2) return text
  const seen = new Set<string>()
  const kept: string[] = []
  for (const sentence of sentences) {
    const form = normalizeForCompare(sentence)
    if (seen.has(form)) continue
    seen.add(form)
    kept.push(sentence)
  }
  return kept.join(' ')
}

function dropEchoes<T extends CleanableSegment>(segments: T[]): T[] {
  const kept: T[] = []
  let lastForm = ''
  for (const seg of segments) {
    const form = normalizeForCompare(seg.text)
    if (!form) continue
    const last = kept[kept.length - 1]
    if (last) {
      const gap = Math.max(0, seg.start - last.end)
      if (form === lastForm && gap <= ECHO_SAME_TEXT_GAP) continue
      const contained = form.includes(lastForm) || lastForm.includes(form)
      if (wordCount(form) >= 3 && wordCount(lastForm) >= 3 && form.length < ECHO_CONTAINED_MAX_LENGTH && gap <= ECHO_CONTAINED_GAP && contained) continue
    }
    kept.push(seg)
    lastForm = form
  }
  return kept
}

function dropTrailingFragments<T extends CleanableSegment>(segments: T[]): T[] {
  if (segments.length < 3) return segments
  const lastEnd = segments[segments.length - 1].end
  const forms = segments.map((s) => normalizeForCompare(s.text))
  return segments.filter((seg, i) => {
    const form = forms[i]
    if (!form) return false
    const short = wordCount(form) <= TRAILING_SHORT_WORDS || form.length <= TRAILING_SHORT_LENGTH
    const nearEnd = lastEnd - seg.end <= TRAILING_WINDOW
    if (!short || !nearEnd) return true
    if (i > 0 && Math.abs(seg.start - segments[i - 1].start) <= SAME_START) return false
    for (let j = 0; j < i; j++) {
      if (forms[j] && forms[j] !== form && forms[j].includes(form)) return false
    }
    return true
  })
}

export function cleanTranscriptSegments<T extends CleanableSegment>(segments: readonly T[], language?: string | null): T[] {
  const tidied = segments.map((seg) => {
    const text = dropRepeatedSentences(stripSpeakerMarks(seg.text ?? ''), language)
    return { ...seg, text }
  })
  return dropTrailingFragments(dropEchoes(tidied))
}
