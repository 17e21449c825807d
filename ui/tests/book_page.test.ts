import { beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { computed, defineComponent, h, nextTick, reactive, ref } from 'vue'
import { fake, fakePrefsStore, settle } from './support/fake_native'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)

import BookBlockView from '@/components/book/BookBlockView.vue'
import { BOOK_LANG_KEY } from '@/components/book/book_keys'
import BookSidebar from '@/components/book/BookSidebar.vue'
import type { BookSidebarState } from '@/components/lesson/lesson_view'
import { useLessonPrefs } from '@/composables/useLessonPrefs'
import { searchStatus, type BlockBook } from '@/lib/book_pager'
import { initPrefs, resetPrefsForTests } from '@/services/prefs'
import { useUiStore } from '@/stores/ui'
import { useWordDisplayStore } from '@/stores/word_display'

const storeWith = fakePrefsStore

beforeEach(() => {
  setActivePinia(createPinia())
  fake.reset()
  resetPrefsForTests()
  storeWith([])
  document.body.innerHTML = ''
  document.documentElement.removeAttribute('data-word-style')
  document.documentElement.removeAttribute('data-furigana')
})

// jsdom lays nothing out: give the row beside the book's text the width of a desktop window.
const layoutWidth = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientWidth')!
beforeEach(() => {
  Object.defineProperty(HTMLElement.prototype, 'clientWidth', {
    configurable: true,
    get(this: HTMLElement) {
      return this.dataset.testid === 'row' ? 1280 : layoutWidth.get!.call(this)
    },
  })
  return () => Object.defineProperty(HTMLElement.prototype, 'clientWidth', layoutWidth)
})

describe('word styles on the root element', () => {
  it('are set from the stored preferences without any lesson page, and follow a change made on a lesson page', async () => {
    storeWith([
      ['lesson.wordHighlightStyle', 'underline'],
      ['lesson.furiganaMode', 'blue'],
    ])
    await initPrefs()
    useWordDisplayStore()
    const root = document.documentElement
    expect([root.getAttribute('data-word-style'), root.getAttribute('data-furigana')]).toEqual(['underline', 'off'])

    const prefs = useLessonPrefs()
    prefs.wordHighlightStyle.value = 'highlight'
    prefs.furiganaMode.value = 'always'
    await nextTick()
    expect([root.getAttribute('data-word-style'), root.getAttribute('data-furigana')]).toEqual(['highlight', 'always'])
  })
})

const block = (over: Partial<BlockBook>): BlockBook => ({
  id: 1,
  book_id: 'b1',
  chapter_idx: 0,
  idx: 4,
  kind: 'paragraph',
  text: null,
  translation: null,
  heading_level: null,
  image_path: null,
  ...over,
})

function mountBlock(b: BlockBook, mode: 'original' | 'translation' = 'original') {
  return mount(BookBlockView, {
    props: { block: b, sourceLang: 'de', targetLang: 'en', wordLookup: false, mode, plain: true },
    global: { provide: { [BOOK_LANG_KEY as symbol]: ref('de-AT') } },
  })
}

describe('a block of a book', () => {
  it.each([
    { name: 'alt text and caption', alt: 'Eine Mühle', caption: 'Die Mühle am Morgen', want: { alt: 'Eine Mühle', caption: 'Die Mühle am Morgen', hidden: null } },
    { name: 'a caption that repeats the alt text is read once', alt: 'Mühle', caption: 'Mühle', want: { alt: 'Mühle', caption: 'Mühle', hidden: 'true' } },
    { name: 'neither', alt: null, caption: null, want: { alt: '', caption: null, hidden: null } },
    { name: 'markup in a caption stays text', alt: null, caption: '<b>fett</b>', want: { alt: '', caption: '<b>fett</b>', hidden: null } },
  ])('image: $name', ({ alt, caption, want }) => {
    const wrapper = mountBlock(block({ kind: 'image', image_path: '/data/books/b1/images/a.png', image_alt: alt, image_caption: caption }), 'translation')
    const figure = wrapper.get('figure')
    expect(figure.attributes('lang')).toBe('de-AT')
    expect(figure.get('img').attributes('alt')).toBe(want.alt)
    const shown = figure.find('figcaption')
    expect(shown.exists() ? shown.text() : null).toBe(want.caption)
    expect(shown.exists() ? (shown.attributes('aria-hidden') ?? null) : null).toBe(want.hidden)
    expect(figure.find('b').exists()).toBe(false)
  })

  it.each([
    { mode: 'original' as const, text: 'Brot zuerst.', lang: 'de-AT' },
    { mode: 'translation' as const, text: 'Bread first.', lang: 'en' },
  ])('a quotation in the $mode display is a blockquote in the language it is written in', ({ mode, text, lang }) => {
    const wrapper = mountBlock(block({ kind: 'blockquote', text: 'Brot zuerst.', translation: 'Bread first.' }), mode)
    const quote = wrapper.get('blockquote')
    expect(quote.attributes('lang')).toBe(lang)
    expect(quote.text()).toContain(text)
  })
})

