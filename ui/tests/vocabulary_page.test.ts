import { beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, type PropType } from 'vue'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { toast } from '@/services/toast'
import { deferred, fake, settle } from './support/fake_native'
import { focusAfterAnswering } from './support/confirm_focus'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)
vi.mock('@/services/toast', () => ({ toast: { success: vi.fn(), error: vi.fn() } }))

import { exampleSourceLabel, exportPair, moveCount, parseDefinitionEntries, vocabPageArgs, DEFAULT_VOCAB_FILTERS, type VocabFilters, type VocabRow } from '@/lib/vocab_review'
import VocabularyPage from '@/pages/VocabularyPage.vue'
import { resetOtherTabsForTests } from '@/services/other_tabs'

describe('vocabulary helpers', () => {
  it.each([
    { name: 'defaults', f: {}, want: { sourceLang: null, statusFilter: null, search: null, sourceKind: null, sourceId: null, sortBy: 'updated_at', sortDir: 'desc' } },
    { name: 'search as typed, literal wildcards', f: { search: ' 50%_ ' }, want: { search: ' 50%_ ' } },
    { name: 'ignored words by language and A-Z', f: { lang: 'de', status: 'ignored', sort: 'word' }, want: { sourceLang: 'de', statusFilter: 3, sortBy: 'word', sortDir: 'asc' } },
    { name: 'a source whose id holds a colon', f: { source: 'lesson:ab:cd' }, want: { sourceKind: 'lesson', sourceId: 'ab:cd' } },
  ] as { name: string; f: Partial<VocabFilters>; want: Record<string, unknown> }[])('filter arguments: $name', ({ f, want }) => {
    expect(vocabPageArgs({ ...DEFAULT_VOCAB_FILTERS, ...f })).toMatchObject({ ...want, targetLang: null, limit: 5000, offset: 0 })
  })

  it('exports a chosen language to its first target language only', () => {
    const pairs = [
      { sourceLang: 'fr', targetLang: 'en' },
      { sourceLang: 'de', targetLang: 'ru' },
      { sourceLang: 'de', targetLang: 'en' },
    ]
    expect(exportPair('de', pairs)).toEqual({ sourceLang: 'de', targetLang: 'en' })
    expect(exportPair('all', pairs)).toBeNull()
  })

  it.each([
    { name: 'glosses, one line per sense', def: JSON.stringify([{ dict: 'D', lemma: 'be', ipa: 'biː', pos: 'verb', senses: [{ glosses: ['exist', ' '] }, { glosses: [] }, { glosses: ['occur', 'happen'] }] }]), want: [{ dict: 'D', lemma: 'be', ipa: 'biː', pos: 'verb', lines: ['exist', 'occur, happen'] }] },
    { name: 'senses as text, source glosses only', def: JSON.stringify([{ lemma: 'x', senses: JSON.stringify([{ source_gloss: ' ein Ding ' }, { source_gloss: '' }]) }]), want: [{ lemma: 'x', ipa: null, pos: '', lines: ['ein Ding'] }] },
    { name: 'not a list', def: '{"lemma":"x"}', want: [] },
    { name: 'broken inner senses', def: JSON.stringify([{ lemma: 'x', senses: '[oops' }]), want: [] },
    { name: 'empty text', def: '', want: [] },
  ])('saved definitions: $name', ({ def, want }) => {
    expect(parseDefinitionEntries(def)).toEqual(want)
  })

  it.each([
    { ex: { source_kind: 'book', chapter_idx: 1, segment_idx: 7 }, names: { title: 'Der Process', chapterTitle: 'Kapitel 1' }, want: 'Book “Der Process” · Kapitel 1' },
    { ex: { source_kind: 'book', chapter_idx: 2, segment_idx: 7 }, names: {}, want: 'Book · chapter 3' },
    { ex: { source_kind: 'lesson', chapter_idx: null, segment_idx: 0 }, names: { title: 'Im Zug' }, want: 'Lesson “Im Zug” · segment 1' },
    { ex: { source_kind: 'book', chapter_idx: null, segment_idx: null }, names: {}, want: 'Book' },
  ])('example label $want', ({ ex, names, want }) => {
    expect(exampleSourceLabel({ sentence: '', sentence_translation: null, source_id: 'x', ...ex }, names)).toBe(want)
  })

  it('moves counts between statuses and keeps total as learning plus known', () => {
    expect(moveCount({ total: 5, learning: 3, known: 2, ignored: 4 }, 1, 3)).toEqual({ total: 4, learning: 2, known: 2, ignored: 5 })
    expect(moveCount({ total: 5, learning: 3, known: 2, ignored: 4 }, 2, 0)).toEqual({ total: 4, learning: 3, known: 1, ignored: 4 })
  })
})

