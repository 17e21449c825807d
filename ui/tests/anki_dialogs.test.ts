import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { toast } from '@/services/toast'
import { deferred, fake, settle } from './support/fake_native'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)
vi.mock('@/services/toast', () => ({ toast: { custom: vi.fn(), success: vi.fn(), error: vi.fn(), info: vi.fn() } }))

import VocabExportModal from '@/components/anki/VocabExportModal.vue'
import CardPreviewPane from '@/components/anki/CardPreviewPane.vue'
import ImportFromAnkiModal from '@/components/anki/ImportFromAnkiModal.vue'
import { resetPrefsForTests } from '@/services/prefs'

const candidate = (id: number, hasSentence = true, definition: string | null = null) => ({ id, word: `w${id}`, phonetic: null, status: 1, definition, hasSentence })
const preview = (word: string) => ({ variant: 'Sentence-first', fields: { Word: word }, qfmt: '<h1>{{Word}}</h1>', afmt: '{{FrontSide}}<hr id=answer>back of {{Word}}', css: '.x{}' })
const phrasePreview = (phrase: string) => ({ variant: 'Phrase', fields: { Phrase: phrase }, qfmt: '<h1>{{Phrase}}</h1>', afmt: '{{FrontSide}}<hr id=answer>back of {{Phrase}}', css: '.x{}' })

const text = () => document.body.textContent ?? ''
const button = (label: string | RegExp) =>
  [...document.querySelectorAll('button')].find((b) => (typeof label === 'string' ? b.textContent?.trim() === label : label.test(b.textContent ?? ''))) as HTMLButtonElement
const primary = () => document.querySelector<HTMLButtonElement>('[data-testid=export-primary]')!

async function choose(testId: string, label: string, flush: () => Promise<unknown> = settle) {
  document.querySelector<HTMLButtonElement>(`[data-testid=${testId}] button`)!.click()
  await flush()
  ;[...document.querySelectorAll('[role=option]')].find((o) => o.textContent?.trim() === label)!.dispatchEvent(new MouseEvent('click', { bubbles: true }))
  await flush()
}

// Opened as the pages open it, without a deck name: the deck is named after the pair.
function mountExport(scope: Record<string, unknown> = { kind: 'allSources' }) {
  const onClose = vi.fn()
  const wrapper = mount(VocabExportModal, {
    props: { initialScope: scope as never, sourceLang: 'es', targetLang: 'en', onClose },
    attachTo: document.body,
  })
  return { wrapper, onClose }
}

beforeEach(() => {
  document.body.innerHTML = ''
  setActivePinia(createPinia())
  resetPrefsForTests()
  fake.reset()
  vi.mocked(toast.success).mockClear()
  fake.on('plugin:store|load', 1)
  fake.on('plugin:store|set', null)
  fake.on('plugin:store|save', null)
  fake.on('plugin:event|listen', null)
  fake.on('list_dictionaries_for_pair', [])
  fake.on('preview_vocab_card', (a: Record<string, unknown>) => preview(`w${a.vocabId}`))
})

// A dialog left mounted keeps its timers: the export dialog's deck refresh would ask a later
// test's fake for decks.
enableAutoUnmount(afterEach)
afterEach(() => vi.useRealTimers())