// The text's own reading above an inflected word (食べた: たべた, not the dictionary form's たべる,
// which would not fit the kana of the text); a lookup still orders entries by the dictionary form's.
describe('furigana of a Japanese block', () => {
  it('reads 食べた as written and looks it up by 食べる', async () => {
    fake.on('list_dictionaries_for_pair', [{ id: '1', name: 'JMdict', target_lang: 'en' }])
    fake.on('lookup_word', { entries: [] })
    fake.on('load_online_lookup', false)
    const tokens = [{ surface: '食べた', lemma: '食べる', reading: 'たべる', pos: '動詞', surfaceReading: 'たべた' }]
    const wrapper = mount(BookBlockView, {
      props: { block: block({ text: '食べた' }), sourceLang: 'ja', targetLang: 'en', wordLookup: true, mode: 'original', jaTokensForBlock: tokens },
      global: { provide: { [BOOK_LANG_KEY as symbol]: ref('ja') } },
    })
    const token = wrapper.get('.wl-token')
    expect(token.findAll('rt').map((r) => r.text())).toEqual(['た'])
    expect(token.text()).toBe('食たべた')
    await wrapper.get('.wl-token').trigger('click')
    await settle()
    expect(fake.callsOf('lookup_word').map((a) => [a.word, a.reading])).toEqual([['食べた', 'たべる']])
  })
})

describe('book search status', () => {
  it.each([
    { count: 1, want: '1 match' },
    { count: 100, want: '100 matches' },
    { count: 101, want: 'Over 100 matches; showing the first 100.' },
  ])('$count hits: $want', ({ count, want }) => {
    expect(searchStatus('mühle', 2, false, count)).toBe(want)
  })
})

// The sidebar as the book page fills it.
function mountBookSidebar(chapter: { translated: boolean; progress: number | null }) {
  const prefs = useLessonPrefs()
  prefs.wordLookup.value = true
  const Host = defineComponent({
    setup() {
      const state = reactive({
        prefs,
        sourceLang: 'de',
        nativeLanguage: 'en',
        hasTranslation: chapter.translated && chapter.progress === null,
        translationAvailable: chapter.translated,
        transcriptEmpty: false,
        translationInProgress: chapter.progress !== null,
        translationSection: computed(() => ({ title: 'Chapter translation', description: 'Translate “Die Mühle” to read bilingually.', buttonLabel: 'Translate this chapter', progress: chapter.progress })),
      }) as unknown as BookSidebarState
      // The panel measures the row it shares with the text; a window-wide row keeps it docked.
      return () => h('div', { 'data-testid': 'row' }, [h(BookSidebar, { state, bookId: 'b1' })])
    },
  })
  return { wrapper: mount(Host, { attachTo: document.body }), prefs }
}

const headings = (wrapper: ReturnType<typeof mount>) => wrapper.findAll('h3').map((x) => x.text())
const buttonNames = (wrapper: ReturnType<typeof mount>) => wrapper.findAll('button').map((b) => b.attributes('aria-label') ?? b.text())

describe('the sidebar of a book', () => {
  it('keeps its tools and not the dictionary while a word is selected, sized for book text', async () => {
    const { wrapper } = mountBookSidebar({ translated: false, progress: null })
    await settle()
    expect(wrapper.get('aside').attributes('style')).toContain('width: 300px')
    expect(wrapper.get('.side-title').text()).toBe('Tools')
    expect(headings(wrapper)).toEqual(['Reading', 'Vocabulary', 'Chapter translation', 'Output'])
    expect(wrapper.text()).not.toContain('Auto-scroll')
    expect(wrapper.text()).not.toContain('Speed')
    expect(wrapper.text()).toContain('19px')
    expect(wrapper.text()).toContain('every word you saved while reading this book')
    expect(wrapper.find('.grip').exists()).toBe(false)
    expect(wrapper.find('[data-testid=dock-slot]').exists()).toBe(false)
    expect(buttonNames(wrapper)).not.toContain('Export as SubRip subtitles')
    expect(wrapper.get('[data-testid=book-display]').findAll('button').map((b) => b.text())).toEqual(['🇩🇪 German'])

    await wrapper.findAll('button').find((b) => b.text() === 'Export vocabulary to Anki')!.trigger('click')
    expect(useUiStore().exportDialog?.scope).toEqual({ kind: 'book', bookId: 'b1' })
    await wrapper.findAll('button').find((b) => b.text() === 'Translate this chapter')!.trigger('click')
    expect(wrapper.findComponent(BookSidebar).emitted('openTranslateModal')).toHaveLength(1)
    wrapper.unmount()
  })

  it('offers the translated display once the chapter is translated, and shows a running job as progress', async () => {
    const { wrapper, prefs } = mountBookSidebar({ translated: true, progress: null })
    await settle()
    const display = wrapper.get('[data-testid=book-display]')
    await display.findAll('button')[1].trigger('click')
    expect(prefs.bookReadingMode.value).toBe('translation')
    expect(display.findAll('button').map((b) => b.attributes('aria-pressed'))).toEqual(['false', 'true'])
    expect(headings(wrapper)).not.toContain('Chapter translation')
    wrapper.unmount()

    const running = mountBookSidebar({ translated: false, progress: 40 }).wrapper
    await settle()
    expect(running.text()).toContain('Translating… 40%')
    expect(running.findAll('button').some((b) => b.text() === 'Translate this chapter')).toBe(false)
    running.unmount()
  })

  it('collapses to the book rail', async () => {
    const { wrapper, prefs } = mountBookSidebar({ translated: true, progress: null })
    prefs.sidebarCollapsed.value = true
    await settle()
    expect(wrapper.get('aside').attributes('aria-label')).toBe('Lesson tools (collapsed)')
    expect(buttonNames(wrapper)).toEqual([
      'Expand lesson tools',
      'Decrease text size',
      'Increase text size',
      'DE: read German only',
      'EN: read English only',
      'Word lookup',
      'Export vocabulary to Anki',
      'Copy full transcript',
    ])
    wrapper.unmount()
  })
})
