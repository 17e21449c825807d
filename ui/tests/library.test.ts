import { beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, type PropType } from 'vue'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { fake, settle } from './support/fake_native'
import { focusAfterAnswering } from './support/confirm_focus'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)

import {
  bookItem,
  filterLibraryItems,
  libraryItemQuery,
  librarySourceLanguages,
  lessonItem,
  libraryItems,
  noResultsText,
  restoredFilters,
  sortLibraryItems,
  DEFAULT_LIBRARY_FILTERS,
  type LibraryFilters,
  type LibraryItem,
} from '@/lib/library_items'
import { resetPrefsForTests, getPref } from '@/services/prefs'
import LibraryPage from '@/pages/LibraryPage.vue'
import LibraryLessonCard from '@/components/library/LibraryLessonCard.vue'

// The real grid renders rows only where the virtualiser measures room, and happy-dom has no
// layout: this one shows every card with its delete button (the grid has its end-to-end test).
const GridStub = defineComponent({
  props: { lessons: { type: Array as PropType<LibraryItem[]>, required: true } },
  emits: ['open', 'delete'],
  setup(props, { emit }) {
    return () =>
      h(
        'div',
        props.lessons.map((item) =>
          h('div', { key: item.id, 'data-testid': 'library-card', 'data-item-key': `${item.kind}-${item.id}` }, [h('button', item.title ?? ''), h('button', { 'aria-label': 'Delete lesson', onClick: (e: MouseEvent) => emit('delete', e, item.id) })]),
        ),
      )
  },
})

const DAY = 86_400
// 2026-03-10 09:00 UTC.
const NOW = Date.UTC(2026, 2, 10, 9) / 1000

const lesson = (id: string, fields: Partial<LibraryItem> = {}): LibraryItem => ({ ...lessonItem({ id, url: `https://v/${id}`, created_at: NOW - 100 }), ...fields })
const filters = (fields: Partial<LibraryFilters>): LibraryFilters => ({ ...DEFAULT_LIBRARY_FILTERS, ...fields })
const ids = (items: LibraryItem[]) => items.map((i) => i.id)

describe('filterLibraryItems', () => {
  const book = bookItem({ id: 'book', source_path: '/b.epub', title: 'Le Livre', author: 'Hugo', language: 'fr-FR', cover_path: '/covers/b.jpg', block_count: 12, created_at: NOW - 40 * DAY }, (p) => `asset:${p}`)
  const items = [
    lesson('yesterday10', { title: 'Morning News', created_at: NOW - 23 * DAY / 24, source_lang: 'en', segment_count: 3, translated_count: 3 }),
    lesson('lastweek', { title: 'Cats', uploader: 'The MORNING show', created_at: NOW - 6 * DAY, source_lang: 'de', segment_count: 3, translated_count: 0 }),
    lesson('old', { title: 'Old talk', created_at: NOW - 91 * DAY, source_lang: 'en', segment_count: 0, translated_count: 0 }),
    book,
  ]
  it.each([
    { name: 'search over title and uploader, any case', f: { search: '  morning ' }, want: ['yesterday10', 'lastweek'] },
    { name: 'language', f: { lang: 'fr' }, want: ['book'] },
    { name: 'today is the last 24 hours, not the day', f: { dateRange: 'today' }, want: ['yesterday10'] },
    { name: 'this week', f: { dateRange: 'week' }, want: ['yesterday10', 'lastweek'] },
    { name: 'last 3 months', f: { dateRange: '3months' }, want: ['yesterday10', 'lastweek', 'book'] },
    { name: 'older than 3 months', f: { dateRange: 'older' }, want: ['old'] },
    { name: 'ready needs translated lines', f: { status: 'ready' }, want: ['yesterday10'] },
    { name: 'a book with blocks is untranslated', f: { status: 'no_translation' }, want: ['lastweek', 'book'] },
  ] as { name: string; f: Partial<LibraryFilters>; want: string[] }[])('$name', ({ f, want }) => {
    expect(ids(filterLibraryItems(items, filters(f), NOW))).toEqual(want)
  })

  it('builds a book card from its row: author, cover address, primary language', () => {
    expect(book).toMatchObject({ kind: 'book', uploader: 'Hugo', thumbnail: 'asset:/covers/b.jpg', source_lang: 'fr', duration: null, translated_count: null })
    expect(bookItem({ id: 'b2', source_path: '/x', block_count: 0, created_at: 0, language: 'pt_BR' }, (p) => p)).toMatchObject({ thumbnail: null, source_lang: 'pt' })
  })

  it.each([
    { name: 'a thumbnail file by its asset address', thumbnail: '/cache/thumbnails/ab.jpg', want: 'asset:/cache/thumbnails/ab.jpg' },
    { name: 'a web address as it is', thumbnail: 'https://i.ytimg.com/vi/x/hq.jpg', want: 'https://i.ytimg.com/vi/x/hq.jpg' },
    { name: 'a data address as it is', thumbnail: 'data:image/jpeg;base64,AAAA', want: 'data:image/jpeg;base64,AAAA' },
    { name: 'no picture', thumbnail: null, want: null },
    { name: 'an empty picture', thumbnail: '', want: null },
  ])('shows $name on a lesson card', ({ thumbnail, want }) => {
    const [item] = libraryItems([{ id: 'l', url: 'u', created_at: 0, thumbnail }], [], (p) => `asset:${p}`)
    expect(item.thumbnail).toBe(want)
  })
})

