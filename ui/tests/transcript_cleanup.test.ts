import { describe, expect, it } from 'vitest'
import { cleanTranscriptSegments } from '@/lib/transcript_cleanup'
import { splitSentences } from '@/lib/sentence_split'

const seg = (start: number, end: number, text: string) => ({ start, end, text })

describe('splitSentences', () => {
  it.each([
    { name: 'abbreviation protected', text: 'Dr. Smith arrived. He sat down.', lang: 'en', want: ['Dr. Smith arrived.', 'He sat down.'] },
    { name: 'decimal protected', text: 'It cost 3.5 dollars. Fine.', lang: 'en', want: ['It cost 3.5 dollars.', 'Fine.'] },
    { name: 'ellipsis protected', text: 'Wait... what? No.', lang: 'en', want: ['Wait... what?', 'No.'] },
    { name: 'lower case after period', text: 'ok. then', lang: 'en', want: ['ok. then'] },
    { name: 'russian abbreviation', text: 'Др. Иванов пришёл. Он сел.', lang: 'ru', want: ['Др. Иванов пришёл.', 'Он сел.'] },
    { name: 'closing quote kept with sentence', text: 'He said "Go." Then he left.', lang: 'en', want: ['He said "Go."', 'Then he left.'] },
    { name: 'unknown language uses english list', text: 'Mr. X came. Then Y.', lang: 'xx', want: ['Mr. X came.', 'Then Y.'] },
    { name: 'line break ends sentence', text: 'first line\nsecond line', lang: 'de', want: ['first line', 'second line'] },
    { name: 'japanese marks', text: 'こんにちは。 元気ですか？はい', lang: 'ja', want: ['こんにちは。', '元気ですか？', 'はい'] },
    { name: 'korean needs whitespace', text: '안녕.하세요! 네', lang: 'ko', want: ['안녕.하세요!', '네'] },
    { name: 'arabic question mark', text: 'كيف حالك؟ بخير', lang: 'ar', want: ['كيف حالك؟', 'بخير'] },
  ])('$name', ({ text, lang, want }) => {
    expect(splitSentences(text, lang)).toEqual(want)
  })
})

describe('cleanTranscriptSegments', () => {
  it.each([
    { name: 'speaker marks and repeated sentence', input: [seg(0, 2, '>> Hello there. Hello there.')], want: ['Hello there.'] },
    { name: 'inner marks become one space', input: [seg(0, 2, 'yes >> no')], want: ['yes no'] },
    { name: 'same text 10 s apart is an echo', input: [seg(0, 2, 'ok so'), seg(12, 13, 'Ok, so!')], want: ['ok so'] },
    { name: 'same text 25 s apart is kept', input: [seg(0, 2, 'ok so'), seg(27, 28, 'Ok, so!')], want: ['ok so', 'Ok, so!'] },
    { name: 'contained text 3 s later is an echo', input: [seg(0, 2, 'we went to the park'), seg(5, 7, 'went to the park')], want: ['we went to the park'] },
    { name: 'contained text 7 s later is kept', input: [seg(0, 2, 'we went to the park'), seg(9, 11, 'went to the park')], want: ['we went to the park', 'went to the park'] },
    { name: 'empty text dropped', input: [seg(0, 1, '>>'), seg(1, 2, '...'), seg(2, 3, 'real words here')], want: ['real words here'] },
    {
      name: 'trailing fragment at same start dropped',
      input: [seg(0, 4, 'the first sentence is here'), seg(5, 9, 'and a second one follows'), seg(5.02, 9.5, 'thanks')],
      want: ['the first sentence is here', 'and a second one follows'],
    },
    {
      name: 'trailing fragment contained earlier dropped',
      input: [seg(0, 4, 'we say thank you very much'), seg(5, 9, 'another long sentence now'), seg(20, 21, 'thank you')],
      want: ['we say thank you very much', 'another long sentence now'],
    },
    {
      name: 'short segment far from the end kept',
      input: [seg(0, 1, 'thanks'), seg(0.01, 9, 'a longer sentence here'), seg(30, 40, 'and the closing sentence')],
      want: ['thanks', 'a longer sentence here', 'and the closing sentence'],
    },
    { name: 'two segments skip the trailing step', input: [seg(0, 4, 'a first full sentence'), seg(0.01, 5, 'thanks')], want: ['a first full sentence', 'thanks'] },
  ])('$name', ({ input, want }) => {
    expect(cleanTranscriptSegments(input, 'en').map((s) => s.text)).toEqual(want)
  })

  it('joins two different japanese sentences with one space', () => {
    expect(cleanTranscriptSegments([seg(0, 3, 'こんにちは。元気ですか？')], 'ja').map((s) => s.text)).toEqual(['こんにちは。 元気ですか？'])
  })

  it('passes other fields through unchanged', () => {
    const words = [{ word: 'Hi', start: 0, end: 0.5 }]
    const [out] = cleanTranscriptSegments([{ start: 0, end: 1, speech_start: 0.2, text: ' Hi ', words }], 'en')
    expect(out).toEqual({ start: 0, end: 1, speech_start: 0.2, text: 'Hi', words })
  })
})
