// Turning a play-head time into the segment and word under it, and the line navigation targets.
// Both searches are binary: they run on every animation frame of a 3,000-segment lesson.

import { segmentEnd, segmentSpeechStart, type TimedSegment } from './segment_times'

export const LINE_LEAD_SECONDS = 0.3
export const SHADOW_WINDOW_SECONDS = 0.75
export const PLAYBACK_RATES = [0.5, 0.75, 1, 1.25, 1.5] as const
export const DEFAULT_RATE_STEP = 2
export const RATE_STEP_MAX = PLAYBACK_RATES.length - 1

export interface TimedWord {
  word: string
  start: number
  end: number
  reading?: string
}

export interface SegmentWithWords extends TimedSegment {
  words?: TimedWord[]
}

// The last segment whose speech has started at `t`, or -1.
export function lastStartedIndex(segments: readonly TimedSegment[], t: number): number {
  let lo = 0
  let hi = segments.length - 1
  let found = -1
  while (lo <= hi) {
    const mid = (lo + hi) >> 1
    if (segmentSpeechStart(segments[mid]) <= t) {
      found = mid
      lo = mid + 1
    } else {
      hi = mid - 1
    }
  }
  return found
}

// The segment that covers `t`, becoming active `lead` seconds before its speech. A segment stays
// active until its cue or its last word ends, but never past the next one's begin; -1 in a gap.
export function activeSegmentAt(segments: readonly SegmentWithWords[], t: number, lead: number): number {
  let lo = 0
  let hi = segments.length - 1
  while (lo <= hi) {
    const mid = (lo + hi) >> 1
    const s = segments[mid]
    const begin = segmentSpeechStart(s) - lead
    const words = s.words
    const end = Math.max(segmentEnd(s), words && words.length > 0 ? words[words.length - 1].end : -Infinity)
    const limit = mid + 1 < segments.length ? segmentSpeechStart(segments[mid + 1]) - lead : Infinity
    if (Math.min(end, limit) <= t) lo = mid + 1
    else if (begin > t) hi = mid - 1
    else return mid
  }
  return -1
}

// The last word that has started at `t`, or -1.
export function spokenWordIndex(words: readonly TimedWord[] | undefined, t: number): number {
  if (!words) return -1
  let found = -1
  for (let i = 0; i < words.length; i++) {
    if (words[i].start <= t) found = i
    else break
  }
  return found
}

// Where a click on a line starts playback: a little before its speech, never before 0.
export const playFromTime = (s: TimedSegment) => Math.max(0, segmentSpeechStart(s) - LINE_LEAD_SECONDS)

export type LineMove = 'prev' | 'next' | 'replay'

// The segment a line key moves to from time `t`, or -1 without segments.
export function lineTarget(segments: readonly TimedSegment[], t: number, move: LineMove): number {
  if (segments.length === 0) return -1
  const current = lastStartedIndex(segments, t)
  if (move === 'replay') return current < 0 ? 0 : current
  const target = current + (move === 'next' ? 1 : -1)
  return Math.min(segments.length - 1, Math.max(0, target))
}

// Shadowing pauses right after playback crosses into the next line by a small forward step;
// seeks (backward, or a jump over the window) never pause.
export function shadowingPauses(previousLine: number, line: number, step: number): boolean {
  return previousLine >= 0 && line > previousLine && step >= 0 && step <= SHADOW_WINDOW_SECONDS
}

const YT_REGEX = /(?:youtube\.com\/(?:watch\?v=|shorts\/|embed\/)|youtu\.be\/)([\w-]{11})/

export function youtubeVideoId(address: string): string | null {
  return YT_REGEX.exec(address)?.[1] ?? null
}

// A local path plays through the asset protocol; a web address through the video site's player.
export function isLocalMedia(address: string): boolean {
  const a = address.trim()
  return a !== '' && !/^https?:\/\//i.test(a)
}

// The speed as the sidebar shows it: two decimals at most, no trailing zeros.
export function rateLabel(rate: number): string {
  return `${rate.toFixed(2).replace(/0+$/, '').replace(/\.$/, '')}×`
}