describe('sortLibraryItems', () => {
  const items = [
    lesson('a', { title: 'écoute', duration: 30, created_at: 2 }),
    lesson('b', { title: 'Zebra', duration: null, created_at: 3 }),
    lesson('c', { title: 'apple', duration: 30, created_at: 1 }),
    lesson('d', { title: null, duration: 90, created_at: 3 }),
  ]
  it.each([
    { sort: 'recent', want: ['b', 'd', 'a', 'c'] },
    { sort: 'oldest', want: ['c', 'a', 'b', 'd'] },
    { sort: 'title', want: ['d', 'c', 'a', 'b'] },
    { sort: 'longest', want: ['d', 'a', 'c', 'b'] },
    { sort: 'shortest', want: ['b', 'a', 'c', 'd'] },
  ] as const)('$sort keeps ties in list order', ({ sort, want }) => {
    expect(ids(sortLibraryItems(items, sort))).toEqual(want)
    expect(ids(items)).toEqual(['a', 'b', 'c', 'd'])
  })
})

describe('library helpers', () => {
  it('offers languages by count, ties in order of first appearance, unknown codes as they are', () => {
    const items = [lesson('1', { source_lang: 'xx' }), lesson('2', { source_lang: 'de' }), lesson('3', { source_lang: 'de' }), lesson('4', { source_lang: 'en' }), lesson('5', { source_lang: null })]
    expect(librarySourceLanguages(items)).toEqual([
      { key: 'de', label: '🇩🇪 German', count: 2 },
      { key: 'xx', label: 'xx', count: 1 },
      { key: 'en', label: '🇬🇧 English', count: 1 },
    ])
  })

  it.each([
    { name: 'web address', url: 'https://www.youtube.com/watch?v=x', want: { videoId: 'l', targetLang: 'de' } },
    { name: 'local file', url: '/home/u/Music/a.mp3', want: { videoId: 'l', targetLang: 'de', localFilePath: '/home/u/Music/a.mp3' } },
  ])('opens a lesson from a $name', ({ url, want }) => {
    expect(libraryItemQuery(lesson('l', { url, target_lang: 'de' }))).toEqual(want)
  })

  it('restores stored filters without their search, and defaults for anything else', () => {
    expect(restoredFilters({ lang: 'de', search: 'old', sort: 'title' })).toEqual({ ...DEFAULT_LIBRARY_FILTERS, lang: 'de', sort: 'title' })
    expect(restoredFilters('nonsense')).toEqual(DEFAULT_LIBRARY_FILTERS)
    expect(restoredFilters(null)).toEqual(DEFAULT_LIBRARY_FILTERS)
  })

  it.each([
    { name: 'search and filters', q: 'cat', f: true, want: 'No lessons match "cat" with the current filters' },
    { name: 'search alone', q: 'cat', f: false, want: 'No results for "cat"' },
    { name: 'filters alone', q: '  ', f: true, want: 'No lessons match the current filters' },
    { name: 'a language alone', q: '', f: true, l: 'German', want: 'No lessons in German' },
    { name: 'search in a language', q: 'cat', f: true, l: 'German', want: 'No lessons in German match "cat"' },
  ])('no results text: $name', ({ q, f, l, want }) => {
    expect(noResultsText(q, f, l).title).toBe(want)
  })
})

describe('LibraryLessonCard', () => {
  const book = (title: string | null) => bookItem({ id: 'b', source_path: '/b.epub', title, author: null, cover_path: null, target_lang: null, language: 'de', created_at: NOW, block_count: 3 } as never, (p) => p)
  it.each([
    { name: 'book without a cover', item: book('Der Process'), picture: 'book-placeholder', label: 'Delete book “Der Process”' },
    { name: 'untitled book', item: book(null), picture: 'book-placeholder', label: 'Delete untitled book' },
    { name: 'video without a thumbnail', item: lesson('v', { title: 'Im Zug' }), picture: 'video-placeholder', label: 'Delete lesson “Im Zug”' },
    { name: 'audio lesson', item: lesson('a', { media_type: 'audio', title: null }), picture: 'audio-placeholder', label: 'Delete untitled lesson' },
  ])('$name', ({ item, picture, label }) => {
    const card = mount(LibraryLessonCard, { props: { lesson: item, deleting: false } })
    expect(card.find('[data-testid$=placeholder]').attributes('data-testid')).toBe(picture)
    expect(card.get('button.delete').attributes('aria-label')).toBe(label)
  })
})

