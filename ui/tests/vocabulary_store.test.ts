import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { computed, effectScope, nextTick, ref } from 'vue'
import { deferred, fake, settle } from './support/fake_native'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)

import { useVocabularyStore } from '@/stores/vocabulary'
import { useDictionaryStore } from '@/stores/dictionary'
import { useLemmaTable } from '@/composables/useLemmaTable'
import { useWordStatusCommit } from '@/composables/useWordStatusCommit'

async function loaded(rows: { word: string; status: number }[], split: string[] = []) {
  fake.on('get_vocab_for_lang_pair', rows)
  fake.on('list_split_surface_forms', split.map((surface) => ({ surface, status: 1 })))
  const store = useVocabularyStore()
  await store.loadForLangPair('fr', 'en')
  return store
}

beforeEach(() => {
  setActivePinia(createPinia())
  fake.reset()
  for (const cmd of ['upsert_vocab_word', 'update_vocab_status', 'delete_vocab_word', 'load_lemma_table', 'release_lemma_table']) fake.on(cmd, null)
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('status of a word', () => {
  it('reads an inflected form through its lemma and writes under the lemma', async () => {
    const store = await loaded([{ word: 'parler', status: 1 }])
    store.setLemmaCache([['parlent', 'parler']])
    expect(store.getWordStatus('Parlent')).toBe(1)
    await store.upsertWord('parlent', 2)
    expect(store.getWordStatus('parler')).toBe(2)
    expect(fake.callsOf('upsert_vocab_word')[0]).toEqual({ word: 'parlent', sourceLang: 'fr', targetLang: 'en', status: 2, definition: null, phonetic: null, lessonId: null, example: null })
  })

  it('a status read before the lemmas came follows the lemma once they have', async () => {
    const store = await loaded([])
    const shown = computed(() => store.getWordStatus('parlent'))
    expect(shown.value).toBe(0)
    store.setLemmaCache([['parlent', 'parler']])
    await store.upsertWord('parlent', 2)
    expect(shown.value).toBe(2)
  })

  // The native lemmas key a word with a capital as written where the capital changes its lemma:
  // German "Weiche" is the noun, "weiche" a form of weich.
  it('writes a word with a capital under the lemma its capital gives', async () => {
    const store = await loaded([])
    store.setLemmaCache([['Weiche', 'weiche'], ['weiche', 'weich'], ['häuser', 'haus']])
    await store.upsertWord('Weiche', 1)
    await store.upsertWord('weiche', 2)
    await store.upsertWord('Häuser', 3)
    expect([store.getWordStatus('Weiche'), store.getWordStatus('weich'), store.getWordStatus('haus')]).toEqual([1, 2, 3])
  })

  it('keeps a split form apart from its lemma', async () => {
    const store = await loaded([{ word: 'was', status: 2 }, { word: 'be', status: 1 }], ['was'])
    store.setLemmaCache([['was', 'be']])
    expect(store.getWordStatus('was')).toBe(2)
    await store.updateStatus('was', 3)
    expect([store.getWordStatus('was'), store.getWordStatus('be')]).toEqual([3, 1])
  })

  it('counts learning and known words, not ignored ones', async () => {
    const rows = [1, 1, 1, 2, 2, 3, 3, 3, 3].map((status, i) => ({ word: `w${i}`, status }))
    expect((await loaded(rows)).stats).toEqual({ learning: 3, known: 2, ignored: 4, total: 5 })
  })

  it('shows every word as unknown after a failed load', async () => {
    fake.fail('get_vocab_for_lang_pair', 'database is locked')
    const store = useVocabularyStore()
    await store.loadForLangPair('fr', 'en')
    expect([store.loaded, store.getWordStatus('anything')]).toEqual([true, 0])
  })

  it('sends nothing for a status change or removal of a word it does not hold', async () => {
    const store = await loaded([])
    await store.updateStatus('ghost', 2)
    await store.removeWord('ghost')
    expect(fake.calls.filter((c) => c.cmd === 'update_vocab_status' || c.cmd === 'delete_vocab_word')).toEqual([])
  })
})

describe('failed writes roll back their own change', () => {
  it.each([
    { name: 'new word upsert', act: (s: ReturnType<typeof useVocabularyStore>) => s.upsertWord('neu', 1), cmd: 'upsert_vocab_word', word: 'neu', want: 0 },
    { name: 'status change', act: (s: ReturnType<typeof useVocabularyStore>) => s.updateStatus('chat', 2), cmd: 'update_vocab_status', word: 'chat', want: 1 },
    { name: 'removal', act: (s: ReturnType<typeof useVocabularyStore>) => s.removeWord('chat'), cmd: 'delete_vocab_word', word: 'chat', want: 1 },
  ])('$name', async ({ act, cmd, word, want }) => {
    const store = await loaded([{ word: 'chat', status: 1 }])
    fake.fail(cmd, 'disk full')
    await act(store)
    expect(store.getWordStatus(word)).toBe(want)
  })

  it('puts a removed split form back in the split set', async () => {
    const store = await loaded([{ word: 'was', status: 2 }, { word: 'be', status: 1 }], ['was'])
    store.setLemmaCache([['was', 'be']])
    fake.fail('delete_vocab_word', 'disk full')
    await store.removeWord('was')
    expect([store.getWordStatus('was'), store.getWordStatus('be')]).toEqual([2, 1])
  })

  it('does not undo a later change of the same word', async () => {
    const store = await loaded([{ word: 'chat', status: 1 }])
    const first = deferred()
    fake.on('update_vocab_status', () => first.promise)
    const failing = store.updateStatus('chat', 2)
    fake.on('update_vocab_status', null)
    const later = store.updateStatus('chat', 3)
    first.reject(new Error('busy'))
    await Promise.all([failing, later])
    expect(store.getWordStatus('chat')).toBe(3)
  })
})

describe('the writes of one word', () => {
  it.each([
    { name: 'a status change after a new word', first: 'upsert_vocab_word', act: (s: ReturnType<typeof useVocabularyStore>) => [s.upsertWord('chat', 2), s.updateStatus('chat', 3)] },
    { name: 'a removal after a status change', first: 'update_vocab_status', act: (s: ReturnType<typeof useVocabularyStore>) => [s.updateStatus('chat', 2), s.removeWord('chat')] },
  ])('are sent one after another, in the order made: $name', async ({ first, act }) => {
    const store = await loaded([{ word: 'chat', status: 1 }, { word: 'chien', status: 1 }])
    const held = deferred()
    fake.on(first, () => held.promise)
    const writes = act(store)
    const other = store.updateStatus('chien', 2)
    await settle()
    // Another word is not held back; the second write of this one waits for the first.
    expect(fake.calls.filter((c) => c.args.word === 'chat').length).toBe(1)
    expect(fake.callsOf('update_vocab_status').some((a) => a.word === 'chien')).toBe(true)
    held.resolve(null)
    await Promise.all([...writes, other])
    expect(fake.calls.filter((c) => c.args.word === 'chat').map((c) => c.cmd)).toEqual([first, first === 'upsert_vocab_word' ? 'update_vocab_status' : 'delete_vocab_word'])
  })
})

describe('the status commit', () => {
  async function selected(word: string, entries: unknown[]) {
    fake.on('load_online_lookup', false)
    fake.on('list_dictionaries_for_pair', [{ id: '1', name: 'D' }])
    fake.on('lookup_word', { entries })
    const dictionary = useDictionaryStore()
    await dictionary.selectWord(word, 'fr', 'en', { kind: 'lesson', id: 'v9', segmentIdx: 3, containerText: 'Le chat dort. Il pleut.', containerTranslation: 'The cat sleeps.' })
  }

  it('stores a new word with its definition, pronunciation and example; the same status again untracks it', async () => {
    const store = await loaded([])
    await selected('chat', [{ lemma: 'chat', ipa: 'ʃa', pos: 'noun', senses: '[{"glosses":["cat"]}]' }])
    const commit = useWordStatusCommit()
    commit('chat', 2)
    await settle()
    const sent = fake.callsOf('upsert_vocab_word')[0]
    expect(JSON.parse(sent.definition as string)).toEqual([{ lemma: 'chat', ipa: 'ʃa', pos: 'noun', senses: '[{"glosses":["cat"]}]' }])
    expect([sent.phonetic, sent.lessonId, (sent.example as { sentence: string }).sentence]).toEqual(['ʃa', 'v9', 'Le chat dort.'])
    expect(store.getWordStatus('chat')).toBe(2)
    commit('chat', 2)
    await settle()
    expect(fake.callsOf('delete_vocab_word')).toHaveLength(1)
    expect(store.getWordStatus('chat')).toBe(0)
  })

  it('moves a stored word to the new status and adds the example', async () => {
    const store = await loaded([{ word: 'chat', status: 1 }])
    await selected('chat', [])
    useWordStatusCommit()('chat', 2)
    await settle()
    expect(fake.callsOf('update_vocab_status')).toEqual([{ word: 'chat', sourceLang: 'fr', targetLang: 'en', status: 2 }])
    expect(fake.callsOf('upsert_vocab_word').map((a) => [a.definition, a.lessonId])).toEqual([[null, 'v9']])
    expect(store.getWordStatus('chat')).toBe(2)
  })
})

describe('useLemmaTable', () => {
  it('releases each language it loaded, also before the load answers, and is ready on failure', async () => {
    useVocabularyStore()
    const fr = deferred()
    fake.on('load_lemma_table', (a: Record<string, unknown>) => (a.lang === 'fr' ? fr.promise : Promise.reject(new Error('no table'))))
    const lang = ref('fr')
    const scope = effectScope()
    const ready = scope.run(() => useLemmaTable(lang))!
    lang.value = 'de'
    await nextTick()
    expect(fake.callsOf('release_lemma_table')).toEqual([{ lang: 'fr' }])
    fr.resolve(null)
    await settle()
    expect(ready.value).toBe(true)
    lang.value = ''
    await nextTick()
    expect(ready.value).toBe(false)
    scope.stop()
    expect(fake.callsOf('load_lemma_table').map((a) => a.lang)).toEqual(['fr', 'de'])
    expect(fake.callsOf('release_lemma_table').map((a) => a.lang)).toEqual(['fr', 'de'])
  })
})
