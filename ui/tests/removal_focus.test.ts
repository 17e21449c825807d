import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { fake, settle } from './support/fake_native'
import { answerSettingsWindow } from './support/settings_answers'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)

import QueuePage from '@/pages/QueuePage.vue'
import SettingsWindow from '@/components/SettingsWindow.vue'
import DictionaryInstaller from '@/components/dictionary/DictionaryInstaller.vue'

// Remove buttons that take their own row away without asking first (or ask through the browser's
// own confirm): the keyboard must stay beside what was removed, not fall to the page's body.

const historyRow = (id: string, title: string) => ({
  id,
  video_id: null,
  title,
  thumbnail: null,
  video_duration: 60,
  source: 'local',
  whisper_model: 'medium',
  target_lang: 'en',
  status: 'done',
  error: null,
  duration_secs: 30,
  added_at: 1,
  started_at: 2,
  completed_at: 3,
})

async function mountQueue(titles: string[]): Promise<void> {
  let rows = titles.map((t, i) => historyRow(`h${i}`, t))
  fake.on('get_transcription_history', () => rows)
  fake.on('delete_transcription_history', ({ id }: { id: string }) => {
    rows = rows.filter((r) => r.id !== id)
    return null
  })
  fake.on('get_lessons', [])
  fake.on('get_books', [])
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: QueuePage }] })
  await router.push('/')
  mount(QueuePage, { global: { plugins: [router] }, attachTo: document.body })
  await settle()
}

const dictionary = (filename: string) => ({ filename, source_lang: 'fr', target_lang: 'en', entry_count: 10, file_size: 100, book_name: filename, installed_at: 1 })
const frequencyList = (filename: string) => ({ filename, source_lang: 'fr', entry_count: 10, file_size: 100, book_name: filename, installed_at: 1 })

async function mountDictionaries(dictNames: string[], listNames: string[]): Promise<void> {
  let dicts = dictNames.map(dictionary)
  let lists = listNames.map(frequencyList)
  fake.on('list_installed_dicts', () => dicts)
  fake.on('list_frequency_lists', () => lists)
  fake.on('delete_dictionary', ({ filename }: { filename: string }) => {
    dicts = dicts.filter((d) => d.filename !== filename)
    return null
  })
  fake.on('delete_frequency_list', ({ filename }: { filename: string }) => {
    lists = lists.filter((l) => l.filename !== filename)
    return null
  })
  fake.on('plugin:event|emit_to_others', null)
  fake.on('load_online_lookup', true)
  fake.on('fetch_dict_catalog', [])
  fake.on('load_native_language', 'en')
  mount(DictionaryInstaller, { attachTo: document.body })
  await settle()
}

async function mountModels(): Promise<void> {
  answerSettingsWindow()
  fake.on('check_model', ({ model }: { model: string }) => model === 'medium')
  fake.on('delete_whisper_model', null)
  vi.stubGlobal('confirm', () => true)
  mount(SettingsWindow, { props: { section: 'local-models' }, attachTo: document.body })
  await settle()
}

// A row is named by its model, else by its heading.
const rowName = (row: Element) => row.getAttribute('data-model') ?? row.querySelector('h2, strong')?.textContent?.trim()

// The control that holds the focus, named by what it says and the row it sits in.
function focused(): string {
  const active = document.activeElement as HTMLElement
  const name = active.getAttribute('aria-label') ?? active.getAttribute('title') ?? active.textContent?.trim() ?? ''
  const row = active.closest('article, li')
  return row ? `${name} in ${rowName(row)}` : name
}

const buttonIn = (row: string, label: string) =>
  [...document.querySelectorAll<HTMLElement>('article, li')]
    .find((r) => rowName(r) === row)!
    .querySelector<HTMLElement>(`button[aria-label="${label}"], button[title="${label}"], .model-action button`)!

beforeEach(() => {
  document.body.innerHTML = ''
  fake.reset()
  setActivePinia(createPinia())
})

afterEach(() => {
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

describe('the focus after a remove button took its own row away', () => {
  it.each([
    { name: 'a queue card between two', open: () => mountQueue(['One', 'Two', 'Three']), row: 'Two', label: 'Delete transcription', then: 'Delete transcription in Three' },
    { name: 'the last queue card', open: () => mountQueue(['One', 'Two']), row: 'Two', label: 'Delete transcription', then: 'Delete transcription in One' },
    { name: 'the only queue card', open: () => mountQueue(['One']), row: 'One', label: 'Delete transcription', then: 'Create your first lesson' },
    { name: 'a dictionary before a frequency list', open: () => mountDictionaries(['words.ifo'], ['freq.txt']), row: '🇫🇷 French → 🇬🇧 English', label: 'Remove dictionary', then: 'Remove frequency list in 🇫🇷 French · Frequency' },
    { name: 'the only dictionary', open: () => mountDictionaries(['words.ifo'], []), row: '🇫🇷 French → 🇬🇧 English', label: 'Remove dictionary', then: 'Automatic' },
    { name: 'a speech model', open: mountModels, row: 'medium', label: 'Remove', then: 'Download in medium' },
  ])('$name', async ({ open, row, label, then }) => {
    await open()
    const trigger = buttonIn(row, label)
    trigger.focus()
    trigger.click()
    await settle()
    expect(focused()).toBe(then)
  })
})
