import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { deferred, fake, settle } from './support/fake_native'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)

import { useDictionaryStore } from '@/stores/dictionary'

const entry = (lemma: string) => ({ lemma, ipa: null, pos: 'noun', senses: '[]' })
const found = (...lemmas: string[]) => ({ entries: lemmas.map(entry) })

beforeEach(() => {
  setActivePinia(createPinia())
  fake.reset()
  fake.on('load_lemma_table', null)
  fake.on('release_lemma_table', null)
  fake.on('load_online_lookup', true)
  fake.on('online_lookup_word', (a: Record<string, unknown>) => found(`online:${a.word}`))
})

describe('selecting a word', () => {
  it('shows the first dictionary with entries, after all answered, with online listed last', async () => {
    fake.on('list_dictionaries_for_pair', [
      { id: '1', name: 'First' },
      { id: '2', name: 'Second' },
    ])
    const first = deferred()
    fake.on('lookup_word', (a: Record<string, unknown>) => (a.dictId === '1' ? first.promise : found('chat')))
    const store = useDictionaryStore()
    const done = store.selectWord('Chat', 'fr', 'en')
    await settle()
    expect(store.activeSource).toBe('1')
    first.resolve(found())
    await done
    expect(store.availableSources.map((s) => String(s.id))).toEqual(['1', '2', 'online'])
    expect(store.activeSource).toBe('2')
    expect(store.lookupResult?.entries[0].lemma).toBe('chat')
    // A dictionary's id is its file name, text even where the name looks like a number.
    expect(fake.callsOf('lookup_word').map((a) => a.dictId)).toEqual(['1', '2'])
  })

  it('falls back online when no dictionary has entries, and shows the empty state when online is off', async () => {
    fake.on('list_dictionaries_for_pair', [{ id: '1', name: 'Only' }])
    fake.on('lookup_word', found())
    const store = useDictionaryStore()
    await store.selectWord('mot', 'fr', 'en')
    expect([store.activeSource, store.lookupResult?.entries[0].lemma]).toEqual(['online', 'online:mot'])

    setActivePinia(createPinia())
    fake.on('load_online_lookup', false)
    fake.on('list_dictionaries_for_pair', [])
    const off = useDictionaryStore()
    await off.selectWord('mot', 'fr', 'en')
    expect([off.availableSources, off.activeSource, off.lookupResult, off.lookupLoading, off.lookupError]).toEqual([[], '', null, false, null])
  })

  it('tells a wait on the online translator alone from one on the dictionaries', async () => {
    fake.on('list_dictionaries_for_pair', [{ id: '1', name: 'Only' }])
    const dictionary = deferred()
    const online = deferred()
    fake.on('lookup_word', () => dictionary.promise)
    fake.on('online_lookup_word', () => online.promise)
    const store = useDictionaryStore()
    const done = store.selectWord('mot', 'fr', 'en')
    await settle()
    expect([store.lookupLoading, store.offlineAnsweredNone]).toEqual([true, false])
    dictionary.resolve(found())
    await settle()
    expect([store.activeSource, store.lookupLoading, store.offlineAnsweredNone]).toEqual(['online', true, true])
    online.resolve(found('mot'))
    await done
    expect([store.lookupLoading, store.offlineAnsweredNone]).toEqual([false, true])
  })

  it('lets an older selection change nothing, not even the cache', async () => {
    fake.on('list_dictionaries_for_pair', [{ id: '1', name: 'D' }])
    const slow = deferred()
    fake.on('lookup_word', (a: Record<string, unknown>) => (a.word === 'old' ? slow.promise : found('new')))
    const store = useDictionaryStore()
    const old = store.selectWord('old', 'de', 'en')
    await settle()
    await store.selectWord('new', 'de', 'en')
    slow.resolve(found('stale'))
    await old
    expect(store.lookupResult?.entries[0].lemma).toBe('new')
    await store.selectWord('old', 'de', 'en')
    expect(fake.callsOf('lookup_word').filter((a) => a.word === 'old')).toHaveLength(2)
  })

  it('shares one cache between pt-BR and pt-PT and keeps readings apart', async () => {
    fake.on('list_dictionaries_for_pair', [{ id: '7', name: 'P' }])
    fake.on('lookup_word', found('x'))
    const store = useDictionaryStore()
    await store.selectWord('casa', 'pt-BR', 'en')
    await store.selectWord('Casa', 'pt-PT', 'en')
    expect(fake.callsOf('lookup_word')).toHaveLength(1)
    expect(fake.callsOf('list_dictionaries_for_pair')).toEqual([{ sourceLang: 'pt', targetLang: 'en' }])
    await store.selectWord('今日', 'ja', 'en', null, 'きょう')
    await store.selectWord('今日', 'ja', 'en', null, 'こんにち')
    expect(fake.callsOf('lookup_word').map((a) => a.reading)).toEqual([null, 'きょう', 'こんにち'])
  })

  it('drops the oldest of 200 cached results for the 201st', async () => {
    fake.on('list_dictionaries_for_pair', [{ id: '1', name: 'D' }])
    fake.on('lookup_word', found('x'))
    const store = useDictionaryStore()
    for (let i = 0; i <= 200; i++) await store.selectWord(`w${i}`, 'de', 'en')
    await store.selectWord('w1', 'de', 'en')
    await store.selectWord('w0', 'de', 'en')
    expect(fake.callsOf('lookup_word').filter((a) => a.word === 'w0')).toHaveLength(2)
    expect(fake.callsOf('lookup_word').filter((a) => a.word === 'w1')).toHaveLength(1)
  })

  it('loads each language table once per switch and releases the one it leaves', async () => {
    fake.on('list_dictionaries_for_pair', [])
    const store = useDictionaryStore()
    for (const lang of ['de', 'de', 'fr', 'de']) await store.selectWord('x', lang, 'en')
    expect(fake.callsOf('load_lemma_table').map((a) => a.lang)).toEqual(['de', 'fr', 'de'])
    expect(fake.callsOf('release_lemma_table').map((a) => a.lang)).toEqual(['de', 'fr'])
  })

  it('lets the table it holds go when the page goes, once', async () => {
    fake.on('list_dictionaries_for_pair', [])
    const store = useDictionaryStore()
    // A language no other case holds, since the stores of earlier cases listen too.
    const released = () => fake.callsOf('release_lemma_table').filter((a) => a.lang === 'eo').length
    window.dispatchEvent(new Event('pagehide'))
    await store.selectWord('x', 'eo', 'en')
    expect(released()).toBe(0)
    window.dispatchEvent(new Event('pagehide'))
    window.dispatchEvent(new Event('pagehide'))
    expect(released()).toBe(1)
  })

  it('looks the selection up again after the installed dictionaries change', async () => {
    fake.on('list_dictionaries_for_pair', [])
    const store = useDictionaryStore()
    await store.selectWord('Haus', 'de', 'en')
    fake.on('list_dictionaries_for_pair', [{ id: '3', name: 'New' }])
    fake.on('lookup_word', found('Haus'))
    store.dictionariesChanged()
    await settle()
    expect(store.availableSources.map((s) => s.name)).toEqual(['New', 'Translate'])
    expect(store.activeSource).toBe('3')
  })
})

