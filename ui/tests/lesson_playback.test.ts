import { describe, expect, it } from 'vitest'
import { activeSegmentAt, lastStartedIndex, lineTarget, rateLabel, shadowingPauses, spokenWordIndex, youtubeVideoId } from '@/lib/playback'

// Two segments with a gap between them; the first one's last word runs past its cue end.
const segs = [
  { start: 1, end: 3, speech_start: 1.2, words: [{ word: 'a', start: 1.2, end: 2 }, { word: 'b', start: 2, end: 3.5 }] },
  { start: 6, end: 8, speech_start: 6.5, words: [] },
]

describe('activeSegmentAt with the 0.3 s lead', () => {
  it.each([
    { name: 'before the lead', t: 0.8, want: -1 },
    { name: 'inside the lead', t: 0.95, want: 0 },
    { name: 'last word past the cue end', t: 3.2, want: 0 },
    { name: 'gap after the last word', t: 4, want: -1 },
    { name: 'lead of the next segment', t: 6.25, want: 1 },
    { name: 'after the last segment', t: 9, want: -1 },
  ])('$name', ({ t, want }) => expect(activeSegmentAt(segs, t, 0.3)).toBe(want))

  it('cuts a long last word at the next segment begin', () => {
    const close = [segs[0], { start: 3.2, end: 5, speech_start: 3.3, words: [] }]
    expect(activeSegmentAt(close, 3.1, 0.3)).toBe(1)
  })

  it('honours timing offsets', () => {
    expect(activeSegmentAt([{ start: 1, end: 2, startOffsetMs: 500, endOffsetMs: 500 }], 2.3, 0)).toBe(0)
    expect(activeSegmentAt([{ start: 1, end: 2, startOffsetMs: 500 }], 1.2, 0)).toBe(-1)
  })
})

describe('line navigation targets', () => {
  it.each([
    { name: 'next before the first speech', t: 0, move: 'next' as const, want: 0 },
    { name: 'replay before the first speech', t: 0, move: 'replay' as const, want: 0 },
    { name: 'prev held at the first', t: 2, move: 'prev' as const, want: 0 },
    { name: 'next held at the last', t: 7, move: 'next' as const, want: 1 },
    { name: 'replay inside the gap', t: 5, move: 'replay' as const, want: 0 },
  ])('$name', ({ t, move, want }) => expect(lineTarget(segs, t, move)).toBe(want))

  it('has no target without segments', () => {
    expect(lineTarget([], 3, 'next')).toBe(-1)
    expect(lastStartedIndex([], 3)).toBe(-1)
  })
})

describe('shadowing', () => {
  it.each([
    { name: 'small step across a line start', prev: 0, line: 1, step: 0.016, want: true },
    { name: 'step at the window edge', prev: 0, line: 1, step: 0.75, want: true },
    { name: 'jump over the window', prev: 0, line: 1, step: 0.8, want: false },
    { name: 'backward seek', prev: 1, line: 0, step: -3, want: false },
    { name: 'same line', prev: 1, line: 1, step: 0.016, want: false },
    { name: 'first line from nothing', prev: -1, line: 0, step: 0.016, want: false },
  ])('$name', ({ prev, line, step, want }) => expect(shadowingPauses(prev, line, step)).toBe(want))
})

it('finds the spoken word and the video-site id', () => {
  expect(spokenWordIndex(segs[0].words, 1.1)).toBe(-1)
  expect(spokenWordIndex(segs[0].words, 2.5)).toBe(1)
  expect(youtubeVideoId('https://youtu.be/abcdefghijk')).toBe('abcdefghijk')
  expect(youtubeVideoId('https://www.youtube.com/watch?v=short')).toBeNull()
  expect([0.5, 0.75, 1, 1.25].map(rateLabel)).toEqual(['0.5×', '0.75×', '1×', '1.25×'])
})
