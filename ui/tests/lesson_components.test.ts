import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { mount } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref } from 'vue'
import { fake, settle } from './support/fake_native'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)

import DialoguePanel from '@/components/lesson/DialoguePanel.vue'
import FlowingBlock from '@/components/lesson/FlowingBlock.vue'
import FlowingGroup from '@/components/lesson/FlowingGroup.vue'
import LiveVisualizer from '@/components/lesson/LiveVisualizer.vue'
import SegmentSource from '@/components/lesson/SegmentSource.vue'
import SegmentTokens from '@/components/lesson/SegmentTokens.vue'
import DictionaryContent from '@/components/dictionary/DictionaryContent.vue'
import { useRowMeasure } from '@/composables/useRowMeasure'
import { MINE_BUTTONS_KEY, MINE_SEGMENT_KEY } from '@/components/lesson/lesson_keys'
import { useDictionaryStore } from '@/stores/dictionary'
import { useSentenceMiningStore } from '@/stores/sentence_mining'
import { useVocabularyStore } from '@/stores/vocabulary'
import type { LessonSegment } from '@/lib/lesson_segments'
import { keptSlices } from '@/lib/kept_slices'

beforeEach(() => {
  setActivePinia(createPinia())
  fake.reset()
  for (const cmd of ['upsert_vocab_word', 'update_vocab_status', 'delete_vocab_word', 'load_lemma_table', 'release_lemma_table']) fake.on(cmd, null)
  fake.on('fetch_dict_catalog', [])
  document.documentElement.removeAttribute('data-furigana')
})

const japanese: LessonSegment = {
  text: '猫が食べ物を見る',
  start: 0,
  end: 3,
  speech_start: 0,
  startOffsetMs: 0,
  endOffsetMs: 0,
  words: [
    { word: '猫', start: 0, end: 0.5, reading: 'ねこ' },
    { word: 'が', start: 0.5, end: 0.7 },
    { word: '食べ物', start: 0.7, end: 1.6, reading: 'たべもの' },
    { word: 'を', start: 1.6, end: 1.8 },
    { word: '見る', start: 1.8, end: 2.5, reading: 'みる' },
  ],
}

function mountSegment(mined: number[] = [], props: Record<string, unknown> = {}) {
  return mount(SegmentSource, {
    props: { seg: japanese, index: 0, activeIndex: -1, activeWordIndex: -1, isPlaying: false, wordLookup: true, sourceLang: 'ja', targetLang: 'en', translation: '', videoId: 'v1', ...props },
    global: { provide: { [MINE_BUTTONS_KEY as symbol]: ref(true), [MINE_SEGMENT_KEY as symbol]: (i: number) => mined.push(i) } },
  })
}

describe('a Japanese segment', () => {
  it('shows furigana over the kanji only and a Mine button for its one new word', async () => {
    fake.on('get_vocab_for_lang_pair', [{ word: '猫', status: 2 }, { word: '見る', status: 2 }])
    fake.on('list_split_surface_forms', [])
    await useVocabularyStore().loadForLangPair('ja', 'en')
    const mining = useSentenceMiningStore()
    const pos = (surface: string, p: string) => ({ surface, lemma: surface, pos: p })
    fake.on('batch_tokenize_japanese', [[pos('猫', '名詞'), pos('が', '助詞'), pos('食べ物', '名詞'), pos('を', '助詞'), pos('見る', '動詞')]])
    await mining.feed([japanese.text])
    const mined: number[] = []
    const wrapper = mountSegment(mined)
    expect(wrapper.findAll('rt').map((r) => r.text())).toEqual(['ねこ', 'た', 'もの', 'み'])
    expect(wrapper.find('ruby').text()).toBe('猫ねこ')
    const mine = wrapper.get('button.mine-btn')
    expect(mine.text()).toBe('Mine i+1')
    await mine.trigger('click')
    expect(mined).toEqual([0])
    // Marking the new word removes the button at once.
    await useVocabularyStore().upsertWord('食べ物', 1)
    await settle()
    expect(wrapper.find('button.mine-btn').exists()).toBe(false)
  })

  it('shows no Mine button for a lesson that is not tokenised, and marks unknown and learning tokens', async () => {
    fake.on('get_vocab_for_lang_pair', [{ word: '猫', status: 1 }, { word: '見る', status: 2 }])
    fake.on('list_split_surface_forms', [])
    await useVocabularyStore().loadForLangPair('ja', 'en')
    const wrapper = mountSegment()
    expect(wrapper.find('button.mine-btn').exists()).toBe(false)
    // 猫 learning, が を 食べ物 unknown, 見る known (no marker).
    expect(wrapper.findAll('.wl-token').map((t) => t.attributes('data-vocab-status') ?? '-')).toEqual(['1', '0', '0', '0', '-'])
  })

  it('selects a clicked word with its reading and segment context', async () => {
    fake.on('list_dictionaries_for_pair', [])
    fake.on('load_online_lookup', false)
    const wrapper = mountSegment()
    await wrapper.findAll('.wl-token')[2].trigger('click')
    const dictionary = useDictionaryStore()
    expect([dictionary.selectedWord, dictionary.selectedContext?.segmentIdx, dictionary.selectedContext?.containerText]).toEqual(['食べ物', 0, japanese.text])
    await settle()
    expect(wrapper.findAll('.wl-token')[2].classes()).toContain('pinned')
  })
})