describe('whether the pair has an offline dictionary', () => {
  // A German lesson without a German dictionary, then a French book with French → English.
  it('answers for the pair of the selected word, not for the pair checked last', async () => {
    fake.on('list_dictionaries_for_pair', [])
    fake.on('check_dict_installed', (a: Record<string, unknown>) => a.sourceLang !== 'de')
    const store = useDictionaryStore()
    await store.checkDictAvailable('de', 'en')
    await store.selectWord('Haus', 'de', 'en')
    expect(store.dictAvailable).toBe(false)
    await store.checkDictAvailable('fr', 'en')
    expect(store.dictAvailable).toBe(false)
    await store.selectWord('maison', 'fr', 'en')
    expect(store.dictAvailable).toBe(true)
    await store.selectWord('neu', 'de', 'en')
    expect(store.dictAvailable).toBe(false)
    await store.selectWord('gato', 'es', 'en')
    expect(store.dictAvailable).toBe(null)
    await store.checkDictAvailable('pt-BR', 'en')
    await store.selectWord('casa', 'pt-PT', 'en')
    expect(store.dictAvailable).toBe(true)
    expect(fake.callsOf('check_dict_installed').map((a) => `${a.sourceLang}:${a.targetLang}`)).toEqual(['de:en', 'fr:en', 'pt:en'])
  })

  it('keeps the latest answer of a pair when an older one comes late, and a failed check counts as none', async () => {
    fake.on('list_dictionaries_for_pair', [])
    const before = deferred<boolean>()
    const answers = [before.promise, Promise.resolve(true)]
    fake.on('check_dict_installed', () => answers.shift())
    const store = useDictionaryStore()
    await store.selectWord('Haus', 'de', 'en')
    const old = store.checkDictAvailable('de', 'en')
    await store.checkDictAvailable('de', 'en')
    expect(store.dictAvailable).toBe(true)
    before.resolve(false)
    expect(await old).toBe(false)
    expect(store.dictAvailable).toBe(true)

    fake.fail('check_dict_installed', 'database is locked')
    expect(await store.checkDictAvailable('it', 'en')).toBe(false)
    await store.selectWord('casa', 'it', 'en')
    expect(store.dictAvailable).toBe(false)
  })

  it('asks again for every pair checked once the installed dictionaries change', async () => {
    fake.on('list_dictionaries_for_pair', [])
    fake.on('check_dict_installed', false)
    const store = useDictionaryStore()
    await store.checkDictAvailable('de', 'en')
    await store.checkDictAvailable('fr', 'en')
    await store.selectWord('Haus', 'de', 'en')
    fake.on('check_dict_installed', (a: Record<string, unknown>) => a.sourceLang === 'de')
    store.dictionariesChanged()
    await settle()
    expect(fake.callsOf('check_dict_installed').slice(2).map((a) => a.sourceLang).sort()).toEqual(['de', 'fr'])
    expect(store.dictAvailable).toBe(true)
  })
})

it('names the dictionaries in the snapshot only when several gave entries', async () => {
  fake.on('list_dictionaries_for_pair', [
    { id: '1', name: 'Alpha' },
    { id: '2', name: 'Beta' },
    { id: '3', name: 'Gamma' },
  ])
  fake.on('lookup_word', (a: Record<string, unknown>) => (a.dictId === '2' ? found() : found(`l${a.dictId}`)))
  const store = useDictionaryStore()
  await store.selectWord('w', 'de', 'en')
  expect(store.offlineDefinitionSnapshot().map((e) => [e.dict, e.lemma])).toEqual([
    ['Alpha', 'l1'],
    ['Gamma', 'l3'],
  ])
  fake.on('list_dictionaries_for_pair', [{ id: '1', name: 'Alpha' }])
  store.dictionariesChanged()
  await settle()
  expect(store.offlineDefinitionSnapshot()).toEqual([{ lemma: 'l1', ipa: null, pos: 'noun', senses: '[]' }])
})
