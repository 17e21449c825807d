import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { effectScope, nextTick } from 'vue'
import { fake } from './support/fake_native'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)

import { getPref, initPrefs, isIntInRange, resetPrefsForTests, usePref } from '@/services/prefs'
import { resetOtherTabsForTests } from '@/services/other_tabs'
import { useLibraryFilters } from '@/composables/useLibraryFilters'
import { useDictionaryStore } from '@/stores/dictionary'
import { useLessonStore } from '@/stores/lesson'
import { useVocabularyStore } from '@/stores/vocabulary'

// News from another page of the app, as the app tells it; and what this page sent the others.
const tell = (news: unknown) => fake.emit('page-news', news)
const heard = () => fake.callsOf('plugin:event|emit_to_others')
// A preference another page of the app (its window or a tab) wrote, as the app tells it.
const told = (key: string, value: unknown) => fake.emit('pref-changed', { key, value })

beforeEach(async () => {
  setActivePinia(createPinia())
  fake.reset()
  resetPrefsForTests()
  resetOtherTabsForTests()
  for (const [cmd, answer] of Object.entries({ 'plugin:store|load': 1, 'plugin:store|load_entries': { rid: 1, entries: [] }, 'plugin:store|set': null, 'plugin:store|save': null, 'plugin:event|emit_to_others': null }))
    fake.on(cmd, answer)
  await initPrefs()
})
afterEach(() => {
  resetOtherTabsForTests()
})

const writes = () => fake.callsOf('plugin:store|set')

describe('a preference set in another page of the app', () => {
  it('is shown here as it is and not written again; a change made here after it is written', async () => {
    const scope = effectScope()
    const size = scope.run(() => usePref('lesson.readingFontStep', 2, isIntInRange(0, 6)))!
    told('lesson.readingFontStep', 4)
    await vi.waitFor(() => expect(size.value).toBe(4))
    await nextTick()
    expect(getPref('lesson.readingFontStep')).toBe(4)
    expect(writes()).toEqual([])

    size.value = 5
    await nextTick()
    expect(writes()).toEqual([{ rid: 1, key: 'lesson.readingFontStep', value: 5 }])
    scope.stop()
  })

  // Each followed by a value that is taken, so that the test knows the one before was heard.
  it.each([
    { name: 'a value the preference refuses', news: { key: 'lesson.readingFontStep', value: 9 } },
    { name: 'news without a value', news: { key: 'lesson.readingFontStep' } },
    { name: 'news without a key', news: { value: 3 } },
    { name: 'news that is no object', news: 'lesson.readingFontStep=3' },
  ])('leaves the value shown when it is $name', async ({ news }) => {
    const scope = effectScope()
    const size = scope.run(() => usePref('lesson.readingFontStep', 2, isIntInRange(0, 6)))!
    const other = scope.run(() => usePref('lesson.sidebarCollapsed', false))!
    fake.emit('pref-changed', news)
    told('lesson.sidebarCollapsed', true)
    await vi.waitFor(() => expect(other.value).toBe(true))
    expect(size.value).toBe(2)
    expect(writes()).toEqual([])
    scope.stop()
  })

  it('is no longer followed by a preference whose page has gone', async () => {
    const scope = effectScope()
    const size = scope.run(() => usePref('lesson.readingFontStep', 2, isIntInRange(0, 6)))!
    scope.stop()
    told('lesson.readingFontStep', 4)
    await vi.waitFor(() => expect(getPref('lesson.readingFontStep')).toBe(4))
    expect(size.value).toBe(2)
  })
})

describe("the library's filters chosen in another page of the app", () => {
  it('are taken with the search typed here, and a search typed after them writes back nothing', async () => {
    const scope = effectScope()
    const library = scope.run(() => useLibraryFilters())!
    library.update({ search: 'talk' })
    await nextTick()
    const before = writes().length
    told('library.filters', { lang: 'fr', dateRange: 'week', status: 'all', sort: 'recent' })
    await vi.waitFor(() => expect(library.filters.lang).toBe('fr'))
    expect({ ...library.filters }).toEqual({ search: 'talk', lang: 'fr', dateRange: 'week', status: 'all', sort: 'recent' })
    library.update({ search: 'talks' })
    await nextTick()
    expect(writes().slice(before)).toEqual([])
    expect(getPref('library.filters')).toEqual({ lang: 'fr', dateRange: 'week', status: 'all', sort: 'recent' })
    scope.stop()
  })
})

describe('native settings changed in another page', () => {
  it.each([
    {
      name: 'the native language is read again for lookups',
      news: 'native-language',
      start: async () => {
        fake.on('load_native_language', 'de')
        const lesson = useLessonStore()
        await lesson.loadNativeLanguage()
        fake.on('load_native_language', 'fr')
        return () => lesson.nativeLanguage === 'fr'
      },
    },
    {
      name: 'the dictionaries of a pair asked about are asked for again',
      news: 'dictionaries',
      start: async () => {
        fake.on('check_dict_installed', false)
        await useDictionaryStore().checkDictAvailable('fr', 'en')
        return () => fake.callsOf('check_dict_installed').length === 2
      },
    },
  ])('$name', async ({ news, start }) => {
    const followed = await start()
    expect(followed()).toBe(false)
    tell({ kind: news })
    await vi.waitFor(() => expect(followed()).toBe(true))
  })
})

describe("a word's status stored in another page", () => {
  it('shows here in the same pair without a write, and a status stored here is told', async () => {
    fake.on('get_vocab_for_lang_pair', [{ word: 'cat', status: 1 }])
    fake.on('list_split_surface_forms', [])
    fake.on('update_vocab_status', null)
    const vocabulary = useVocabularyStore()
    await vocabulary.loadForLangPair('en', 'de')
    const settled = vocabulary.settledWrites
    tell({ kind: 'word', sourceLang: 'en', targetLang: 'de', word: 'cat', status: null })
    // Another pair's word of the same spelling is another word.
    tell({ kind: 'word', sourceLang: 'fr', targetLang: 'de', word: 'cat', status: 3 })
    tell({ kind: 'word', sourceLang: 'en', targetLang: 'de', word: 'dog', status: 2 })
    await vi.waitFor(() => expect(vocabulary.getWordStatus('dog')).toBe(2))
    expect(vocabulary.getWordStatus('cat')).toBe(0)
    // The coverage counts follow.
    expect(vocabulary.settledWrites).toBe(settled + 2)
    expect(fake.calls.filter((c) => /vocab_(word|status)/.test(c.cmd))).toEqual([])

    await vocabulary.updateStatus('dog', 1)
    await vi.waitFor(() => expect(heard()).toEqual([{ event: 'page-news', payload: { kind: 'word', sourceLang: 'en', targetLang: 'de', word: 'dog', status: 1 } }]))
  })
})