describe('the dictionary panel', () => {
  const hostile = '<img src=x onerror="window.__pwned=1">'

  it('shows outside glosses, examples and related words as text', async () => {
    fake.on('load_online_lookup', false)
    fake.on('list_dictionaries_for_pair', [{ id: '1', name: 'Hostile' }])
    fake.on('lookup_word', {
      entries: [{ lemma: 'bad', ipa: '<b>x</b>', pos: 'noun', senses: JSON.stringify([{ glosses: [hostile], examples: [{ text: '<script>alert(1)</script>' }] }]), related: JSON.stringify([hostile]), etymology: null }],
    })
    await useDictionaryStore().selectWord('bad', 'en', 'de')
    const wrapper = mount(DictionaryContent, { props: { lessonId: 'v1' }, attachTo: document.body })
    await settle()
    expect(wrapper.find('img').exists()).toBe(false)
    expect(wrapper.find('script').exists()).toBe(false)
    expect(wrapper.find('b').exists()).toBe(false)
    expect(wrapper.get('[data-testid=sense]').text()).toContain(hostile)
    expect((window as unknown as { __pwned?: number }).__pwned).toBeUndefined()
    wrapper.unmount()
  })

  it('refreshes a tracked word with the multi-dictionary snapshot and its names, once per selection', async () => {
    fake.on('get_vocab_for_lang_pair', [{ word: 'haus', status: 1 }])
    fake.on('list_split_surface_forms', [])
    await useVocabularyStore().loadForLangPair('de', 'en')
    fake.on('load_online_lookup', true)
    fake.on('online_lookup_word', { entries: [{ lemma: 'Haus (online)', ipa: null, pos: '', senses: '[]' }] })
    fake.on('list_dictionaries_for_pair', [
      { id: '1', name: 'Alpha' },
      { id: '2', name: 'Beta' },
    ])
    fake.on('lookup_word', (a: Record<string, unknown>) => ({ entries: [{ lemma: `Haus${a.dictId}`, ipa: 'haʊs', pos: 'noun', senses: '[]' }] }))
    const wrapper = mount(DictionaryContent, { props: { lessonId: 'v1' } })
    const dictionary = useDictionaryStore()
    await dictionary.selectWord('Haus', 'de', 'en')
    await settle()
    dictionary.setActiveSource('online')
    await settle()
    const sent = fake.callsOf('upsert_vocab_word')
    expect(sent).toHaveLength(1)
    expect(JSON.parse(sent[0].definition as string).map((e: { dict?: string; lemma: string }) => [e.dict, e.lemma])).toEqual([
      ['Alpha', 'Haus1'],
      ['Beta', 'Haus2'],
    ])
    expect(wrapper.findAll('[role=tab]').map((t) => t.text())).toEqual(['📖 Alpha', '📖 Beta', '🌐 Google'])
  })
})