// The real list renders rows only where the virtualiser measures room; happy-dom has no layout.
const ListStub = defineComponent({
  props: { words: { type: Array as PropType<VocabRow[]>, required: true } },
  emits: ['select'],
  setup(props, { emit }) {
    return () => h('div', { 'data-testid': 'vocab-list', tabindex: -1 }, props.words.map((w) => h('button', { 'data-testid': 'vocab-row', 'data-word-id': w.id, onClick: () => emit('select', w.id) }, w.word)))
  },
})

const row = (id: number, word: string, status: number, definition: string | null = '[]'): VocabRow => ({ id, word, sourceLang: 'de', targetLang: 'en', status, definition, phonetic: null, lessonId: null, createdAt: 0, updatedAt: 0 })

describe('VocabularyPage', () => {
  let rows: VocabRow[]
  beforeEach(() => {
    document.body.innerHTML = ''
    fake.reset()
    resetOtherTabsForTests()
    vi.mocked(toast.success).mockClear()
    setActivePinia(createPinia())
    rows = [row(1, 'Haus', 1), row(2, 'Baum', 2), row(3, 'gehen', 1, null)]
    fake.on('get_vocab_lang_pairs', [{ sourceLang: 'de', targetLang: 'en' }])
    fake.on('list_vocab_sources', [])
    // The page lists rows without definitions and reads one row's definition when it opens.
    fake.on('get_vocab_page', () => rows.map((r) => ({ ...r, definition: null })))
    fake.on('get_vocab_definition', ({ vocabId }: Record<string, unknown>) => rows.find((r) => r.id === vocabId)?.definition ?? null)
    fake.on('get_vocab_stats', [{ status: 1, count: 2 }, { status: 2, count: 1 }, { status: 3, count: 4 }])
    fake.on('load_lemma_table', null)
    fake.on('release_lemma_table', null)
    fake.on('get_vocab_examples', [])
    fake.on('list_surface_forms_for_vocab', [])
    fake.on('get_vocab_split_origin', null)
    fake.on('backfill_inflections_for_vocab', 0)
    fake.on('update_vocab_status', null)
    fake.on('lookup_word', { entries: [] })
  })

  async function mountPage() {
    const wrapper = mount(VocabularyPage, { global: { stubs: { VocabList: ListStub } }, attachTo: document.body })
    await settle()
    return wrapper
  }
  const countsText = (w: Awaited<ReturnType<typeof mountPage>>) => w.get('[data-testid=vocab-counts]').findAll('span').map((s) => s.text()).join(' ')
  const buttonNamed = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label)!

  it('opens on the only language and moves the counts on a status change', async () => {
    const wrapper = await mountPage()
    expect(fake.callsOf('get_vocab_page').at(-1)).toMatchObject({ sourceLang: 'de' })
    expect(countsText(wrapper)).toBe('3 words in study 2 learning 1 known 4 ignored')
    await wrapper.findAll('[data-testid=vocab-row]')[0].trigger('click')
    await settle()
    buttonNamed('Known').click()
    await settle()
    expect(fake.callsOf('update_vocab_status')).toEqual([{ word: 'Haus', sourceLang: 'de', targetLang: 'en', status: 2 }])
    expect(countsText(wrapper)).toBe('3 words in study 1 learning 2 known 4 ignored')
    // The same status again is sent but moves nothing.
    buttonNamed('Known').click()
    await settle()
    expect(countsText(wrapper)).toBe('3 words in study 1 learning 2 known 4 ignored')
  })

  it('shows a word marked in another tab, reading the list once for a run of marks', async () => {
    const wrapper = await mountPage()
    const reads = fake.callsOf('get_vocab_page').length
    rows = [row(1, 'Haus', 2), row(2, 'Baum', 2), row(3, 'gehen', 2, null), row(4, 'Tisch', 1)]
    fake.on('get_vocab_stats', [{ status: 1, count: 1 }, { status: 2, count: 3 }, { status: 3, count: 4 }])
    for (const word of ['haus', 'gehen', 'tisch']) fake.emit('page-news', { kind: 'word', sourceLang: 'de', targetLang: 'en', word, status: 2 })
    // News that is no word reads nothing.
    fake.emit('page-news', { kind: 'pref', key: 'theme', json: '"dark"' })
    await vi.waitFor(() => expect(fake.callsOf('get_vocab_page')).toHaveLength(reads + 1))
    await settle()
    expect(wrapper.findAll('[data-testid=vocab-row]').map((r) => r.text())).toEqual(['Haus', 'Baum', 'gehen', 'Tisch'])
    expect(countsText(wrapper)).toBe('4 words in study 1 learning 3 known 4 ignored')
    await new Promise((resolve) => setTimeout(resolve, 300))
    expect(fake.callsOf('get_vocab_page')).toHaveLength(reads + 1)
    wrapper.unmount()
  })

  it('counts one word in study as one word', async () => {
    fake.on('get_vocab_stats', [{ status: 1, count: 1 }])
    const wrapper = await mountPage()
    expect(countsText(wrapper)).toBe('1 word in study 1 learning 0 known')
  })

  it('opens afresh on every visit, and a closed page reads nothing more', async () => {
    fake.on('get_vocab_lang_pairs', [
      { sourceLang: 'de', targetLang: 'en' },
      { sourceLang: 'fr', targetLang: 'en' },
    ])
    const first = await mountPage()
    first.findComponent({ name: 'SearchInput' }).vm.$emit('update:modelValue', 'Ha')
    await first.findAll('[data-testid=vocab-row]')[0].trigger('click')
    await settle()
    expect(fake.callsOf('get_vocab_page').at(-1)).toMatchObject({ search: 'Ha' })
    first.unmount()
    const readsWhenClosed = fake.callsOf('get_vocab_page').length
    await settle()
    expect(fake.callsOf('get_vocab_page')).toHaveLength(readsWhenClosed)

    const second = await mountPage()
    expect(fake.callsOf('get_vocab_page').at(-1)).toMatchObject({ search: null, sourceLang: null })
    expect(second.find('[data-testid=vocab-detail]').exists()).toBe(false)
  })

  it("names an example's source by its book's and chapter's titles", async () => {
    fake.on('list_vocab_sources', [{ kind: 'book', id: 'b1', title: 'Der Process' }])
    fake.on('get_book_chapters', [
      { idx: 0, title: 'Chapter 1', start_block_idx: 0, block_count: 1, translated_at: null },
      { idx: 1, title: 'Kapitel 1', start_block_idx: 1, block_count: 9, translated_at: null },
    ])
    fake.on('get_vocab_examples', [{ sentence: 'Jemand musste Josef K. verleumdet haben.', sentence_translation: null, source_kind: 'book', source_id: 'b1', chapter_idx: 1, segment_idx: null }])
    const wrapper = await mountPage()
    await wrapper.findAll('[data-testid=vocab-row]')[0].trigger('click')
    await settle()
    expect(wrapper.get('[data-testid=vocab-examples] .source').text()).toBe('Book “Der Process” · Kapitel 1')
  })

  it('looks a word without a saved definition up once per visit, even when nothing was found', async () => {
    const wrapper = await mountPage()
    const select = async (i: number) => {
      await wrapper.findAll('[data-testid=vocab-row]')[i].trigger('click')
      await settle()
    }
    await select(2)
    await select(0)
    await select(2)
    expect(fake.callsOf('lookup_word')).toEqual([{ word: 'gehen', sourceLang: 'de', targetLang: 'en' }])
    expect(wrapper.text()).toContain('No dictionary definition saved.')
    expect(fake.callsOf('get_vocab_page').every((a) => a.withDefinitions === false)).toBe(true)
    expect(fake.callsOf('get_vocab_definition')).toEqual([{ vocabId: 3 }, { vocabId: 1 }])
  })

  it('shows the saved definition read for the opened row and never looks it up', async () => {
    rows[0].definition = JSON.stringify([{ lemma: 'Haus', senses: [{ glosses: ['house'] }] }])
    const answer = deferred<string | null>()
    fake.on('get_vocab_definition', () => answer.promise)
    const wrapper = await mountPage()
    await wrapper.findAll('[data-testid=vocab-row]')[0].trigger('click')
    await settle()
    // Not read yet: neither "nothing saved" nor a lookup.
    expect(wrapper.get('[data-testid=vocab-definitions]').text()).toBe('')
    expect(fake.callsOf('lookup_word')).toEqual([])
    answer.resolve(rows[0].definition!)
    await settle()
    expect(wrapper.get('[data-testid=vocab-definitions]').text()).toContain('house')
    expect(fake.callsOf('lookup_word')).toEqual([])
  })

  it('deletes all only after the shown word is typed exactly, with the filters as they are', async () => {
    fake.on('count_vocab_filtered', 3)
    fake.on('delete_vocab_filtered', 3)
    const wrapper = await mountPage()
    await wrapper.get('input[type=search]').setValue('%')
    await settle()
    buttonNamed('Delete all').click()
    await settle()
    const word = document.querySelector('[data-testid=bulk-delete] code')!.textContent!
    const field = document.querySelector<HTMLInputElement>('input[aria-label^="Type "]')!
    const confirm = () => [...document.querySelectorAll('[data-testid=bulk-delete] button')].find((b) => b.textContent?.trim() === 'Delete all') as HTMLButtonElement
    expect(document.querySelector('[data-testid=bulk-count]')!.textContent).toBe('3 words')
    for (const attempt of [word.toUpperCase(), `${word} `]) {
      field.value = attempt
      field.dispatchEvent(new Event('input'))
      await settle()
      expect(confirm().disabled).toBe(true)
    }
    field.value = word
    field.dispatchEvent(new Event('input'))
    await settle()
    confirm().click()
    await settle()
    expect(fake.callsOf('delete_vocab_filtered')).toEqual([{ sourceLang: 'de', targetLang: null, statusFilter: null, search: '%', sourceKind: null, sourceId: null }])
    expect(toast.success).toHaveBeenCalledWith('Deleted 3 words.', { duration: 4000 })
    expect(document.querySelector('[data-testid=bulk-delete]')).toBeNull()
    expect((wrapper.get('input[type=search]').element as HTMLInputElement).value).toBe('')
  })

  // The Delete button that opened the dialog goes with its word: the focus stays in the list.
  it.each([
    { words: 3, deleted: 'Baum', answer: 'Delete', focused: 'gehen' },
    { words: 3, deleted: 'gehen', answer: 'Delete', focused: 'Baum' },
    { words: 1, deleted: 'Haus', answer: 'Delete', focused: 'Search vocabulary' },
    { words: 3, deleted: 'Baum', answer: 'Cancel', focused: 'Delete' },
  ])('keeps the keyboard in place after deleting $deleted of $words words: $answer', async ({ words, deleted, answer, focused }) => {
    rows = rows.slice(0, words)
    fake.on('delete_vocab_word', null)
    const wrapper = await mountPage()
    await wrapper.findAll('[data-testid=vocab-row]').find((r) => r.text() === deleted)!.trigger('click')
    await settle()
    const trigger = buttonNamed('Delete')
    expect(await focusAfterAnswering(trigger, answer)).toBe(focused)
  })
})
