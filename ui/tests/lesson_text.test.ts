import { describe, expect, it } from 'vitest'
import { distinctWords, distinctWordsInSlices, splitFurigana, splitWordsAndGaps, tokenPieces } from '@/lib/word_tokens'
import { buildSrtExport, buildTextExport, exportFileStem, transcriptCopyText } from '@/lib/transcript_export'
import { parseWords, segmentFromRow } from '@/lib/lesson_segments'

const words = (text: string) => splitWordsAndGaps(text).flatMap((p) => (p.kind === 'word' ? [p.word] : []))

describe('word tokens', () => {
  it.each([
    { name: 'contraction', text: "I don't know", want: ['I', "don't", 'know'] },
    { name: 'hyphens', text: "rock-'n'-roll!", want: ["rock-'n'-roll"] },
    { name: 'curly apostrophe', text: 'l’homme 3.5 fois', want: ['l’homme', 'fois'] },
    { name: 'kana and kanji run', text: '日本語です。', want: ['日本語です'] },
  ])('$name', ({ text, want }) => expect(words(text)).toEqual(want))

  it('keeps every character as word or gap', () => {
    const text = '¡Hola, amigo! 3 veces.'
    expect(
      splitWordsAndGaps(text)
        .map((p) => (p.kind === 'gap' ? p.text : p.word))
        .join(''),
    ).toBe(text)
  })

  it.each([
    { name: 'slices cut at spaces inside a run of words', slice: 3 },
    { name: 'a slice longer than the text', slice: 1000 },
  ])('finds the same distinct words a slice at a time: $name', async ({ slice }) => {
    const text = "Rock-'n'-roll was here, ROCK-'N'-ROLL  stays; l’homme était là   et rock-'n'-roll encore"
    let pauses = 0
    const sliced = await distinctWordsInSlices(text, async () => void pauses++, slice)
    expect(sliced).toEqual(distinctWords(text))
    expect(sliced).toContain("rock-'n'-roll")
    expect(pauses > 0).toBe(slice < text.length)
  })

  it('takes Japanese words whole from the timed words', () => {
    expect(tokenPieces('こんにちは世界', [{ word: 'こんにちは' }, { word: '世界', reading: 'せかい' }], 'ja-JP')).toEqual([
      { kind: 'word', word: 'こんにちは', reading: undefined },
      { kind: 'word', word: '世界', reading: 'せかい' },
    ])
  })
})

describe('splitFurigana', () => {
  it.each([
    { name: 'okurigana', word: '食べ物', reading: 'たべもの', want: [['食', 'た'], ['べ', ''], ['物', 'もの']] },
    { name: 'kanji only', word: '東京', reading: 'とうきょう', want: [['東京', 'とうきょう']] },
    { name: 'katakana reading', word: '食べる', reading: 'タベル', want: [['食', 'た'], ['べる', '']] },
    { name: 'no kanji', word: 'カタカナ', reading: 'かたかな', want: [['カタカナ', '']] },
    { name: 'reading in letters', word: '食べる', reading: 'taberu', want: [['食べる', 'taberu']] },
    { name: 'reading too long', word: '食べ', reading: 'たべる', want: [['食べ', 'たべる']] },
  ])('$name', ({ word, reading, want }) => expect(splitFurigana(word, reading).map((p) => [p.text, p.reading])).toEqual(want))
})

const seg = (text: string, start: number, end: number, extra = {}) => ({ text, start, end, ...extra })

describe('transcript output', () => {
  it.each([
    { name: 'accented letters', title: 'Ça va? Épisode 1!', want: 'a-va-pisode-1' },
    { name: 'only punctuation', title: '?!…', want: 'lesson' },
    { name: 'long', title: 'x'.repeat(80), want: 'x'.repeat(60) },
  ])('file stem: $name', ({ title, want }) => expect(exportFileStem(title)).toBe(want))

  it('numbers SubRip cues without the ones left empty, at cue times with offsets', () => {
    const segments = [seg('One.', 0, 1.5), seg('Two.', 61.0004, 62, { startOffsetMs: -200, speech_start: 61.5 }), seg('Three.', 3600, 3601.25)]
    expect(buildSrtExport(segments, ['Un.', '', 'Trois.'], 'translation')).toBe('1\n00:00:00,000 --> 00:00:01,500\nUn.\n\n2\n01:00:00,000 --> 01:00:01,250\nTrois.')
    expect(buildSrtExport(segments, ['Un.', '', 'Trois.'], 'both').split('\n\n')[1]).toBe('2\n00:01:00,800 --> 00:01:02,000\nTwo.')
  })

  it('writes the plain text with speech times and indented translations', () => {
    expect(buildTextExport('Talk', [seg('Hello.', 0.4, 2, { speech_start: 0.6 }), seg('Bye.', 3599.6, 3601)], ['Bonjour.', ''])).toBe(
      'Talk\n\n[00:01] Hello.\n       Bonjour.\n\n[01:00:00] Bye.\n',
    )
  })

  it.each([
    { name: 'both', mode: 'both' as const, want: 'Hello.\n\nBonjour.\n\nBye.' },
    { name: 'translation', mode: 'translation' as const, want: 'Bonjour.' },
    { name: 'off keeps the text', mode: 'off' as const, want: 'Hello.\n\nBye.' },
  ])('copy in mode $name', ({ mode, want }) => expect(transcriptCopyText([seg('Hello.', 0, 1), seg('Bye.', 1, 2)], [' Bonjour. ', '  '], mode)).toBe(want))

  it('copies nothing in mode translation without translations', () => {
    expect(transcriptCopyText([seg('Hello.', 0, 1)], [''], 'translation')).toBe('')
  })
})

it('reads stored words, treating anything but a list as none', () => {
  expect(parseWords('[{"word":" Hi","start":0,"end":0.5,"reading":"ひ"}]')).toEqual([{ word: ' Hi', start: 0, end: 0.5, reading: 'ひ' }])
  expect(parseWords('{"word":"x"}')).toEqual([])
  expect(parseWords('not json')).toEqual([])
  expect(parseWords(null)).toEqual([])
})

it('builds a segment from its row, its words read when first asked, kept by copies and replaceable', () => {
  const row = { start: 1, end: 2, speech_start: null, start_offset_ms: 50, end_offset_ms: null, original: 'Hi you', words: '[{"word":"Hi","start":1,"end":1.4},{"word":" you","start":1.4,"end":2}]' }
  const seg = segmentFromRow(row)
  expect({ ...seg }).toEqual({ text: 'Hi you', start: 1, end: 2, speech_start: 1, startOffsetMs: 50, endOffsetMs: 0, words: [{ word: 'Hi', start: 1, end: 1.4 }, { word: ' you', start: 1.4, end: 2 }] })
  expect(seg.words).toBe(seg.words)
  seg.words = [{ word: 'Hi', start: 1, end: 2 }]
  expect(seg.words.map((w) => w.word)).toEqual(['Hi'])
  expect(segmentFromRow({ ...row, words: 'not json' }).words).toEqual([])
})