describe('the lines of a lesson', () => {
  const line = (i: number): LessonSegment => ({ text: `word${i} here`, start: i * 2, end: i * 2 + 1.5, speech_start: i * 2, startOffsetMs: 0, endOffsetMs: 0, words: [] })
  const view = { activeIndex: -1, activeWordIndex: -1, isPlaying: false, wordLookup: true, sourceLang: 'en', targetLang: 'de', videoId: 'v1' }

  // The rest of a long lesson comes part by part: the lines on screen must not be drawn again for
  // each part, or every part holds the page (and a click on a word) for as long as they take.
  it('keeps the lines on screen as drawn when more lines come after them', async () => {
    const first = Array.from({ length: 20 }, (_, i) => line(i))
    const wrapper = mount(DialoguePanel, {
      props: { transcription: first, translations: first.map((_, i) => `line ${i}`), view, peekedActive: false, subtitleMode: 'both', editMode: false, translationInProgress: false },
    })
    await settle()
    const contexts = () => wrapper.findAllComponents(SegmentTokens).map((t) => t.props('sourceContext'))
    const before = contexts()
    expect(before.length).toBeGreaterThan(0)
    expect(before[1]).toMatchObject({ segmentIdx: 1, containerTranslation: 'line 1' })
    const more = [...first, ...Array.from({ length: 20 }, (_, i) => line(20 + i))]
    await wrapper.setProps({ transcription: more, translations: more.map((_, i) => `line ${i}`) })
    await settle()
    const after = contexts()
    after.slice(0, before.length).forEach((c, i) => expect(c).toBe(before[i]))
  })
})

describe('the flowing transcript', () => {
  const lines = (n: number): LessonSegment[] =>
    Array.from({ length: n }, (_, i) => ({ text: `line ${i}`, start: i * 2, end: i * 2 + 1.5, speech_start: i * 2, startOffsetMs: 0, endOffsetMs: 0, words: [] }))
  const view = (activeIndex: number) => ({ activeIndex, activeWordIndex: -1, isPlaying: false, wordLookup: false, sourceLang: 'en', targetLang: 'de', videoId: 'v1' })
  const chunkIds = (wrapper: ReturnType<typeof mount>) => wrapper.findAll('.chunk').map((c) => c.attributes('id'))

  it('shows the start and the active chunk first, then every chunk in order, and seeks from a chunk', async () => {
    vi.useFakeTimers()
    try {
      // Twelve groups of lines: more than the first drawing holds, with the active line far in.
      const segments = lines(300)
      const wrapper = mount(FlowingBlock, { props: { segments, texts: segments.map((s) => s.text), translations: [], view: view(250), streamKey: 'original' } })
      const first = chunkIds(wrapper)
      expect(first.length).toBeLessThan(300)
      expect(first).toContain('transcript-chunk--original-0')
      expect(first).toContain('transcript-chunk--original-250')
      expect(wrapper.get('#transcript-chunk--original-250').attributes('aria-current')).toBe('true')
      await vi.runAllTimersAsync()
      expect(chunkIds(wrapper)).toEqual(segments.map((_, i) => `transcript-chunk--original-${i}`))
      expect(wrapper.get('p').text().startsWith('line 0 line 1 line 2')).toBe(true)
      await wrapper.get('#transcript-chunk--original-299').trigger('click')
      expect(wrapper.emitted('seekOrPlay')?.[0]).toEqual([597.7])
    } finally {
      vi.useRealTimers()
    }
  })

  // As in the lines layout: a part of a long lesson appended must not draw the groups already
  // on screen again, in either stream, nor change what they show.
  it.each(['original', 'translation'] as const)('keeps the %s groups drawn as they were when more lines come after them', async (streamKey) => {
    vi.useFakeTimers()
    try {
      const first = lines(60)
      const texts = (segments: LessonSegment[]) => (streamKey === 'original' ? segments.map((s) => s.text) : segments.map((_, i) => `Zeile ${i}`))
      const wrapper = mount(FlowingBlock, { props: { segments: first, texts: texts(first), translations: first.map((_, i) => `Zeile ${i}`), view: view(-1), streamKey } })
      await vi.runAllTimersAsync()
      const drawn = () => wrapper.findAllComponents(FlowingGroup).map((g) => g.vm.$.subTree)
      const before = drawn()
      expect(before).toHaveLength(3)
      const more = [...first, ...lines(90).slice(60)]
      await wrapper.setProps({ segments: more, texts: texts(more), translations: more.map((_, i) => `Zeile ${i}`) })
      await vi.runAllTimersAsync()
      const after = drawn()
      expect(after).toHaveLength(4)
      // The two full groups stay as drawn; the third, filled up by the new lines, is drawn again.
      expect(after[0]).toBe(before[0])
      expect(after[1]).toBe(before[1])
      expect(after[2]).not.toBe(before[2])
      const shown = streamKey === 'original' ? 'line' : 'Zeile'
      expect(wrapper.get(`#transcript-chunk--${streamKey}-89`).text()).toBe(`${shown} 89`)
      expect(wrapper.get('p').text().startsWith(`${shown} 0 ${shown} 1`)).toBe(true)
    } finally {
      vi.useRealTimers()
    }
  })

  it('moves the current mark with the active index, also to a chunk not drawn yet', async () => {
    vi.useFakeTimers()
    try {
      const segments = lines(300)
      const wrapper = mount(FlowingBlock, { props: { segments, texts: [], translations: [], view: view(3), streamKey: 'original' } })
      await wrapper.setProps({ view: view(280) })
      expect(wrapper.findAll('.chunk.current').map((c) => c.attributes('id'))).toEqual(['transcript-chunk--original-280'])
    } finally {
      vi.useRealTimers()
    }
  })
})

