import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { deferred, fake, settle, type Deferred } from './support/fake_native'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)
vi.mock('@/services/toast', () => ({ toast: Object.assign(vi.fn(), { success: vi.fn(), error: vi.fn(), info: vi.fn(), dismiss: vi.fn() }) }))
// The page's idle moment after its first paint comes when the test says so.
let idle: Deferred<void>
vi.mock('@/lib/after_paint', async (original) => ({
  ...(await original<typeof import('@/lib/after_paint')>()),
  afterPaintWhenIdle: () => idle.promise,
}))

import VideoLessonContent from '@/components/lesson/VideoLessonContent.vue'
import LessonPage from '@/pages/LessonPage.vue'
import { setUpFirstScreenType } from '@/components/lesson/first_screen_type'
import { FIRST_SCREEN_LINES, REST_PART_LINES, useLessonStore } from '@/stores/lesson'
import { initPrefs, resetPrefsForTests } from '@/services/prefs'

// A screen 600 px high of lines 100 px high.
const SCREEN = 600
const LINE = 100
const row = (i: number) => ({
  start: i * 3,
  end: i * 3 + 2,
  original: `Line ${i} goes here.`,
  translation: null,
  words: JSON.stringify([
    { word: 'Line', start: i * 3, end: i * 3 + 1 },
    { word: ` ${i} goes here.`, start: i * 3 + 1, end: i * 3 + 2 },
  ]),
  start_offset_ms: 0,
  end_offset_ms: 0,
})

// Reports each element observed once, as a browser does once the page is laid out, at the height
// the test gives it.
class LaidOutResizeObserver {
  private connected = true
  constructor(private readonly cb: (entries: unknown[]) => void) {}
  observe(target: HTMLElement) {
    queueMicrotask(() => this.connected && target.isConnected && this.cb([{ target, borderBoxSize: [{ blockSize: target.offsetHeight || target.clientHeight, inlineSize: target.clientWidth }] }]))
  }
  unobserve() {}
  disconnect() {
    this.connected = false
  }
}

let wrapper: VueWrapper | null = null
beforeEach(() => {
  vi.stubGlobal('ResizeObserver', LaidOutResizeObserver)
  setActivePinia(createPinia())
  fake.reset()
  resetPrefsForTests()
  idle = deferred<void>()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('dialogue-panel') ? SCREEN : 0
  })
  // A row wide enough for the text and the tools beside it.
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('reading-shell') ? 1000 : 0
  })
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('dialogue-slot') ? LINE : 0
  })
  for (const [cmd, answer] of Object.entries({
    load_native_language: 'de',
    get_vocab_for_lang_pair: [],
    get_lessons_vocab_coverage: [],
    check_dict_installed: true,
    list_dictionaries_for_pair: [],
    list_split_surface_forms: [],
    load_lemma_table: null,
    release_lemma_table: null,
    'plugin:store|load': 1,
    'plugin:store|load_entries': { rid: 1, entries: [] },
    'plugin:store|set': null,
    'plugin:store|save': null,
  }))
    fake.on(cmd, answer)
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

async function openLesson(lines: number, id = 'v1', lang = 'en', rows = Array.from({ length: lines }, (_, i) => row(i))) {
  fake.on('get_lesson', { id, url: '/home/u/Music/talk.webm', title: 'Talk', source_lang: lang, target_lang: null, media_type: 'audio' })
  fake.on('get_segments', (args: Record<string, unknown>) => {
    const from = Number(args.from ?? 0)
    return rows.slice(from, args.count === undefined ? undefined : from + Number(args.count))
  })
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: { template: '<p/>' } }] })
  wrapper = mount(VideoLessonContent, { props: { videoId: id, targetLang: '', localFilePath: '' }, global: { plugins: [router] }, attachTo: document.body })
  await settle()
  return wrapper
}

const shownLines = (w: VueWrapper) => w.findAll('[data-testid="dialogue-line"] .line-text').map((p) => p.text())