describe('export dialog', () => {
  it('hides words without a sentence for sentence-first and keeps them unselected for word-first', async () => {
    fake.on('get_vocab_export_candidates', [1, 2, 3, 4, 5, 6, 7, 8, 9, 10].map((id) => candidate(id, id > 3)))
    mountExport()
    await settle()
    expect(document.querySelector('[data-testid=export-count]')!.textContent).toBe('7')
    expect(document.querySelector('[data-testid=export-hidden]')!.textContent!.trim()).toBe('3 hidden (no sentence)')
    expect(primary().textContent).toBe('Export 7 cards')
    await choose('export-layout', 'Word-first')
    expect(document.querySelector('[data-testid=export-count]')!.textContent).toBe('10')
    expect(document.querySelector('[data-testid=export-hidden]')).toBeNull()
    expect(primary().textContent).toBe('Export 7 cards')
    expect(fake.callsOf('plugin:store|set').at(-1)).toMatchObject({ key: 'vocab.exportLayout', value: 'word_first' })
  })

  it('writes the selected words to the chosen file, reveals it and closes; a cancelled save dialog does nothing', async () => {
    fake.on('get_vocab_export_candidates', [candidate(5), candidate(9, false), candidate(2)])
    fake.on('plugin:dialog|save', null)
    const { onClose } = mountExport({ kind: 'lesson', videoId: 'v1' })
    await settle()
    expect(fake.callsOf('get_vocab_export_candidates')[0]).toEqual({ filter: { sourceLang: 'es', targetLang: 'en', scope: { kind: 'lesson', videoId: 'v1' }, statuses: [1, 2] } })
    primary().click()
    await settle()
    expect(fake.callsOf('plugin:dialog|save')[0]).toEqual({ options: { defaultPath: 'vocab-spanish-english.apkg', filters: [{ name: 'Anki Package', extensions: ['apkg'] }] } })
    expect(fake.callsOf('export_vocab_apkg')).toEqual([])
    expect(onClose).not.toHaveBeenCalled()

    fake.on('plugin:dialog|save', '/tmp/out.apkg')
    fake.on('export_vocab_apkg', { outputPath: '/tmp/written.apkg' })
    fake.on('plugin:opener|reveal_item_in_dir', null)
    primary().click()
    await settle()
    expect(fake.callsOf('export_vocab_apkg')[0]).toEqual({
      filter: { sourceLang: 'es', targetLang: 'en', scope: { kind: 'words', ids: [5, 2] }, statuses: [], dicts: null },
      options: { deckName: 'Vocab · Spanish → English', includeAudio: false, layout: 'sentence_first' },
      outputPath: '/tmp/out.apkg',
    })
    expect(fake.callsOf('plugin:opener|reveal_item_in_dir')).toEqual([{ paths: ['/tmp/written.apkg'] }])
    expect(onClose).toHaveBeenCalledOnce()
  })

  it('keeps a failed export open with its text in the banner and accepts no close while busy', async () => {
    fake.on('get_vocab_export_candidates', [candidate(1)])
    fake.on('plugin:dialog|save', '/tmp/x.apkg')
    const running = deferred()
    fake.on('export_vocab_apkg', () => running.promise)
    const { onClose } = mountExport()
    await settle()
    primary().click()
    await settle()
    expect(primary().textContent).toBe('Exporting…')
    expect(text()).toContain('Starting…')
    fake.emit('anki-export-progress', { phase: 'building', progress: 50 })
    await settle()
    expect(document.querySelector('[data-testid=export-progress]')!.textContent).toContain('Rendering cards… 50%')
    button('Cancel').click()
    document.querySelector<HTMLElement>('.modal-overlay')!.click()
    expect(onClose).not.toHaveBeenCalled()
    running.reject(new Error('Cannot write /tmp/x.apkg: Permission denied'))
    await settle()
    expect(document.querySelector('[data-testid=export-error]')!.textContent).toBe('Cannot write /tmp/x.apkg: Permission denied')
    expect(primary().textContent).toBe('Export 1 card')
    expect(onClose).not.toHaveBeenCalled()
  })

  it('chooses the dictionaries into the target language; a chip changes what is sent', async () => {
    const def = (dict: string) => JSON.stringify([{ dict, senses: [{ glosses: ['g'] }] }])
    fake.on('list_dictionaries_for_pair', [{ id: '1', name: 'ES-EN', target_lang: 'en' }, { id: '2', name: 'ES-DE', target_lang: 'de-DE' }])
    fake.on('get_vocab_export_candidates', [candidate(1, true, def('ES-DE')), candidate(2, true, def('ES-EN'))])
    fake.on('plugin:dialog|save', '/tmp/d.apkg')
    fake.on('export_vocab_apkg', { outputPath: '/tmp/d.apkg' })
    fake.on('plugin:opener|reveal_item_in_dir', null)
    mountExport()
    await settle()
    const chips = [...document.querySelectorAll('[aria-label="Dictionaries to include"] button')]
    expect(chips.map((c) => [c.textContent?.trim(), c.getAttribute('aria-pressed')])).toEqual([
      ['📖 ES-DE', 'false'],
      ['✓ ES-EN', 'true'],
    ])
    ;(chips[0] as HTMLButtonElement).click()
    await settle()
    expect(fake.callsOf('preview_vocab_card').at(-1)).toMatchObject({ dicts: ['ES-DE', 'ES-EN'] })
    primary().click()
    await settle()
    expect((fake.callsOf('export_vocab_apkg')[0].filter as { dicts: unknown }).dicts).toEqual(['ES-DE', 'ES-EN'])
  })

  it('drops an answer to candidates whose statuses changed since', async () => {
    const first = deferred()
    const second = deferred()
    const answers = [first, second]
    fake.on('get_vocab_export_candidates', () => answers.shift()!.promise)
    mountExport()
    await settle()
    button('Known').click()
    await settle()
    expect(fake.callsOf('get_vocab_export_candidates').map((c) => (c.filter as { statuses: number[] }).statuses)).toEqual([[1, 2], [1]])
    second.resolve([candidate(7)])
    await settle()
    first.resolve([candidate(1), candidate(2)])
    await settle()
    expect(document.querySelector('[data-testid=export-count]')!.textContent).toBe('1')
    expect(primary().textContent).toBe('Export 1 card')
  })

  it('asks AnkiConnect for decks once, 400 ms after the last change of its address', async () => {
    vi.useFakeTimers()
    fake.on('get_vocab_export_candidates', [candidate(1)])
    fake.on('list_anki_connect_decks', ['French', 'Default'])
    mountExport()
    await vi.advanceTimersByTimeAsync(10)
    await choose('export-destination', 'Send to Anki (AnkiConnect)', () => vi.advanceTimersByTimeAsync(1))
    const field = document.querySelector<HTMLInputElement>('input[placeholder="http://127.0.0.1:8765"]')!
    for (const typed of ['http://127.0.0.1:9', 'http://127.0.0.1:98', ' http://127.0.0.1:987 ']) {
      field.value = typed
      field.dispatchEvent(new Event('input'))
      await vi.advanceTimersByTimeAsync(200)
    }
    expect(fake.callsOf('list_anki_connect_decks')).toEqual([])
    await vi.advanceTimersByTimeAsync(250)
    expect(fake.callsOf('list_anki_connect_decks')).toEqual([{ host: 'http://127.0.0.1:987' }])
    expect(document.querySelector('[data-testid=export-deck] .value')!.textContent).toBe('Default')
  })

  it('sends the translated lines of the chosen lesson as phrases to AnkiConnect and reports the counts', async () => {
    fake.on('get_vocab_export_candidates', [])
    fake.on('get_lessons', [{ id: 'L1', title: '  Talk  ' }, { id: 'L2', title: '' }])
    fake.on('list_anki_connect_decks', [])
    fake.on('preview_phrase_card', phrasePreview('p'))
    fake.on('get_segments', [
      { idx: 0, original: 'Hola', translation: 'Hello', start: 1, end: 2 },
      { idx: 1, original: 'Sin', translation: '  ', start: 2, end: 3 },
      { idx: 2, original: 'Adiós', translation: 'Bye', start: 3, end: 4.5 },
    ])
    fake.on('export_phrases_anki_connect', { phrasesAdded: 1, phrasesUpdated: 1, phrasesMoved: 0, phrasesSkipped: 0, audioClipsExported: 0, deckName: 'Default' })
    const { onClose } = mountExport()
    await settle()
    await choose('export-note-type', 'Phrases')
    expect(text()).toContain('Pick a lesson to see its segments.')
    await choose('export-lesson', 'Talk')
    expect(text()).toContain('1 hidden (no translation)')
    await choose('export-destination', 'Send to Anki (AnkiConnect)')
    primary().click()
    await settle()
    expect(fake.callsOf('export_phrases_anki_connect')[0]).toEqual({
      filter: {
        sourceLang: 'es',
        targetLang: 'en',
        phrases: [
          { sourceText: 'Hola', translation: 'Hello', source: '', videoId: 'L1', startSecs: 1, endSecs: 2 },
          { sourceText: 'Adiós', translation: 'Bye', source: '', videoId: 'L1', startSecs: 3, endSecs: 4.5 },
        ],
      },
      options: { deckName: 'Default', includeAudio: false },
      host: 'http://127.0.0.1:8765',
    })
    expect(toast.success).toHaveBeenCalledWith('Sent phrases to Anki deck “Default” (1 added, 1 updated)', { duration: 3500 })
    expect(onClose).toHaveBeenCalledOnce()
    await choose('export-lesson', 'Pick a lesson…')
    expect(text()).toContain('Pick a lesson to see its segments.')
    expect(primary().textContent).toBe('No phrases selected')
  })

  it('offers no note type for a book and exports on Ctrl+Enter', async () => {
    fake.on('get_vocab_export_candidates', [candidate(3)])
    fake.on('plugin:dialog|save', null)
    mountExport({ kind: 'book', bookId: 'b'.repeat(64) })
    await settle()
    expect(document.querySelector('[data-testid=export-note-type]')).toBeNull()
    document.querySelector('[role=dialog]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }))
    await settle()
    expect(fake.callsOf('plugin:dialog|save')).toHaveLength(1)
  })
})

describe('card preview', () => {
  const mountPane = (props: Record<string, unknown>) =>
    mount(CardPreviewPane, {
      props: { mode: 'vocab', sourceLang: 'es', targetLang: 'en', vocabId: null, word: null, layout: 'sentence_first', dicts: null, sourceText: null, translation: null, ...props },
      attachTo: document.body,
    })

  it('keeps the answer of the latest selection when an earlier one answers last', async () => {
    const slow = deferred()
    const fast = deferred()
    fake.on('preview_vocab_card', (a: Record<string, unknown>) => (a.vocabId === 1 ? slow.promise : fast.promise))
    const pane = mountPane({ vocabId: 1, word: 'uno' })
    await settle()
    await pane.setProps({ vocabId: 2, word: 'dos' })
    fast.resolve(preview('dos'))
    await settle()
    slow.resolve(preview('uno'))
    await settle()
    const frame = document.querySelector('iframe')!
    expect(frame.getAttribute('srcdoc')).toContain('<h1>dos</h1>')
    expect(frame.getAttribute('title')).toBe('Card preview for dos')
  })

  it('shows the card only in a frame with every sandbox restriction, the back without its front', async () => {
    fake.on('preview_vocab_card', { ...preview('<img src=x onerror="parent.hacked=1">'), afmt: '{{FrontSide}}<hr id=answer><script>parent.hacked=1</script>{{Word}}' })
    mountPane({ vocabId: 1, word: 'x' })
    await settle()
    const frame = document.querySelector('iframe')!
    expect(frame.getAttribute('sandbox')).toBe('')
    const doc = frame.getAttribute('srcdoc')!
    expect(doc.match(/<h1>/g)).toHaveLength(1)
    expect(document.querySelectorAll('img, script').length).toBe(0)
  })

  it.each([
    { name: 'phrase of spaces', props: { mode: 'phrase', sourceText: '   ' }, shown: 'Select a phrase from the list to preview its card.', calls: 0 },
    { name: 'no word', props: { mode: 'vocab', vocabId: null }, shown: 'Select a word from the list to preview its card.', calls: 0 },
  ])('asks nothing without a subject: $name', async ({ props, shown, calls }) => {
    fake.on('preview_phrase_card', phrasePreview('p'))
    mountPane(props)
    await settle()
    expect(text()).toContain(shown)
    expect(fake.callsOf('preview_phrase_card').length + fake.callsOf('preview_vocab_card').length).toBe(calls)
  })

  it('shows a failure as an alert in place of the card', async () => {
    fake.fail('preview_vocab_card', 'word not found')
    mountPane({ vocabId: 4, word: 'x' })
    await settle()
    expect(document.querySelector('[role=alert]')!.textContent).toBe('word not found')
    expect(document.querySelector('iframe')).toBeNull()
  })
})

describe('Anki import dialog', () => {
  const frenchPreview = { totalNotes: 3, fieldNames: ['Front', 'Back'], samples: [['maison', 'house'], ['chat', 'cat'], ['x'.repeat(100), 'long']] }
  const mountImport = (onImported = vi.fn()) =>
    mount(ImportFromAnkiModal, { props: { defaultPair: { sourceLang: 'fr', targetLang: 'en' }, onImported, onClose: vi.fn() }, attachTo: document.body })
  const importButton = () => button(/^Import as /)
  const decksAsked = () => fake.callsOf('ankiconnect_preview_deck').map((c) => c.deckName)

  beforeEach(() => {
    fake.on('load_native_language', ' de ')
    fake.on('load_lemma_table', null)
    fake.on('has_lemma_table_loaded', true)
    fake.on('release_lemma_table', null)
    fake.on('list_anki_connect_decks', ['Spanish', 'Default', 'French', 'Empty'])
    fake.on('ankiconnect_preview_deck', (a: Record<string, unknown>) =>
      a.deckName === 'Empty' ? { totalNotes: 0, fieldNames: [], samples: [] } : a.deckName === 'French' ? frenchPreview : { totalNotes: 1, fieldNames: ['Word'], samples: [['uno']] },
    )
  })

  it('retries an unreachable Anki, previews the first deck and imports it with the counts reported', async () => {
    fake.fail('ankiconnect_ping', "Can't reach AnkiConnect. Make sure Anki is open and the AnkiConnect add-on is installed.")
    const onImported = vi.fn()
    mountImport(onImported)
    await settle()
    expect(text()).toContain("Can't reach Anki.")
    expect(fake.callsOf('list_anki_connect_decks')).toEqual([])
    fake.on('ankiconnect_ping', 6)
    button('Retry').click()
    await settle()
    expect(decksAsked()).toEqual(['Empty'])
    expect(document.querySelector('[data-testid=import-deck] .value')!.textContent).toBe('Empty')
    expect(text()).toContain('Deck is empty')
    expect(importButton().disabled).toBe(true)
    await choose('import-deck', 'French')
    const cells = [...document.querySelectorAll('[data-testid=import-samples] td')].map((c) => c.textContent)
    expect(cells[4]).toBe(`${'x'.repeat(79)}…`)
    expect(text()).toContain('Translating to 🇩🇪 German')
    ;[...document.querySelectorAll<HTMLButtonElement>('[data-testid=import-samples] th button')].find((b) => b.textContent === 'Back')!.click()
    await settle()
    expect(document.querySelector('td.word')!.textContent).toBe('house')
    fake.on('import_vocab_from_ankiconnect', { cardsRead: 3, uniqueLemmas: 1, targetStatus: 2, inserted: 0, upgraded: 0, alreadyAtTarget: 1, keptHigher: 0, ignoredPreserved: 0 })
    importButton().click()
    await settle()
    expect(fake.callsOf('import_vocab_from_ankiconnect')).toEqual([
      { host: 'http://127.0.0.1:8765', deckName: 'French', sourceLang: 'fr', targetLang: 'de', fieldName: 'Back', targetStatus: 2 },
    ])
    expect(onImported).toHaveBeenCalledOnce()
    const done = document.querySelector('[data-testid=import-done]')!.textContent!.replace(/\s+/g, ' ')
    expect(done).toContain('Import complete')
    expect(done).toContain('Imported 1 unique lemma from 3 cards.')
    expect(done).toContain('1 already Known')
  })

  it('fetches a preview only for a deck other than the one held', async () => {
    fake.on('ankiconnect_ping', 6)
    mountImport()
    await settle()
    await choose('import-deck', 'Empty')
    await choose('import-deck', 'French')
    await choose('import-deck', 'French')
    await choose('import-deck', 'Empty')
    expect(decksAsked()).toEqual(['Empty', 'French', 'Empty'])
  })

  it('warns without a lemma table but lets the import go on, and keeps a failed import in configure', async () => {
    fake.on('ankiconnect_ping', 6)
    fake.on('has_lemma_table_loaded', false)
    fake.fail('import_vocab_from_ankiconnect', 'Field "Front" not found')
    mountImport()
    await settle()
    await choose('import-deck', 'French')
    expect(document.querySelector('[data-testid=lemma-warning]')!.textContent).toContain('Lemmatization unavailable')
    expect(fake.callsOf('release_lemma_table')).toEqual([{ lang: 'fr' }])
    importButton().click()
    await settle()
    expect(document.querySelector('[data-testid=import-error]')!.textContent).toBe('Field "Front" not found')
    expect(importButton().disabled).toBe(false)
  })
})