describe('a list cut into groups that keep their arrays', () => {
  const [a, b, c, d, e] = [{ n: 'a' }, { n: 'b' }, { n: 'c' }, { n: 'd' }, { n: 'e' }]
  const before = keptSlices(undefined, [a, b, c, d, e], 2)
  // Which groups are the arrays they were (true) or new ones (false), and what they hold.
  it.each([
    { name: 'appended', list: [a, b, c, d, e, { n: 'f' }], kept: [true, true, false], held: 'ab cd ef' },
    { name: 'one replaced in the middle', list: [a, b, { n: 'x' }, d, e], kept: [true, false, true], held: 'ab xd e' },
    { name: 'one taken out at the start', list: [b, c, d, e], kept: [false, false], held: 'bc de' },
    { name: 'shorter', list: [a, b, c], kept: [true, false], held: 'ab c' },
  ])('$name', ({ list, kept, held }) => {
    const after = keptSlices(before, list, 2)
    expect(after.map((slice, g) => slice === before[g])).toEqual(kept)
    expect(after.map((slice) => slice.map((x) => x.n).join('')).join(' ')).toBe(held)
  })
})

describe('the audio visualizer', () => {
  // Frames asked for and not yet run; run() runs those asked for so far, as one display refresh.
  function frames() {
    let queued: FrameRequestCallback[] = []
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => queued.push(cb))
    vi.stubGlobal('cancelAnimationFrame', () => {})
    return {
      pending: () => queued.length,
      run() {
        const now = queued
        queued = []
        for (const cb of now) cb(0)
      },
    }
  }

  it('stops drawing while the player is paused and starts again when it plays', () => {
    const display = frames()
    const media = document.createElement('audio')
    let paused = true
    Object.defineProperty(media, 'paused', { get: () => paused })
    const wrapper = mount(LiveVisualizer, { props: { media } })
    expect(display.pending()).toBe(1)
    display.run()
    expect(display.pending()).toBe(0) // paused and flat: no more frames

    paused = false
    media.dispatchEvent(new Event('play'))
    media.dispatchEvent(new Event('play')) // a second play starts no second loop
    expect(display.pending()).toBe(1)
    for (let i = 0; i < 3; i++) display.run()
    expect(display.pending()).toBe(1) // playing: a frame each refresh

    paused = true
    display.run()
    expect(display.pending()).toBe(0)
    wrapper.unmount()
    vi.unstubAllGlobals()
  })
})

describe('the rows of a virtual list', () => {
  it('are measured once the whole render is in the page, each once', async () => {
    const seen: { index: string | undefined; rowsInPage: number }[] = []
    const virtualizer = ref({
      measureElement: (el: HTMLElement) => seen.push({ index: el.dataset.index, rowsInPage: document.querySelectorAll('.row').length }),
    })
    const count = ref(3)
    const List = defineComponent({
      setup() {
        const measure = useRowMeasure(virtualizer)
        return () => h('div', Array.from({ length: count.value }, (_, i) => h('p', { key: i, class: 'row', 'data-index': String(i), ref: measure })))
      },
    })
    const wrapper = mount(List, { attachTo: document.body })
    await nextTick()
    expect(seen).toEqual(['0', '1', '2'].map((index) => ({ index, rowsInPage: 3 })))
    seen.length = 0
    count.value = 5
    await nextTick()
    await nextTick()
    expect(seen.map((s) => s.rowsInPage)).toEqual([5, 5, 5, 5, 5])
    expect(new Set(seen.map((s) => s.index)).size).toBe(5)
    wrapper.unmount()
  })
})
