import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { mount } from '@vue/test-utils'
import { deferred, fake, settle } from './support/fake_native'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)

import DictionaryContent from '@/components/dictionary/DictionaryContent.vue'
import { useDictionaryStore } from '@/stores/dictionary'

// The release server's entry for English → German, as the catalogue sends it.
const EN_DE = {
  source: 'en',
  target: 'de',
  bookName: 'EN → DE (WikDict)',
  format: 'stardict-zip',
  url: 'http://127.0.0.1:9/wikdict-en-de.zip',
  sizeBytes: 1_572_864,
  source_attribution: 'WikDict',
  license: 'CC-BY-SA 3.0',
  quality: 50,
  entryCount: 3,
}
const INSTALLED = { id: 'wikdict-en-de.db', name: 'English - German', target_lang: 'de' }
const found = (word: string) => ({ word, source: 'offline', entries: [{ id: 1, lemma: word, pos: 'noun', gender: null, ipa: null, senses: '[{"glosses":["Katze"]}]', etymology: null, related: null }] })

beforeEach(() => {
  setActivePinia(createPinia())
  fake.reset()
  for (const cmd of ['load_lemma_table', 'release_lemma_table', 'get_vocab_for_lang_pair']) fake.on(cmd, null)
  fake.on('load_online_lookup', false)
  fake.on('fetch_dict_catalog', [EN_DE])
  fake.on('check_dict_installed', false)
  fake.on('list_dictionaries_for_pair', [])
})

// The panel on a word of a pair without an offline dictionary.
async function panelOn(word: string, src: string, tgt: string) {
  const wrapper = mount(DictionaryContent, { props: { lessonId: 'v1' } })
  const dictionary = useDictionaryStore()
  await dictionary.checkDictAvailable(src, tgt)
  await dictionary.selectWord(word, src, tgt)
  await settle()
  const footer = () => wrapper.find('footer')
  const buttons = () => footer().findAll('button').map((b) => b.text())
  return { wrapper, footer, buttons }
}

describe('the install footer', () => {
  it('offers Settings alone when the catalogue recommends nothing for the pair', async () => {
    const { wrapper, footer, buttons } = await panelOn('xin', 'vi', 'en')
    // Nothing to ask (online lookup off, no dictionary): the word still heads the panel.
    expect(wrapper.get('.result').text()).toBe('xin')
    expect(footer().text()).toContain('No offline dictionary for this pair.')
    expect(buttons()).toEqual(['Install a dictionary'])
    await footer().get('button').trigger('click')
    expect(wrapper.emitted('openSettings')).toHaveLength(1)
  })

  it('offers the recommended dictionary in one click and more dictionaries in Settings', async () => {
    const { wrapper, footer, buttons } = await panelOn('cat', 'en', 'de')
    expect(buttons()).toEqual(['Install English → German · 1.5 MB', 'More dictionaries →'])
    await footer().findAll('button')[1].trigger('click')
    expect(wrapper.emitted('openSettings')).toHaveLength(1)
    expect(fake.callsOf('download_catalog_file')).toHaveLength(0)
  })

  it('shows the download and the import, then looks the word up again in the new dictionary', async () => {
    const { wrapper, footer } = await panelOn('cat', 'en', 'de')
    const download = deferred<string>()
    const importing = deferred<null>()
    fake.on('download_catalog_file', () => download.promise)
    fake.on('import_stardict_zip_dictionary', () => importing.promise)
    await footer().get('button').trigger('click')
    await settle()
    const progress = () => wrapper.get('[data-testid=dict-install-progress]')
    expect(progress().text()).toBe('Downloading 0%')
    fake.emit('catalog-download-progress', { percent: 40 })
    await settle()
    expect(progress().text()).toBe('Downloading 40%')
    expect(progress().get('[role=progressbar]').attributes('aria-valuenow')).toBe('40')
    expect(footer().findAll('button')).toHaveLength(0)

    download.resolve('/tmp/wikdict-en-de.zip')
    await settle()
    expect(progress().text()).toBe('Importing 0%')
    expect(fake.callsOf('import_stardict_zip_dictionary')).toEqual([{ zipPath: '/tmp/wikdict-en-de.zip', sourceLang: 'en', targetLang: 'de' }])

    fake.on('check_dict_installed', true)
    fake.on('list_dictionaries_for_pair', [INSTALLED])
    fake.on('lookup_word', (a: Record<string, unknown>) => found(String(a.word)))
    importing.resolve(null)
    await settle()
    expect(fake.callsOf('lookup_word')).toEqual([{ word: 'cat', sourceLang: 'en', targetLang: 'de', offlineOnly: true, dictId: 'wikdict-en-de.db', reading: null }])
    expect(wrapper.find('footer').exists()).toBe(false)
    expect(wrapper.text()).toContain('Katze')
  })

  it.each([
    ['Download failed: HTTP 503 Service Unavailable', "Couldn't reach WikDict. Check your connection or import from a file instead."],
    ['checksum mismatch', 'Install failed: checksum mismatch'],
  ])('after a failed download (%s) says "%s" and offers the install again', async (failure, shown) => {
    const { footer, buttons } = await panelOn('cat', 'en', 'de')
    fake.fail('download_catalog_file', failure)
    await footer().get('button').trigger('click')
    await settle()
    expect(footer().get('[role=alert]').text()).toBe(shown)
    expect(buttons()).toEqual(['Install English → German · 1.5 MB', 'More dictionaries →'])
    expect(fake.callsOf('import_stardict_zip_dictionary')).toHaveLength(0)
  })
})
