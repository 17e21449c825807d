import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { deferred, fake, settle } from './support/fake_native'
import { answerSettingsWindow } from './support/settings_answers'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)

import SettingsWindow from '@/components/SettingsWindow.vue'
import UpdatesSection from '@/components/UpdatesSection.vue'
import YtdlpUpdatesSection from '@/components/YtdlpUpdatesSection.vue'
import DictionaryInstaller from '@/components/dictionary/DictionaryInstaller.vue'
import { useCatalogInstall } from '@/composables/useCatalogInstall'
import { useDictionaryStore } from '@/stores/dictionary'
import { useUiStore } from '@/stores/ui'
import type { CatalogEntry } from '@/lib/dict_catalog'

const text = () => document.body.textContent?.replace(/\s+/g, ' ') ?? ''
const buttons = (label: string) => [...document.querySelectorAll('button')].filter((b) => b.textContent?.trim() === label)
const click = async (el: Element | undefined) => {
  el!.dispatchEvent(new MouseEvent('click', { bubbles: true }))
  await settle()
}

async function openWindow(section?: string) {
  const wrapper = mount(SettingsWindow, { props: { section }, attachTo: document.body })
  await settle()
  return wrapper
}

beforeEach(() => {
  document.body.innerHTML = ''
  fake.reset()
  setActivePinia(createPinia())
  answerSettingsWindow()
})

