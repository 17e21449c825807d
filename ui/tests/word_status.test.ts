import { describe, expect, it } from 'vitest'
import { buildExampleInput, classifyMiningTier, withJapaneseReadings, wordsToMark } from '@/lib/word_status'
import { formatDictSize, pitchPatternName, pitchPoints, posLabel, shortDictName, slashedPhonetic, splitMorae } from '@/lib/dict_display'

describe('example sentence', () => {
  const context = { kind: 'lesson' as const, id: 'v1', segmentIdx: 4, containerText: 'It rains. The Cat sleeps! Fine?', containerTranslation: 'Es regnet.' }

  it.each([
    { name: 'sentence holding the word', word: 'cat', want: 'The Cat sleeps!' },
    { name: 'whole text when no sentence has it', word: 'dog', want: 'It rains. The Cat sleeps! Fine?' },
  ])('$name', ({ word, want }) => expect(buildExampleInput(word, context)?.sentence).toBe(want))

  it('splits Japanese sentences after 。 and carries the source', () => {
    expect(buildExampleInput('猫', { kind: 'book', id: 'b', chapterIdx: 2, containerText: '雨です。猫が寝る。' })).toEqual({
      sentence: '猫が寝る。',
      sentenceTranslation: undefined,
      sourceKind: 'book',
      sourceId: 'b',
      chapterIdx: 2,
      segmentIdx: undefined,
    })
    expect(buildExampleInput('x', { kind: 'lesson', id: 'v', containerText: '   ' })).toBeNull()
  })
})

describe('mining tier', () => {
  const known = new Set(['私', '学校'])
  const statusOf = (w: string) => (known.has(w) ? 2 : 0)
  const t = (surface: string, pos = '名詞', lemma = surface) => ({ surface, pos, lemma })

  it.each([
    { name: 'one new word', tokens: [t('私'), t('は', '助詞'), t('猫'), t('。', '補助記号')], tier: 'i+1', targets: ['猫'] },
    { name: 'same lemma twice', tokens: [t('行く', '動詞'), t('行っ', '動詞', '行く')], tier: 'i+1', targets: ['行く'] },
    { name: 'two new words', tokens: [t('猫'), t('犬'), t('学校')], tier: 'i+2', targets: ['猫', '犬'] },
    { name: 'three new words', tokens: [t('猫'), t('犬'), t('鳥')], tier: 'none', targets: [] },
    { name: 'nothing new', tokens: [t('私'), t('が', '助詞')], tier: 'none', targets: [] },
  ])('$name', ({ tokens, tier, targets }) => {
    const r = classifyMiningTier(tokens, statusOf)
    expect([r.tier, r.targetWords]).toEqual([tier, targets])
  })
})

describe('marking a whole line', () => {
  const statuses: Record<string, number> = { the: 2, cat: 1 }
  const statusOf = (w: string) => statuses[w.toLowerCase()] ?? 0

  it.each([
    { name: 'known skips known words', status: 2, want: ['cat', 'sat', 'on', 'mat'] },
    { name: 'learning skips learning words', status: 1, want: ['The', 'sat', 'on', 'mat'] },
  ])('$name', ({ status, want }) => expect(wordsToMark('The cat sat on the mat, the cat!', [], 'en', status, statusOf)).toEqual(want))

  it('takes the timed words of a Japanese line', () => {
    expect(wordsToMark('猫が寝る', [{ word: '猫' }, { word: 'が' }, { word: '猫' }], 'ja', 2, () => 0)).toEqual(['猫', 'が'])
  })
})

