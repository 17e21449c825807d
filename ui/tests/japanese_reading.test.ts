import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { mount } from '@vue/test-utils'
import { defineComponent, h, ref } from 'vue'
import { fake, settle } from './support/fake_native'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)

import DictionaryContent from '@/components/dictionary/DictionaryContent.vue'
import { useLemmaCache } from '@/composables/useLessonVocabulary'
import { useDictionaryStore } from '@/stores/dictionary'
import { useVocabularyStore } from '@/stores/vocabulary'
import { kanjiBlocks } from '@/lib/kanji'
import type { KanjiRecord } from '@/stores/kanji'

beforeEach(() => {
  setActivePinia(createPinia())
  fake.reset()
  for (const cmd of ['upsert_vocab_word', 'load_lemma_table', 'release_lemma_table']) fake.on(cmd, null)
  fake.on('fetch_dict_catalog', [])
  fake.on('load_online_lookup', false)
})

const kanji = (char: string, more: Partial<KanjiRecord> = {}): KanjiRecord => ({
  char,
  on_readings: [],
  kun_readings: [],
  meanings: [],
  jlpt: null,
  grade: null,
  stroke_count: null,
  freq: null,
  radical_char: null,
  radical_meaning: null,
  ...more,
})
const 食 = kanji('食', { on_readings: ['ショク', 'ジキ'], kun_readings: ['く.う', 'た.べる'], meanings: ['eat', 'food'], jlpt: 4, grade: 2, stroke_count: 9, freq: 328, radical_char: '食', radical_meaning: 'eat' })
const 乙 = kanji('乙', { meanings: ['the latter'], grade: 8, stroke_count: 1, radical_char: '乙' })

describe('kanji blocks', () => {
  const known = new Map([
    ['食', 食],
    ['乙', 乙],
  ])
  const text = (b: ReturnType<typeof kanjiBlocks>[number]) => [b.char, ...b.tags.map((t) => t.text), b.meanings, b.on, b.kun, b.radical].filter(Boolean).join(' | ')
  it.each([
    { name: 'English definitions', headword: '食べ物', english: true, want: ['食 | N4 | Grade 2 | Freq #328 | 9 strokes | eat, food | ショク、ジキ | く.う、た.べる | 食 (eat)'] },
    { name: 'other definitions: no meanings', headword: '食べ物', english: false, want: ['食 | N4 | Grade 2 | Freq #328 | 9 strokes | ショク、ジキ | く.う、た.べる | 食'] },
    { name: 'grade above 6, one stroke', headword: '乙', english: true, want: ['乙 | 1 stroke | the latter | 乙'] },
    { name: 'a repeated kanji once, in headword order', headword: '乙食乙', english: false, want: ['乙 | 1 stroke | 乙', '食 | N4 | Grade 2 | Freq #328 | 9 strokes | ショク、ジキ | く.う、た.べる | 食'] },
  ])('$name', ({ headword, english, want }) => expect(kanjiBlocks(headword, known, english).map(text)).toEqual(want))

  async function showEntry(lemma: string, targetLang: string) {
    fake.on('list_dictionaries_for_pair', [{ id: '1', name: 'JMdict', target_lang: targetLang }])
    fake.on('lookup_word', { entries: [{ lemma, ipa: 'たべもの', pos: 'noun', senses: '[]' }] })
    await useDictionaryStore().selectWord(lemma, 'ja', targetLang)
    const wrapper = mount(DictionaryContent, { props: { lessonId: 'v1' } })
    await settle()
    return wrapper
  }

  it('asks KANJIDIC for the ideographs of a Japanese headword and shows a block for each found', async () => {
    fake.on('lookup_kanjis', [食])
    const wrapper = await showEntry('食べ物', 'en')
    expect(fake.callsOf('lookup_kanjis')).toEqual([{ chars: ['食', '物'] }])
    const blocks = wrapper.findAll('[data-testid=kanji-block]')
    expect(blocks).toHaveLength(1)
    expect(blocks[0].text()).toContain('eat, food')
    expect(blocks[0].find('[title]').attributes('title')).toBe('Mainichi Shimbun newspaper frequency rank (1 = most common)')
  })

  it('sends nothing for a kana headword and shows nothing when the lookup fails', async () => {
    fake.on('lookup_kanjis', [食])
    const kana = await showEntry('たべる', 'en')
    expect(fake.callsOf('lookup_kanjis')).toEqual([])
    expect(kana.findAll('[data-testid=kanji-block]')).toHaveLength(0)
    kana.unmount()
    fake.fail('lookup_kanjis', 'no')
    const failed = await showEntry('食べ物', 'en')
    expect(failed.findAll('[data-testid=kanji-block]')).toHaveLength(0)
  })
})

describe('the Japanese lemma map', () => {
  it('lemmatizes the content words of the page so an inflected form shows its lemma status', async () => {
    fake.on('tokenize_japanese', [
      { surface: '猫', lemma: '猫', reading: 'ねこ', pos: '名詞' },
      { surface: 'が', lemma: 'が', reading: 'が', pos: '助詞' },
      { surface: '食べた', lemma: '食べる', reading: 'たべる', pos: '動詞' },
      { surface: '。', lemma: '。', reading: '', pos: '補助記号' },
      { surface: '猫', lemma: '猫', reading: 'ねこ', pos: '名詞' },
    ])
    fake.on('batch_lemmatize_words', { 食べた: '食べる' })
    fake.on('get_vocab_for_lang_pair', [{ word: '食べる', status: 2 }])
    fake.on('list_split_surface_forms', [])
    const vocabulary = useVocabularyStore()
    await vocabulary.loadForLangPair('ja', 'en')
    const Page = defineComponent(() => {
      useLemmaCache(ref('猫が食べた。猫'), ref('ja'), ref(true))
      return () => h('div')
    })
    mount(Page)
    await vi.waitFor(() => expect(vocabulary.getWordStatus('食べた')).toBe(2))
    expect(fake.callsOf('tokenize_japanese')).toEqual([{ text: '猫が食べた。猫' }])
    expect(fake.callsOf('batch_lemmatize_words')).toEqual([{ words: ['猫', '食べた'], lang: 'ja' }])
  })

  it('sets an empty map when the analyser is not installed, and makes it once it is', async () => {
    fake.fail('tokenize_japanese', 'UniDic dictionary not installed yet')
    const vocabulary = useVocabularyStore()
    const set = vi.spyOn(vocabulary, 'setLemmaCache')
    const installs = ref(0)
    const Page = defineComponent(() => {
      useLemmaCache(ref('食べた'), ref('ja'), ref(true), installs)
      return () => h('div')
    })
    mount(Page)
    await vi.waitFor(() => expect(set).toHaveBeenCalledWith([]))
    expect(fake.callsOf('batch_lemmatize_words')).toEqual([])

    fake.on('tokenize_japanese', [{ surface: '食べた', lemma: '食べる', reading: 'たべた', pos: '動詞' }])
    fake.on('batch_lemmatize_words', { 食べた: '食べる' })
    installs.value++
    await vi.waitFor(() => expect(set).toHaveBeenLastCalledWith([['食べた', '食べる']]))
  })
})