describe('LibraryPage', () => {
  const lessonRow = (id: string, lang: string, title: string) => ({ id, url: `https://v/${id}`, title, source_lang: lang, created_at: NOW, media_type: 'video', segment_count: 1, translated_count: 0 })
  let lessons: ReturnType<typeof lessonRow>[]

  beforeEach(async () => {
    document.body.innerHTML = ''
    fake.reset()
    resetPrefsForTests()
    setActivePinia(createPinia())
    lessons = [lessonRow('de1', 'de', 'Deutsch'), lessonRow('en1', 'en', 'English one'), lessonRow('en2', 'en', 'English two')]
    fake.on('get_lessons', () => lessons)
    fake.on('get_books', [])
    fake.on('delete_lesson', (args: Record<string, unknown>) => {
      lessons = lessons.filter((l) => l.id !== args.id)
      return null
    })
    fake.on('plugin:store|load', 1)
    fake.on('plugin:store|load_entries', { rid: 1, entries: [['library.filters', { lang: 'de', search: 'kept?', sort: 'title' }]] })
    fake.on('plugin:store|set', null)
    fake.on('plugin:store|save', null)
    const { initPrefs } = await import('@/services/prefs')
    await initPrefs()
  })

  async function mountPage() {
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: { template: '<p/>' } }, { path: '/library', component: LibraryPage }, { path: '/lesson', component: { template: '<p/>' } }] })
    await router.push('/library')
    const wrapper = mount(LibraryPage, { global: { plugins: [router], stubs: { LibraryGrid: GridStub } }, attachTo: document.body })
    await settle()
    return { wrapper, router }
  }

  it('starts from the stored filters without search, and keeps the German filter when the last German lesson goes', async () => {
    const { wrapper } = await mountPage()
    expect((wrapper.get('input[type=search]').element as HTMLInputElement).value).toBe('')
    expect(wrapper.get('[data-testid=library-count]').text()).toBe('1 of 3 lessons')

    await wrapper.get('button[aria-label="Delete lesson"]').trigger('click')
    expect(document.body.textContent).toContain('Delete video?')
    document.querySelector('.modal')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }))
    await settle()
    expect(fake.callsOf('delete_lesson')).toEqual([{ id: 'de1' }])
    expect(document.body.textContent).not.toContain('Delete video?')
    // The card leaves at once; the learner's language stays chosen, shown as an empty list.
    expect(wrapper.findAll('[data-testid=library-card]').length).toBe(0)
    expect(wrapper.get('[data-testid=library-no-results]').text()).toContain('No lessons in German')
    expect(wrapper.get('[data-testid=library-lang]').text()).toContain('German')
    expect(getPref<{ lang: string }>('library.filters')?.lang).toBe('de')
    expect(fake.callsOf('plugin:store|set')).toEqual([])
    await wrapper.get('[data-testid=library-no-results] button').trigger('click')
    expect(wrapper.findAll('[data-testid=library-card]').length).toBe(2)
  })

  it.each([
    { name: 'an empty library', rows: () => [] },
    { name: 'a library that fails to load', rows: () => Promise.reject(new Error('database is locked')) },
  ])('keeps the chosen language in $name', async ({ rows }) => {
    fake.on('get_lessons', rows)
    const { wrapper } = await mountPage()
    expect(wrapper.text()).toContain('No lessons yet')
    expect(getPref<{ lang: string }>('library.filters')?.lang).toBe('de')
    expect(fake.callsOf('plugin:store|set')).toEqual([])
  })

  it('reloads both lists after a sync and keeps the old lists when a reload fails', async () => {
    const { wrapper } = await mountPage()
    lessons = [...lessons, lessonRow('de2', 'de', 'Neu')]
    fake.emit('sync-completed', null)
    await settle()
    expect(wrapper.text()).toContain('Neu')
    expect(fake.callsOf('get_books').length).toBe(2)
    fake.fail('get_lessons', 'database is locked')
    fake.emit('library-changed', null)
    await settle()
    expect(wrapper.findAll('[data-testid=library-card]').length).toBe(2)
  })

  // The delete button that opened the dialog goes with its card: the focus stays among the cards.
  it.each([
    { deleted: 'English one', answer: 'Delete', focused: 'English two' },
    { deleted: 'English two', answer: 'Delete', focused: 'English one' },
    { deleted: 'Deutsch', answer: 'Delete', focused: 'Search lessons', lang: 'de' },
    { deleted: 'English one', answer: 'Cancel', focused: 'Delete lesson' },
  ])('keeps the keyboard in place after deleting $deleted: $answer', async ({ deleted, answer, focused, lang = 'en' }) => {
    fake.on('plugin:store|load_entries', { rid: 1, entries: [['library.filters', { lang, sort: 'title' }]] })
    const { initPrefs } = await import('@/services/prefs')
    resetPrefsForTests()
    await initPrefs()
    // The app announces the change, and the page reads its lists again.
    fake.on('delete_lesson', (args: Record<string, unknown>) => {
      lessons = lessons.filter((l) => l.id !== args.id)
      fake.emit('library-changed', null)
      return null
    })
    const { wrapper } = await mountPage()
    const trigger = wrapper.findAll('[data-testid=library-card]').find((c) => c.text() === deleted)!.get('button[aria-label="Delete lesson"]').element as HTMLButtonElement
    expect(await focusAfterAnswering(trigger, answer)).toBe(focused)
  })
})