describe('dictionary display', () => {
  it.each([
    { name: 'language tag and part after the dash', input: 'Wiktionary English-Portuguese (pt)', want: 'Portuguese' },
    { name: 'short tail kept', input: 'FreeDict deu-eng', want: 'FreeDict deu-eng' },
    { name: 'dictionary word removed', input: 'Oxford Dictionary of Things', want: 'Oxford of Things' },
    { name: 'long cut', input: 'An Extremely Long Glossary Name', want: 'An Extremely Long…' },
  ])('short name: $name', ({ input, want }) => expect(shortDictName(input)).toBe(want))

  it.each([
    { pos: 'noun (countable); verb', want: 'noun' },
    { pos: '(archaic)', want: '(archaic)' },
  ])('pos label of $pos', ({ pos, want }) => expect(posLabel(pos)).toBe(want))

  it.each([
    { name: 'stored with slashes', phonetic: '/haʊs/', want: '/haʊs/' },
    { name: 'bare', phonetic: 'haʊs', want: '/haʊs/' },
    { name: 'IPA brackets', phonetic: '[haʊs]', want: '[haʊs]' },
    { name: 'in parentheses', phonetic: "(li-vr')", want: "(li-vr')" },
    { name: 'a lone slash', phonetic: '/', want: '///' },
  ])('phonetic between slashes: $name', ({ phonetic, want }) => expect(slashedPhonetic(phonetic)).toBe(want))

  it('counts morae and names accent patterns', () => {
    expect(splitMorae('きょう')).toEqual(['きょ', 'う'])
    expect(splitMorae('がっこう')).toEqual(['が', 'っ', 'こ', 'う'])
    expect(pitchPatternName(1, 1)).toBe('atamadaka (drop after 1st mora)')
    expect(pitchPatternName(3, 3)).toBe('odaka (drop after final mora)')
    expect(pitchPatternName(2, 4)).toBe('nakadaka (drop after mora 2)')
    expect(pitchPoints(['あ', 'め'], 0, 2).map((p) => p.y)).toEqual([18, 6])
    expect(pitchPoints(['は', 'し'], 2, 2).map((p) => [p.y, p.trailing])).toEqual([
      [18, false],
      [6, false],
      [18, true],
    ])
    expect([formatDictSize(512_000), formatDictSize(3_250_000)]).toEqual(['500 KB', '3.1 MB'])
  })
})

describe('Japanese readings', () => {
  type Seg = { words: { word: string; start: number; end: number; reading?: string }[] }
  const tok = (surface: string, reading?: string) => ({ surface, reading })

  it('shares one timed word out over its tokens by their lengths', () => {
    const one: Seg[] = [{ words: [{ word: 'こんにちは世界', start: 1, end: 1.7 }] }]
    const out = withJapaneseReadings(one, [[tok('こんにちは', 'こんにちは'), tok('世界', 'せかい')]])!
    expect(out[0].words.map((w) => [w.word, +w.start.toFixed(3), +w.end.toFixed(3), w.reading])).toEqual([
      ['こんにちは', 1, 1.5, 'こんにちは'],
      ['世界', 1.5, 1.7, 'せかい'],
    ])
  })

  it('copies readings onto matching words and leaves other segments alone', () => {
    const segs: Seg[] = [{ words: [{ word: '猫', start: 0, end: 1 }, { word: 'だ', start: 1, end: 2 }] }, { words: [{ word: 'x', start: 0, end: 1 }, { word: 'y', start: 1, end: 2 }] }]
    const out = withJapaneseReadings(segs, [[tok('猫', 'ねこ'), tok('だ')], [tok('xy')]])!
    expect(out[0].words.map((w) => w.reading)).toEqual(['ねこ', undefined])
    expect(out[1]).toBe(segs[1])
    expect(withJapaneseReadings(segs, [null, []])).toBeNull()
  })

  it('gives an inflected word the reading of the text, not of its dictionary form', () => {
    const segs: Seg[] = [{ words: [{ word: '食べた', start: 0, end: 1 }] }, { words: [{ word: '飲んで', start: 0, end: 1 }] }]
    const out = withJapaneseReadings(segs, [
      [{ surface: '食べた', reading: 'たべる', surfaceReading: 'たべた' }],
      [{ surface: '飲ん', reading: 'のむ', surfaceReading: 'のん' }, { surface: 'で', reading: 'で', surfaceReading: 'で' }],
    ])!
    expect(out.map((s) => s.words.map((w) => w.reading))).toEqual([['たべた'], ['のん', 'で']])
  })
})
