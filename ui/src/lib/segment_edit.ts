// The page's side of transcript edits: the segment lists after a merge, a split or a timing nudge,
// computed before the native command is sent so that the transcript redraws at once.

import type { LessonSegment } from './lesson_segments'
import type { TimedWord } from './playback'
import { segmentEnd, segmentSpeechStart } from './segment_times'

const TRAILING_STOPS = /[.!?]+$/

const lowerFirst = (s: string) => (s ? s[0].toLowerCase() + s.slice(1) : s)

export function mergeSegmentText(a: string, b: string): string {
  return `${a.trim().replace(TRAILING_STOPS, '')} ${lowerFirst(b.trim())}`
}

export function mergeSegmentWords(first: readonly TimedWord[], second: readonly TimedWord[]): TimedWord[] {
  const head = first.map((w) => ({ ...w }))
  while (head.length > 0) {
    const last = head[head.length - 1]
    if (last.word.trim().replace(TRAILING_STOPS, '') === '') {
      head.pop()
      continue
    }
    last.word = last.word.replace(/\s+$/, '').replace(TRAILING_STOPS, '')
    break
  }
  const tail = second.map((w) => ({ ...w }))
  if (tail.length > 0) {
    let w = tail[0].word
    if (!/^\s/.test(w)) w = ` ${w}`
    const at = w.search(/\S/)
    if (at >= 0) w = w.slice(0, at) + w[at].toLowerCase() + w.slice(at + 1)
    tail[0].word = w
  }
  return [...head, ...tail]
}

export function mergeTranslations(a: string, b: string): string {
  const parts = [a.trim().replace(TRAILING_STOPS, ''), b.trim()]
  if (!a.trim()) parts[0] = ''
  return parts.filter((p) => p !== '').join(' ')
}

export interface EditResult {
  segments: LessonSegment[]
  translations: string[]
}

export function mergeAt(segments: readonly LessonSegment[], translations: readonly string[], i: number): EditResult | null {
  if (i < 0 || i + 1 >= segments.length) return null
  const a = segments[i]
  const b = segments[i + 1]
  const merged: LessonSegment = { ...a, end: b.end, text: mergeSegmentText(a.text, b.text), words: mergeSegmentWords(a.words, b.words) }
  const nextSegments = [...segments.slice(0, i), merged, ...segments.slice(i + 2)]
  const nextTranslations = [...translations]
  nextTranslations.splice(i, 2, mergeTranslations(translations[i] ?? '', translations[i + 1] ?? ''))
  return { segments: nextSegments, translations: nextTranslations }
}

// Splits segment i after word k; null when there is nothing to split there.
export function splitAt(segments: readonly LessonSegment[], translations: readonly string[], i: number, k: number): EditResult | null {
  const s = segments[i]
  if (!s || s.words.length < 2 || k < 0 || k >= s.words.length - 1) return null
  const headWords = s.words.slice(0, k + 1)
  const tailWords = s.words.slice(k + 1)
  const text = (ws: TimedWord[]) => ws.map((w) => w.word).join('').trim()
  const head: LessonSegment = { ...s, words: headWords, text: text(headWords), end: headWords[k].end, startOffsetMs: 0, endOffsetMs: 0 }
  const tail: LessonSegment = {
    ...s,
    words: tailWords,
    text: text(tailWords),
    start: tailWords[0].start,
    speech_start: tailWords[0].start,
    startOffsetMs: 0,
    endOffsetMs: 0,
  }
  const nextTranslations = [...translations]
  nextTranslations.splice(i, 1, '', '')
  return { segments: [...segments.slice(0, i), head, tail, ...segments.slice(i + 1)], translations: nextTranslations }
}

// New offsets of segment i after a nudge: its start never moves before the previous segment's
// end and its end never past the next segment's speech start.
export function nudgedOffsets(segments: readonly LessonSegment[], i: number, deltaStartMs: number, deltaEndMs: number): { startOffsetMs: number; endOffsetMs: number } {
  const s = segments[i]
  let startOffsetMs = s.startOffsetMs + deltaStartMs
  let endOffsetMs = s.endOffsetMs + deltaEndMs
  const prev = segments[i - 1]
  if (prev && s.start + startOffsetMs / 1000 < segmentEnd(prev)) startOffsetMs = Math.round((segmentEnd(prev) - s.start) * 1000)
  const next = segments[i + 1]
  if (next && s.end + endOffsetMs / 1000 > segmentSpeechStart(next)) endOffsetMs = Math.round((segmentSpeechStart(next) - s.end) * 1000)
  return { startOffsetMs, endOffsetMs }
}