describe('the first screen of a lesson', () => {
  it('shows the lines of the screen first; the player, the tools and the lines beyond the screen follow once the page is idle', async () => {
    const w = await openLesson(40)
    const first = shownLines(w)
    expect(first.length).toBeGreaterThanOrEqual(SCREEN / LINE)
    expect(first.length).toBeLessThan(SCREEN / LINE + 5)
    expect(first[0]).toBe('Line 0 goes here.')
    expect(w.find('[data-testid="lesson-media"]').exists()).toBe(false)
    // The tools' column already takes its width beside the lines, without its sections.
    const tools = w.get('aside.lesson-sidebar')
    const width = tools.attributes('style')
    expect(width).toBe('width: 300px;')
    expect(tools.find('[data-tip="output"]').exists()).toBe(false)

    idle.resolve()
    await settle()
    const after = shownLines(w)
    expect(after.slice(0, first.length)).toEqual(first)
    expect(after.length).toBeGreaterThanOrEqual(SCREEN / LINE + 10)
    expect(w.find('[data-testid="lesson-media"]').exists()).toBe(true)
    expect(tools.find('[data-tip="output"]').exists()).toBe(true)
    expect(tools.attributes('style')).toBe(width)
    // Opening a lesson writes no preference: those not stored keep their defaults unwritten.
    expect(fake.callsOf('plugin:store|set')).toEqual([])
  })

  it("asks once for the word states and the dictionaries of the lesson's own pair, not those of the lesson read before", async () => {
    await openLesson(3, 'v1', 'en')
    idle.resolve()
    await settle()
    wrapper?.unmount()
    wrapper = null
    const pairs = (cmd: string) => fake.callsOf(cmd).map((a) => `${a.sourceLang}>${a.targetLang}`)
    const before = { vocab: pairs('get_vocab_for_lang_pair').length, dict: pairs('check_dict_installed').length }

    idle = deferred<void>()
    await openLesson(3, 'v2', 'fr')
    expect(pairs('get_vocab_for_lang_pair').slice(before.vocab)).toEqual(['fr>de'])
    expect(pairs('check_dict_installed').slice(before.dict)).toEqual(['fr>de'])
  })

  // Cutting the whole text into its words and lemmatising them takes long in a long lesson: done
  // for the first screen and once for the whole lesson, never again at each part of the rest.
  it("looks up the lemmas of the first screen's words, then once those of the whole lesson", async () => {
    fake.on('batch_lemmatize_words', {})
    const lines = FIRST_SCREEN_LINES + 2 * REST_PART_LINES + 5
    const rows = Array.from({ length: lines }, (_, i) => (i === lines - 1 ? { ...row(i), original: 'Farewell at the end.' } : row(i)))
    await openLesson(lines, 'v1', 'en', rows)
    idle.resolve()
    await vi.waitFor(() => expect(useLessonStore().complete).toBe(true))
    await vi.waitFor(() => expect(fake.callsOf('batch_lemmatize_words').at(-1)?.words).toContain('Farewell'))
    await settle()
    const asked = fake.callsOf('batch_lemmatize_words').map((a) => a.words as string[])
    expect(asked).toHaveLength(2)
    expect(asked[0]).not.toContain('Farewell')
  })

  it('plays a line clicked, from just before its start, once the player is in place', async () => {
    const w = await openLesson(3)
    idle.resolve()
    await settle()
    const media = w.find<HTMLMediaElement>('[data-testid="lesson-media"]').element
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue()
    await w.findAll('[data-testid="dialogue-line"]')[1].find('button.play').trigger('click')
    expect(play).toHaveBeenCalled()
    expect(media.currentTime).toBeGreaterThan(2)
    expect(media.currentTime).toBeLessThanOrEqual(3)
  })

  // The address of another lesson typed in, or Back from one lesson to the one before: the page
  // of the lesson left goes after the next one has begun to open.
  it('shows the next lesson when the address goes from one lesson straight to another', async () => {
    const lessons: Record<string, string> = { v1: 'First talk line.', v2: 'Second talk line.' }
    fake.on('get_lesson', (args: Record<string, unknown>) => ({ id: args.id, url: `/home/u/Music/${args.id}.webm`, title: String(args.id), source_lang: 'en', target_lang: null, media_type: 'audio' }))
    fake.on('get_segments', (args: Record<string, unknown>) => [{ ...row(0), original: lessons[String(args.videoId)], words: null }])
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: { template: '<p/>' } }, { path: '/lesson', component: LessonPage }] })
    await router.push('/lesson?videoId=v1')
    wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [router] }, attachTo: document.body })
    await settle()
    expect(shownLines(wrapper)).toEqual([lessons.v1])
    for (const [to, id] of [[() => router.push('/lesson?videoId=v2'), 'v2'], [() => router.back(), 'v1']] as const) {
      await to()
      await vi.waitFor(() => expect(router.currentRoute.value.query.videoId).toBe(id))
      await settle()
      expect(shownLines(wrapper)).toEqual([lessons[id]])
    }
  })
})

describe('the type of the first screen, set up ahead', () => {
  // Laid out once out of sight: the lines' size follows the learner's reading size, and nothing
  // of it stays in the page.
  it.each([
    { name: 'stored reading size', stored: 4, lineSize: '28px' },
    { name: 'no reading size stored', stored: undefined, lineSize: '22px' },
    { name: 'an unreadable reading size', stored: 2.5, lineSize: '22px' },
  ])('$name', async ({ stored, lineSize }) => {
    fake.on('plugin:store|load_entries', { rid: 1, entries: stored === undefined ? [] : [['lesson.readingFontStep', stored]] })
    await initPrefs()
    const before = document.body.childElementCount
    setUpFirstScreenType()
    const sample = document.body.lastElementChild as HTMLElement
    expect(sample.getAttribute('aria-hidden')).toBe('true')
    expect(sample.style.visibility).toBe('hidden')
    expect((sample.firstElementChild as HTMLElement).style.fontSize).toBe(lineSize)
    await vi.waitFor(() => expect(document.body.childElementCount).toBe(before))
  })
})
