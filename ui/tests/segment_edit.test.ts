import { describe, expect, it } from 'vitest'
import { mergeAt, mergeSegmentText, mergeSegmentWords, nudgedOffsets, splitAt } from '@/lib/segment_edit'
import type { LessonSegment } from '@/lib/lesson_segments'

const w = (word: string, start: number, end: number) => ({ word, start, end })
const seg = (text: string, start: number, end: number, words = [] as ReturnType<typeof w>[], extra: Partial<LessonSegment> = {}): LessonSegment => ({
  text,
  start,
  end,
  speech_start: start,
  startOffsetMs: 0,
  endOffsetMs: 0,
  words,
  ...extra,
})

describe('merge', () => {
  it.each([
    { name: 'sentence end and capital', a: 'Hello there.', b: 'And then we left.', want: 'Hello there and then we left.' },
    { name: 'several stops', a: ' Wait?! ', b: ' Okay', want: 'Wait okay' },
  ])('text: $name', ({ a, b, want }) => expect(mergeSegmentText(a, b)).toBe(want))

  it('drops trailing punctuation words and joins the second list lower-cased', () => {
    const merged = mergeSegmentWords([w(' Hello', 0, 1), w(' there.', 1, 2), w(' .', 2, 2.1)], [w('And', 3, 4), w(' then', 4, 5)])
    expect(merged.map((x) => x.word)).toEqual([' Hello', ' there', ' and', ' then'])
  })

  it('keeps the merged cue span and the translations that exist', () => {
    const r = mergeAt([seg('A.', 0, 1), seg('B.', 1.5, 3), seg('C.', 4, 5)], ['', 'Bee.', 'Cee.'], 0)!
    expect(r.segments.map((s) => [s.text, s.start, s.end])).toEqual([
      ['A b.', 0, 3],
      ['C.', 4, 5],
    ])
    expect(r.translations).toEqual(['Bee.', 'Cee.'])
    expect(mergeAt([seg('A.', 0, 1), seg('B.', 1, 2)], ['Ay!', 'Bee.'], 0)!.translations).toEqual(['Ay Bee.'])
    expect(mergeAt([seg('A.', 0, 1)], [''], 0)).toBeNull()
  })
})

describe('split', () => {
  const s = seg('Hello there friend', 1, 4, [w('Hello', 1, 1.5), w(' there', 1.6, 2.2), w(' friend', 2.5, 3.9)], { startOffsetMs: 100, endOffsetMs: -50, speech_start: 1.1 })

  it('cuts at the word and clears both translations', () => {
    const r = splitAt([s], ['Hallo du Freund'], 0, 0)!
    expect(r.segments.map((x) => [x.text, x.start, x.speech_start, x.end, x.startOffsetMs])).toEqual([
      ['Hello', 1, 1.1, 1.5, 0],
      ['there friend', 1.6, 1.6, 4, 0],
    ])
    expect(r.translations).toEqual(['', ''])
  })

  it.each([
    { name: 'after the last word', k: 2 },
    { name: 'negative', k: -1 },
  ])('does nothing $name', ({ k }) => expect(splitAt([s], [''], 0, k)).toBeNull())

  it('does nothing for a one-word segment', () => expect(splitAt([seg('Hi', 0, 1, [w('Hi', 0, 1)])], [''], 0, 0)).toBeNull())
})

describe('nudge', () => {
  const list = [seg('A', 0, 2), seg('B', 2, 4), seg('C', 4.02, 6, [], { speech_start: 4.1 })]

  it.each([
    { name: 'start held at the previous end', i: 1, ds: -50, de: 0, want: { startOffsetMs: 0, endOffsetMs: 0 } },
    { name: 'start later', i: 1, ds: 50, de: 0, want: { startOffsetMs: 50, endOffsetMs: 0 } },
    { name: 'end held at the next speech start', i: 1, ds: 0, de: 500, want: { startOffsetMs: 0, endOffsetMs: 100 } },
    { name: 'first segment has no floor', i: 0, ds: -50, de: 0, want: { startOffsetMs: -50, endOffsetMs: 0 } },
  ])('$name', ({ i, ds, de, want }) => expect(nudgedOffsets(list, i, ds, de)).toEqual(want))

  it('resets both offsets in one step', () => {
    const moved = [seg('A', 0, 2), seg('B', 2, 4, [], { startOffsetMs: 150, endOffsetMs: -40 })]
    expect(nudgedOffsets(moved, 1, -150, 40)).toEqual({ startOffsetMs: 0, endOffsetMs: 0 })
  })
})