afterEach(() => {
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

describe('Settings window', () => {
  it.each([undefined, 'no-such-section', 'whisper-models'])('opens at Appearance for the section %s', async (section) => {
    await openWindow(section)
    expect(document.querySelector('[role=dialog]')!.getAttribute('data-section')).toBe('appearance')
    expect(text()).toContain('Switch between light and dark mode.')
  })

  it('opens at a known section and writes back nothing it replaced on opening', async () => {
    await openWindow('server')
    expect(text()).toContain('Max parallel requests')
    expect(document.querySelector<HTMLInputElement>('input[type=range]')!.value).toBe('3')
    expect(fake.calls.filter((c) => c.cmd.startsWith('save_') || c.cmd === 'confirm_native_language')).toEqual([])
  })

  it('saves every value the slider passes and the opposite of the GPU box', async () => {
    await openWindow('server')
    const first = deferred()
    fake.on('save_llm_n_parallel', () => (fake.callsOf('save_llm_n_parallel').length === 1 ? first.promise : null))
    fake.on('save_llm_background_mode', null)
    const slider = document.querySelector<HTMLInputElement>('input[type=range]')!
    for (const v of ['4', '5', '6']) {
      slider.value = v
      slider.dispatchEvent(new Event('input'))
    }
    await settle()
    // A later value is sent only once the earlier one is stored, so it cannot be overtaken.
    expect(fake.callsOf('save_llm_n_parallel')).toEqual([{ n: 4 }])
    first.resolve(null)
    const box = document.querySelector<HTMLInputElement>('input[type=checkbox]')!
    box.checked = true
    box.dispatchEvent(new Event('change'))
    await settle()
    expect(fake.callsOf('save_llm_n_parallel')).toEqual([{ n: 4 }, { n: 5 }, { n: 6 }])
    expect(fake.callsOf('save_llm_background_mode')).toEqual([{ enabled: false }])
    expect(text()).toContain('increase if lower values work fine')
  })

  it('holds every other model button while one model downloads, and makes its tier the chosen one', async () => {
    await openWindow('local-models')
    const download = deferred()
    fake.on('download_local_model', () => download.promise)
    fake.on('save_local_model', null)
    await click(buttons('Download')[1])
    expect(fake.callsOf('save_local_model')).toEqual([{ model: 'qwen2.5-14b-instruct-q4_k_m' }])
    fake.emit('local-model-download-progress', { model_id: 'qwen2.5-14b-instruct-q4_k_m', percent: 42, phase: 'downloading' })
    await settle()
    expect(text()).toContain('42%')
    expect(buttons('Download').map((b) => b.disabled)).toEqual([true, true, true, true])
    download.reject(new Error('Download failed: HTTP 404 Not Found'))
    await settle()
    expect(buttons('Download').map((b) => b.disabled)).toEqual([false, false, false, false, false])
  })

  describe('key', () => {
    const KEY = 'sk-or-v1-secret-of-the-test'

    async function typeKey(value: string) {
      const field = document.querySelector<HTMLInputElement>('#openrouter-key')!
      field.value = value
      field.dispatchEvent(new Event('input'))
      await settle()
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
      await settle()
      return field
    }

    it('is validated before it is stored, leaves the field, and is never logged', async () => {
      const logged: unknown[] = []
      for (const m of ['log', 'info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, m).mockImplementation((...a) => void logged.push(...a))
      await openWindow('cloud-providers')
      fake.fail('validate_openrouter_key', 'Invalid API key — check it and try again.')
      fake.on('save_openrouter_key', null)
      let field = await typeKey(`  ${KEY}  `)
      expect(fake.callsOf('validate_openrouter_key')).toEqual([{ key: KEY }])
      expect(fake.callsOf('save_openrouter_key')).toEqual([])
      expect(text()).toContain('Invalid API key — check it and try again.')

      fake.on('validate_openrouter_key', null)
      fake.on('has_openrouter_key', true)
      field = await typeKey(KEY)
      expect(fake.callsOf('save_openrouter_key')).toEqual([{ key: KEY }])
      expect(field.value).toBe('')
      expect(buttons('Saved ✓')).toHaveLength(1)
      expect(field.placeholder).toBe('Key saved in your OS keychain — type to replace')
      expect(JSON.stringify(logged.map(String))).not.toContain('secret-of-the-test')
    })

    it('does nothing for Enter in an empty field and asks before removing', async () => {
      fake.on('has_openrouter_key', true)
      await openWindow('cloud-providers')
      await typeKey('   ')
      expect(fake.callsOf('validate_openrouter_key')).toEqual([])
      fake.on('save_openrouter_key', null)
      const confirm = vi.fn().mockReturnValueOnce(false).mockReturnValueOnce(true)
      vi.stubGlobal('confirm', confirm)
      await typeKey('')
      await click(buttons('Remove saved key')[0])
      expect(fake.callsOf('save_openrouter_key')).toEqual([])
      await click(buttons('Remove saved key')[0])
      expect(confirm).toHaveBeenLastCalledWith('Remove the saved OpenRouter API key from this device?')
      expect(fake.callsOf('save_openrouter_key')).toEqual([{ key: '' }])
    })
  })
})

describe('app updates', () => {
  const section = () => [...document.querySelector('[aria-label="Application updates"]')!.children].map((el) => el.textContent!.replace(/\s+/g, ' ').trim())

  it.each([
    {
      name: 'NoUpdateServer',
      check: () => {
        throw new Error('update endpoint not configured: https://__R2_PUBLIC_URL_HOST__/latest.json')
      },
      shown: ['Updates', 'Current version: v1.3.0', "Update checks aren't available in this build."],
    },
    {
      name: 'UpToDate',
      check: () => null,
      shown: ['Updates', 'Varnook checks for updates each time it launches. You can also check manually here.', 'Current version: v1.3.0', "You're on the latest version.", 'Check for updates'],
    },
  ])('$name', async ({ check, shown }) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.on('plugin:updater|check', check)
    mount(UpdatesSection, { attachTo: document.body })
    await settle()
    expect(section()).toEqual(shown)
    expect(errors).not.toHaveBeenCalled()
  })
})

describe('yt-dlp updates', () => {
  it.each([
    { installed: '2025.9.30', latest: '2025.10.1', shown: 'An update is available. (2025.10.1 available)' },
    { installed: '2025.10.1', latest: '2025.9.30', shown: "You're on the latest yt-dlp." },
    { installed: '2025.10.1', latest: '2025.10.1', shown: "You're on the latest yt-dlp." },
  ])('installed $installed, latest $latest', async ({ installed, latest, shown }) => {
    fake.on('load_ytdlp_auto_update', true)
    fake.on('get_installed_ytdlp_version', installed)
    fake.on('get_latest_ytdlp_version', latest)
    mount(YtdlpUpdatesSection, { attachTo: document.body })
    await settle()
    await click(buttons('Check for updates')[0])
    expect(document.querySelector('[data-testid=ytdlp-status]')!.textContent!.replace(/\s+/g, ' ').trim()).toBe(shown)
  })

  it('updates to the latest version and puts the switch back when its save fails', async () => {
    fake.on('load_ytdlp_auto_update', true)
    fake.on('get_installed_ytdlp_version', '2025.9.30')
    fake.on('get_latest_ytdlp_version', '2025.10.1')
    fake.on('download_ytdlp_update', null)
    fake.fail('save_ytdlp_auto_update', 'settings file is read-only')
    mount(YtdlpUpdatesSection, { attachTo: document.body })
    await settle()
    await click(buttons('Check for updates')[0])
    await click(buttons('Update to 2025.10.1')[0])
    expect(fake.callsOf('download_ytdlp_update')).toEqual([{ version: '2025.10.1' }])
    expect(text()).toContain('yt-dlp updated. (now on 2025.10.1)')
    const box = document.querySelector<HTMLInputElement>('input[type=checkbox]')!
    box.checked = false
    box.dispatchEvent(new Event('change'))
    await settle()
    expect(box.checked).toBe(true)
  })
})

describe('catalogue install', () => {
  const entry = (format: string): CatalogEntry => ({
    source: 'en',
    target: 'de',
    bookName: 'EN → DE',
    format,
    url: 'http://127.0.0.1:1/en-de.zip',
    sizeBytes: 1024,
    source_attribution: 'WikDict',
    license: 'CC-BY-SA 3.0',
    quality: 50,
  })

  function mountInstall() {
    let api!: ReturnType<typeof useCatalogInstall>
    mount(defineComponent({ setup: () => ((api = useCatalogInstall()), () => h('div')) }))
    return api
  }

  it('refuses an entry of an unknown format before downloading and tells no one', async () => {
    const changed = vi.spyOn(useDictionaryStore(), 'dictionariesChanged')
    const install = mountInstall()
    expect(await install.install(entry('mdx'))).toBe(false)
    expect([install.state.value, install.error.value]).toEqual(['error', 'Install failed: unsupported format mdx'])
    expect(fake.callsOf('download_catalog_file')).toEqual([])
    expect(changed).not.toHaveBeenCalled()
  })

  it('downloads, imports with the progress of each phase, then tells the dictionary store', async () => {
    const changed = vi.spyOn(useDictionaryStore(), 'dictionariesChanged')
    const install = mountInstall()
    await settle()
    const download = deferred<string>()
    const imported = deferred()
    fake.on('download_catalog_file', () => download.promise)
    fake.on('import_stardict_zip_dictionary', () => imported.promise)
    const running = install.install({ ...entry('stardict-zip'), sha256: 'ab'.repeat(32) })
    await settle()
    fake.emit('dict-import-progress', { percent: 80 })
    fake.emit('catalog-download-progress', { percent: 55 })
    expect(install.phaseLabel.value).toBe('Downloading 55%')
    download.resolve('/cache/en-de.zip')
    await settle()
    expect(install.phaseLabel.value).toBe('Importing 0%')
    fake.emit('catalog-download-progress', { percent: 99 })
    fake.emit('dict-import-progress', { percent: 30 })
    expect(install.phaseLabel.value).toBe('Importing 30%')
    imported.resolve(null)
    expect(await running).toBe(true)
    // The entry's size goes along: the download may not run far past it.
    expect(fake.callsOf('download_catalog_file')).toEqual([{ url: 'http://127.0.0.1:1/en-de.zip', expectedSha: 'ab'.repeat(32), sizeBytes: 1024 }])
    expect(fake.callsOf('import_stardict_zip_dictionary')).toEqual([{ zipPath: '/cache/en-de.zip', sourceLang: 'en', targetLang: 'de' }])
    expect(install.phaseLabel.value).toBe('Installed')
    expect(changed).toHaveBeenCalledTimes(1)
  })
})

// Opened from a lesson's dictionary panel ("More dictionaries →"), the dictionary section offers
// that lesson's pair: its language chosen, for its definition language (not the native one).
describe('dictionary section for a pair', () => {
  beforeEach(() => {
    fake.on('list_installed_dicts', [])
    fake.on('list_frequency_lists', [])
    fake.on('load_online_lookup', true)
    fake.on('fetch_dict_catalog', [])
  })

  it.each([
    { name: 'the pair of a lesson', pair: { sourceLang: 'fr', targetLang: 'en' }, chosen: 'French', hero: 'French → English' },
    { name: 'a base code', pair: { sourceLang: 'pt', targetLang: 'de' }, chosen: 'Portuguese', hero: 'Brazilian Portuguese → German' },
    { name: 'no pair', pair: null, chosen: "Choose what you're learning…", hero: null },
  ])('$name', async ({ pair, chosen, hero }) => {
    const ui = useUiStore()
    ui.openSettings('dictionaries', pair)
    mount(SettingsWindow, { props: { section: ui.settingsSection, pair: ui.settingsPair }, attachTo: document.body })
    await settle()
    expect(document.querySelector('[data-testid=select-learning] button')!.textContent).toContain(chosen)
    const shown = document.querySelector('[data-testid=catalog-hero] .pair')?.textContent?.replace(/\s+/g, ' ').trim() ?? null
    if (hero) expect(shown?.replace(/\p{Extended_Pictographic}|\p{Regional_Indicator}/gu, '').replace(/\s+/g, ' ').trim()).toBe(hero)
    else expect(shown).toBeNull()
  })
})

describe('dictionary from a file', () => {
  beforeEach(() => {
    fake.on('list_installed_dicts', [])
    fake.on('list_frequency_lists', [])
  })

  async function chooseFile(path: string) {
    fake.on('plugin:dialog|open', path)
    mount(DictionaryInstaller, { attachTo: document.body })
    await settle()
    await click(document.querySelectorAll('[role=tab]')[1])
    await click([...document.querySelectorAll('button')].find((b) => b.textContent?.includes('Import Dictionary')))
  }

  it('tries an archive as Yomitan, then as StarDict, and names both failures', async () => {
    fake.fail('detect_yomitan_languages', 'no index.json')
    fake.fail('detect_stardict_zip_languages', 'no .ifo in the archive')
    await chooseFile('/d/Words.ZIP')
    expect(fake.calls.filter((c) => c.cmd.startsWith('detect_')).map((c) => [c.cmd, c.args])).toEqual([
      ['detect_yomitan_languages', { path: '/d/Words.ZIP' }],
      ['detect_stardict_zip_languages', { zipPath: '/d/Words.ZIP' }],
    ])
    expect(text()).toContain("Couldn't read this dictionary: not a Yomitan term bank (no index.json) and not a StarDict archive (no .ifo in the archive)")
  })

  it('imports a detected pair as chosen and ends at a final progress report before the answer', async () => {
    const changed = vi.spyOn(useDictionaryStore(), 'dictionariesChanged')
    fake.on('detect_dictd_languages', { book_name: 'FreeDict Portuguese-English', word_count: 1200, detected_source_lang: 'pt', detected_target_lang: 'en' })
    await chooseFile('/d/por-eng.tar.xz')
    expect(text()).toContain('1,200 entries · FreeDict Portuguese-English')
    const imported = deferred()
    fake.on('import_dictd_dictionary', () => imported.promise)
    await click(buttons('Import')[0])
    expect(fake.callsOf('import_dictd_dictionary')).toEqual([{ filePath: '/d/por-eng.tar.xz', sourceLang: 'pt-BR', targetLang: 'en' }])
    fake.emit('dict-import-progress', { book_name: 'FreeDict Portuguese-English', percent: 50, entries_processed: 600, total_entries: 1200 })
    await settle()
    expect(text()).toContain('50% — 600 / 1,200 entries')
    fake.emit('dict-import-progress', { book_name: 'FreeDict Portuguese-English', percent: 100, entries_processed: 1200, total_entries: 1200 })
    await settle()
    expect(document.querySelector('[data-testid=dict-import-progress]')).toBeNull()
    imported.resolve(null)
    await settle()
    expect(changed).toHaveBeenCalledTimes(2)
    expect(document.querySelector('[data-testid=dict-import-notice]')).toBeNull()
  })

  it.each([
    { skipped: 3, notice: 'The words were installed. 3 kanji entries were not: kanji details come from the app’s own kanji data (KANJIDIC).' },
    { skipped: 1, notice: 'The words were installed. 1 kanji entry was not: kanji details come from the app’s own kanji data (KANJIDIC).' },
    { skipped: 0, notice: null },
  ])('says that $skipped kanji entries of a Yomitan dictionary were not installed', async ({ skipped, notice }) => {
    fake.on('detect_yomitan_languages', { book_name: 'JMdict', word_count: 5, detected_source_lang: 'ja', detected_target_lang: 'en', kind: 'terms' })
    fake.on('import_yomitan_dictionary', { kanji_skipped: skipped })
    await chooseFile('/d/jmdict.zip')
    await click(buttons('Import')[0])
    await settle()
    expect(fake.callsOf('import_yomitan_dictionary')).toEqual([{ path: '/d/jmdict.zip', sourceLang: 'ja', targetLang: 'en' }])
    expect(document.querySelector('[data-testid=dict-import-notice]')?.textContent ?? null).toBe(notice)
  })
})
