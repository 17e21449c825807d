import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { effectScope, ref, watch } from 'vue'
import { toast } from '@/services/toast'
import { socketChanges } from '@/native'
import { deferred, fake, settle } from './support/fake_native'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)
vi.mock('@/services/toast', () => ({ toast: { custom: vi.fn(), success: vi.fn(), error: vi.fn(), info: vi.fn() } }))

import { FIRST_SCREEN_LINES, FIRST_SCREEN_WAIT_MS, REST_PART_LINES, useLessonStore } from '@/stores/lesson'
import { useQueueStore } from '@/stores/queue'
import { useLessonTranslation } from '@/composables/useLessonTranslation'
import { resetPrefsForTests } from '@/services/prefs'

interface Row {
  start: number
  end: number
  original: string
  translation: string | null
  words: string | null
  start_offset_ms: number
  end_offset_ms: number
}

let rows: Row[] = []
const row = (original: string, start: number, end: number, words: [string, number, number][] = []): Row => ({
  start,
  end,
  original,
  translation: null,
  words: JSON.stringify(words.map(([word, s, e]) => ({ word, start: s, end: e }))),
  start_offset_ms: 0,
  end_offset_ms: 0,
})

beforeEach(() => {
  setActivePinia(createPinia())
  fake.reset()
  resetPrefsForTests()
  vi.mocked(toast.error).mockClear()
  vi.mocked(socketChanges).mockReturnValue(1)
  vi.spyOn(console, 'error').mockImplementation(() => {})
  rows = [row('Hello there.', 0, 2, [['Hello', 0, 1], [' there.', 1, 2]]), row('Bye now.', 3, 4)]
  fake.on('get_lesson', { id: 'v1', url: '/home/u/Music/talk.webm', title: 'Talk: one!', source_lang: 'en', target_lang: null, media_type: 'audio' })
  fake.on('get_segments', () => rows.map((r) => ({ ...r })))
})

describe('edits', () => {
  it.each([
    { name: 'merge', cmd: 'merge_segments', edit: (l: ReturnType<typeof useLessonStore>) => l.merge(0) },
    { name: 'split', cmd: 'split_segment', edit: (l: ReturnType<typeof useLessonStore>) => l.split(0, 0) },
    { name: 'nudge', cmd: 'update_segment_offset', edit: (l: ReturnType<typeof useLessonStore>) => l.nudge(1, 50, 0) },
  ])('a refused $name is shown and the stored lesson comes back', async ({ cmd, edit }) => {
    const lesson = useLessonStore()
    await lesson.open('v1')
    fake.fail(cmd, 'invalid split position')
    await edit(lesson)
    expect(vi.mocked(toast.error).mock.calls[0][0]).toContain('invalid split position')
    expect(lesson.transcription.map((s) => [s.text, s.startOffsetMs])).toEqual([
      ['Hello there.', 0],
      ['Bye now.', 0],
    ])
  })

  it('keeps an accepted edit and sends its command', async () => {
    fake.on('split_segment', null)
    const lesson = useLessonStore()
    await lesson.open('v1')
    expect(await lesson.split(0, 0)).toBe(false)
    expect(lesson.transcription.map((s) => s.text)).toEqual(['Hello', 'there.', 'Bye now.'])
    expect(fake.callsOf('split_segment')).toEqual([{ videoId: 'v1', idx: 0, afterWordIndex: 0 }])
  })

  it.each([
    {
      name: 'merge',
      edit: (l: ReturnType<typeof useLessonStore>) => l.merge(0),
      replaced: ['Hello there bye now.'],
      restored: [0, 1],
    },
    {
      name: 'split',
      edit: (l: ReturnType<typeof useLessonStore>) => l.split(0, 0),
      replaced: ['Hello', 'there.'],
      restored: [0],
    },
  ])('an undone $name puts the stored rows back exactly', async ({ edit, replaced, restored }) => {
    for (const cmd of ['merge_segments', 'split_segment', 'restore_segments']) fake.on(cmd, null)
    rows[0] = { ...rows[0], translation: 'Hallo da.', start_offset_ms: 40, end_offset_ms: -30 }
    rows[1] = { ...rows[1], words: null }
    const lesson = useLessonStore()
    await lesson.open('v1')
    const shown = () => lesson.transcription.map((s) => [s.text, s.start, s.end, s.startOffsetMs, s.endOffsetMs, s.words.map((w) => w.word)])
    const before = shown()
    await edit(lesson)
    expect(await lesson.undoEdit(lesson.undoableEdit()!)).toBe(true)
    expect(shown()).toEqual(before)
    expect(lesson.translations).toEqual(['Hallo da.', ''])
    const stored = [
      {
        start: 0,
        end: 2,
        speechStart: null,
        startOffsetMs: 40,
        endOffsetMs: -30,
        original: 'Hello there.',
        translation: 'Hallo da.',
        words: [
          { word: 'Hello', start: 0, end: 1 },
          { word: ' there.', start: 1, end: 2 },
        ],
      },
      { start: 3, end: 4, speechStart: null, startOffsetMs: 0, endOffsetMs: 0, original: 'Bye now.', translation: null, words: [] },
    ]
    expect(fake.callsOf('restore_segments')).toEqual([{ videoId: 'v1', idx: 0, replacedOriginals: replaced, segments: restored.map((i) => stored[i]) }])
    expect(lesson.undoableEdit()).toBe(null)
  })

  it('undoes only the latest edit, and nothing after a refused one', async () => {
    for (const cmd of ['merge_segments', 'restore_segments']) fake.on(cmd, null)
    rows.push(row('Third one.', 5, 6))
    const lesson = useLessonStore()
    await lesson.open('v1')
    await lesson.merge(1)
    const older = lesson.undoableEdit()!
    await lesson.nudge(0, 50, 0)
    expect(await lesson.undoEdit(older)).toBe(false)
    await lesson.merge(0)
    const refused = lesson.undoableEdit()!
    fake.fail('merge_segments', 'segment 1 not found')
    await lesson.merge(0)
    expect(await lesson.undoEdit(refused)).toBe(false)
    expect(fake.callsOf('restore_segments')).toEqual([])
  })

  it('sends a missing lesson home', async () => {
    fake.on('get_lesson', null)
    const lesson = useLessonStore()
    await lesson.open('nope')
    expect(lesson.notFound).toBe(true)
  })
})

describe('opening a long lesson', () => {
  // A stored lesson longer than a screen, read by ranges as the native command reads it.
  const long = (n: number) => Array.from({ length: n }, (_, i) => row(`Line ${i}.`, i * 3, i * 3 + 2))
  const ranged = (args: Record<string, unknown>) => {
    const from = Number(args.from ?? 0)
    const count = args.count === undefined ? rows.length : Number(args.count)
    return rows.slice(from, from + count).map((r) => ({ ...r }))
  }

  // Each part held back until the test lets it through, so that what the page asks for while one
  // is on its way shows.
  function partsByHand() {
    const parts: ReturnType<typeof deferred<unknown>>[] = []
    fake.on('get_segments', (args: Record<string, unknown>) => {
      if (!args.from) return ranged(args)
      const part = deferred<unknown>()
      parts.push(part)
      return part.promise.then(() => ranged(args))
    })
    return parts
  }

  it('shows the first screen, then the rest part by part, one part on its way at a time', async () => {
    rows = long(FIRST_SCREEN_LINES + 2 * REST_PART_LINES + 25)
    const parts = partsByHand()
    const lesson = useLessonStore()
    const opened = lesson.open('v1')
    for (const shown of [FIRST_SCREEN_LINES, FIRST_SCREEN_LINES + REST_PART_LINES, FIRST_SCREEN_LINES + 2 * REST_PART_LINES]) {
      await vi.waitFor(() => expect(parts).toHaveLength((shown - FIRST_SCREEN_LINES) / REST_PART_LINES + 1))
      await settle()
      // The part asked for is the only one on its way; the page shows every line before it.
      expect(parts).toHaveLength((shown - FIRST_SCREEN_LINES) / REST_PART_LINES + 1)
      expect(lesson.transcription.map((s) => s.text)).toEqual(rows.slice(0, shown).map((r) => r.original))
      expect(lesson.complete).toBe(false)
      expect(lesson.translationMissing).toBe(false)
      parts.at(-1)!.resolve(null)
    }
    await opened
    expect(lesson.complete).toBe(true)
    expect(lesson.transcription.map((s) => s.text)).toEqual(rows.map((r) => r.original))
    expect(lesson.translations).toHaveLength(rows.length)
    expect(fake.callsOf('get_segments')).toEqual([
      { videoId: 'v1', count: FIRST_SCREEN_LINES },
      { videoId: 'v1', from: FIRST_SCREEN_LINES, count: REST_PART_LINES },
      { videoId: 'v1', from: FIRST_SCREEN_LINES + REST_PART_LINES, count: REST_PART_LINES },
      { videoId: 'v1', from: FIRST_SCREEN_LINES + 2 * REST_PART_LINES, count: REST_PART_LINES },
    ])
  })

  it('asks for no more of a lesson closed while its parts came, and shows the next one alone', async () => {
    rows = long(FIRST_SCREEN_LINES + 2 * REST_PART_LINES)
    const parts = partsByHand()
    const lesson = useLessonStore()
    const first = lesson.open('v1')
    await vi.waitFor(() => expect(parts).toHaveLength(1))
    lesson.close('v1')
    fake.on('get_lesson', { id: 'v2', url: '/home/u/Music/other.webm', title: 'Other', source_lang: 'en', target_lang: null, media_type: 'audio' })
    fake.on('get_segments', () => [row('Only line.', 0, 1)])
    const second = lesson.open('v2')
    parts[0].resolve(null)
    await Promise.all([first, second])
    await settle()
    expect(lesson.transcription.map((s) => s.text)).toEqual(['Only line.'])
    expect(fake.callsOf('get_segments').map((a) => `${a.videoId}:${a.from ?? 0}`)).toEqual(['v1:0', `v1:${FIRST_SCREEN_LINES}`, 'v2:0'])
  })

  it('uses what the click on its card asked for', async () => {
    rows = long(3)
    fake.on('get_segments', ranged)
    const lesson = useLessonStore()
    await lesson.prefetch('v1')
    // Answered already: the page opening it has its lines at once, for its first render.
    const opened = lesson.open('v1')
    expect(lesson.transcription).toHaveLength(3)
    expect(lesson.videoInfo?.title).toBe('Talk: one!')
    await opened
    expect(fake.callsOf('get_lesson')).toHaveLength(1)
    expect(fake.callsOf('get_segments')).toHaveLength(1)
    // Another lesson's prefetch is not taken for this one.
    lesson.prefetch('v2')
    await lesson.open('v1')
    expect(fake.callsOf('get_lesson').map((a) => a.id)).toEqual(['v1', 'v2', 'v1'])
  })

  // The click waits for the first screen, so that the page is built with it, but never for long.
  it.each([
    { name: 'its first lines are in', answer: 'in' },
    { name: 'asking for its first lines failed', answer: 'failed' },
    { name: 'its first lines are late', answer: 'late' },
  ])('lets the page change once $name', async ({ answer }) => {
    vi.useFakeTimers()
    try {
      rows = long(3)
      const head = deferred<unknown>()
      fake.on('get_segments', () => head.promise)
      const lesson = useLessonStore()
      let changed = false
      void lesson.prefetch('v1').then(() => (changed = true))
      await vi.advanceTimersByTimeAsync(FIRST_SCREEN_WAIT_MS - 1)
      expect(changed).toBe(false)
      if (answer === 'in') head.resolve(ranged({}))
      if (answer === 'failed') head.reject(new Error('database is locked'))
      await vi.advanceTimersByTimeAsync(answer === 'late' ? 1 : 0)
      expect(changed).toBe(true)
      if (answer === 'late') head.resolve(ranged({}))
      await (answer === 'failed' ? lesson.open('v1').catch(() => {}) : lesson.open('v1'))
      // The page opened takes what the click asked for, whenever it arrives.
      expect(fake.callsOf('get_segments')).toHaveLength(1)
      if (answer !== 'failed') expect(lesson.transcription.map((s) => s.text)).toEqual(['Line 0.', 'Line 1.', 'Line 2.'])
    } finally {
      vi.useRealTimers()
    }
  })

  // Back to the list and into the same lesson while the first open's long answer is on its way: the
  // new requests would queue behind it.
  it.each([
    { name: 'shows its first screen at once and takes the rest already asked for', edited: false },
    { name: 'after an edit asks for the stored lesson again', edited: true },
  ])('a lesson opened again before its rest arrived $name', async ({ edited }) => {
    rows = long(FIRST_SCREEN_LINES + 5)
    const rest = deferred<unknown>()
    fake.on('get_segments', (args: Record<string, unknown>) => (args.from ? rest.promise.then(() => ranged(args)) : ranged(args)))
    fake.on('merge_segments', null)
    const lesson = useLessonStore()
    // The page hears of changes to lessons before it reads this one.
    await settle()
    void lesson.open('v1')
    await vi.waitFor(() => expect(fake.callsOf('get_segments')).toHaveLength(2))
    if (edited) await lesson.merge(0)
    lesson.close('v1')
    await lesson.prefetch('v1')
    const reopened = lesson.open('v1')
    if (!edited) expect(lesson.transcription).toHaveLength(FIRST_SCREEN_LINES)
    rest.resolve(null)
    await reopened
    expect(lesson.transcription.map((s) => s.text)).toEqual(rows.map((r) => r.original))
    expect(fake.callsOf('get_segments')).toHaveLength(edited ? 4 : 2)
    expect(fake.callsOf('get_lesson')).toHaveLength(edited ? 2 : 1)
  })

  // The stored lines after the page's move with an edit: a part on its way when an edit went out
  // is asked for again, from where the page's lines end, once the edit is stored. Read after the
  // edit, that part would hold a line twice or miss one; asked again before it is stored, so would
  // the new one.
  it.each([
    { name: 'a merge, the part read after it is stored', edit: 'merge', storedFirst: true, lines: FIRST_SCREEN_LINES + REST_PART_LINES + 9 },
    { name: 'a split, the part read after it is stored', edit: 'split', storedFirst: true, lines: FIRST_SCREEN_LINES + REST_PART_LINES + 11 },
    { name: 'a split, the part read before it is stored', edit: 'split', storedFirst: false, lines: FIRST_SCREEN_LINES + REST_PART_LINES + 11 },
  ])('shows every stored line once after $name', async ({ edit, storedFirst, lines }) => {
    rows = long(FIRST_SCREEN_LINES + REST_PART_LINES + 10)
    rows[3] = row('Line 3.', 9, 11, [['Line', 9, 10], [' 3.', 10, 11]])
    const parts = partsByHand()
    const stored = deferred<unknown>()
    const storing = (change: () => void) => () => stored.promise.then(() => (change(), null))
    fake.on('merge_segments', storing(() => rows.splice(0, 2, { ...rows[0], original: 'Line 0 line 1.', end: rows[1].end })))
    fake.on('split_segment', storing(() => rows.splice(3, 1, row('Line', 9, 10), row('3.', 10, 11))))
    const lesson = useLessonStore()
    const opened = lesson.open('v1')
    await vi.waitFor(() => expect(parts).toHaveLength(1))
    const sent = edit === 'merge' ? lesson.merge(0) : lesson.split(3, 0)
    // Parts asked for from now on are answered at once.
    fake.on('get_segments', ranged)
    if (storedFirst) {
      stored.resolve(null)
      await sent
      parts[0].resolve(null)
    } else {
      parts[0].resolve(null)
      await settle()
      stored.resolve(null)
      await sent
    }
    await opened
    expect(lesson.complete).toBe(true)
    expect(rows).toHaveLength(lines)
    expect(lesson.transcription.map((s) => s.text)).toEqual(rows.map((r) => r.original))
    expect(lesson.translations).toHaveLength(lines)
  })

  it('reloads the open lesson in parts, shown once it is whole', async () => {
    rows = long(FIRST_SCREEN_LINES + REST_PART_LINES + 5)
    fake.on('get_segments', ranged)
    const lesson = useLessonStore()
    await lesson.open('v1')
    const seen: number[] = []
    const scope = effectScope()
    scope.run(() => watch(() => lesson.transcription, (t) => seen.push(t.length), { flush: 'sync' }))
    await lesson.reload()
    scope.stop()
    expect(seen).toEqual([rows.length])
    expect(fake.callsOf('get_segments').slice(-2)).toEqual([
      { videoId: 'v1', from: 0, count: REST_PART_LINES },
      { videoId: 'v1', from: REST_PART_LINES, count: REST_PART_LINES },
    ])
  })
})

describe('a lesson opened again', () => {
  type Lesson = ReturnType<typeof useLessonStore>
  const restored = () => [row('Hello again.', 0, 2), { ...row('Bye now.', 3, 4), translation: 'Tschüss.', start_offset_ms: 50 }]

  // `kept`: the lines shown at the first open are shown again without asking. Otherwise the
  // stored lesson changed (its rows become `restored()`) and the open must show what is stored.
  it.each([
    { name: 'nothing changed', kept: true },
    { name: 'another lesson was written', kept: true, afterClose: () => fake.emit('library-changed', 'v2') },
    { name: 'it was written after the close (an edit in another page, translations, a new transcript)', afterClose: () => fake.emit('library-changed', 'v1') },
    { name: 'it was written while it was open', whileOpen: () => fake.emit('library-changed', 'v1') },
    { name: 'a sync came in', afterClose: () => fake.emit('sync-completed', { rowsMerged: 2 }) },
    { name: 'the socket dropped, and news with it', afterClose: () => vi.mocked(socketChanges).mockReturnValue(2) },
    { name: 'this page nudged a line, its news still on its way', whileOpen: (l: Lesson) => l.nudge(1, 50, 0) },
    { name: 'it was read before the page could hear of changes', readAtOnce: true },
  ])('shows the stored lines when $name', async ({ kept, whileOpen, afterClose, readAtOnce }) => {
    fake.on('update_segment_offset', null)
    const lesson = useLessonStore()
    if (!readAtOnce) await settle()
    await lesson.open('v1')
    await whileOpen?.(lesson)
    lesson.close('v1')
    if (!kept) rows = restored()
    afterClose?.()
    await lesson.prefetch('v1')
    const opened = lesson.open('v1')
    // Kept: shown as the open begins, for the page's first render.
    if (kept) expect(lesson.transcription.map((s) => s.text)).toEqual(['Hello there.', 'Bye now.'])
    await opened
    expect(lesson.transcription.map((s) => [s.text, s.startOffsetMs])).toEqual(rows.map((r) => [r.original, r.start_offset_ms]))
    expect(lesson.translations).toEqual(rows.map((r) => r.translation ?? ''))
    expect(lesson.complete).toBe(true)
    expect(fake.callsOf('get_segments')).toHaveLength(kept ? 1 : 2)
  })

  it('shows a lesson deleted since as not found', async () => {
    const lesson = useLessonStore()
    await settle()
    await lesson.open('v1')
    lesson.close('v1')
    fake.on('get_lesson', null)
    fake.emit('library-changed', 'v1')
    await lesson.prefetch('v1')
    await lesson.open('v1')
    expect(lesson.notFound).toBe(true)
    expect(lesson.transcription).toEqual([])
  })
})

describe('Japanese support installed while a lesson is open', () => {
  const token = (surface: string, reading: string, byteStart: number) => ({
    surface,
    reading,
    surfaceReading: reading,
    lemma: surface,
    pos: '名詞',
    byteStart,
    byteEnd: byteStart + new TextEncoder().encode(surface).length,
  })

  it('cuts the one timed word of a line into its words with readings, keeping what the page changed', async () => {
    fake.on('get_lesson', { id: 'j1', url: '/home/u/Music/ja.webm', title: 'JA', source_lang: 'ja', target_lang: null, media_type: 'audio' })
    rows = [row('私は猫', 0, 3, [['私は猫', 0, 3]]), row('本', 4, 5, [['本', 4, 5]])]
    fake.fail('batch_tokenize_japanese', 'UniDic dictionary not installed yet')
    const lesson = useLessonStore()
    await lesson.open('j1')
    await settle()
    expect(lesson.transcription.map((s) => s.words.map((w) => w.word))).toEqual([['私は猫'], ['本']])

    fake.on('update_segment_offset', null)
    await lesson.nudge(1, 50, 0)
    fake.on('batch_tokenize_japanese', () => [[token('私', 'わたし', 0), token('は', 'は', 3), token('猫', 'ねこ', 6)], [token('本', 'ほん', 0)]])
    await lesson.japaneseSupportInstalled()
    expect(lesson.transcription.map((s) => s.words.map((w) => `${w.word}:${w.reading}`))).toEqual([['私:わたし', 'は:は', '猫:ねこ'], ['本:ほん']])
    expect(lesson.transcription[1].startOffsetMs).toBe(50)
    expect(fake.callsOf('get_segments')).toHaveLength(1)
  })
})

describe('export', () => {
  it('writes the chosen file and shows it in its folder', async () => {
    fake.on('plugin:dialog|save', '/home/u/Documents/talk.srt')
    fake.on('write_text_file', null)
    fake.on('plugin:opener|reveal_item_in_dir', null)
    const lesson = useLessonStore()
    await lesson.open('v1')
    await lesson.exportTranscript('srt')
    expect(fake.callsOf('plugin:dialog|save')[0]).toEqual({ options: { defaultPath: 'talk-one.srt', filters: [{ name: 'SRT', extensions: ['srt'] }] } })
    expect(fake.callsOf('write_text_file')[0].content).toBe('1\n00:00:00,000 --> 00:00:02,000\nHello there.\n\n2\n00:00:03,000 --> 00:00:04,000\nBye now.')
    expect(fake.callsOf('plugin:opener|reveal_item_in_dir')).toHaveLength(1)
  })

  it('shows a failed write and reveals nothing', async () => {
    fake.on('plugin:dialog|save', '/missing/dir/talk.txt')
    fake.fail('write_text_file', 'No such file or directory')
    fake.on('plugin:opener|reveal_item_in_dir', null)
    const lesson = useLessonStore()
    await lesson.open('v1')
    await lesson.exportTranscript('txt')
    expect(vi.mocked(toast.error).mock.calls[0][0]).toContain('No such file or directory')
    expect(fake.callsOf('plugin:opener|reveal_item_in_dir')).toEqual([])
  })
})

describe('Quick Translate', () => {
  it('queues the chosen translation and shows its result without reopening the lesson', async () => {
    for (const cmd of ['save_queue_job', 'delete_queue_job', 'save_transcription_history', 'update_lesson_target_lang']) fake.on(cmd, null)
    fake.on('get_queue_jobs', [])
    fake.on('get_transcription_history', [])
    fake.on('plugin:store|load', 1)
    fake.on('plugin:store|load_entries', { rid: 1, entries: [] })
    fake.on('plugin:store|set', null)
    fake.on('plugin:store|save', null)
    fake.on('load_llm_provider', 'openrouter')
    fake.on('load_local_model', null)
    fake.on('has_openrouter_key', true)
    fake.on('list_local_models', [])
    fake.on('openrouter_model_pricing', {})
    fake.on('translate_segments', (a: Record<string, unknown>) => (a.texts as string[]).map((t) => `[de] ${t}`))
    fake.on('update_segment_translations', (a: Record<string, unknown>) => {
      for (const u of a.updates as { idx: number; translation: string }[]) rows[u.idx].translation = u.translation
      return null
    })
    const queue = useQueueStore()
    await queue.init()
    const lesson = useLessonStore()
    await lesson.open('v1', 'de')
    const scope = effectScope()
    const t = scope.run(() => useLessonTranslation(ref('de'), ref('')))!
    await t.openTranslateModal()
    expect([t.dialog.isOpen.value, t.dialog.provider.value, t.dialog.targetLang.value]).toEqual([true, 'openrouter', 'de'])
    t.dialog.start()
    expect(t.dialog.isOpen.value).toBe(false)
    await settle(60)
    expect(fake.callsOf('translate_segments')[0]).toMatchObject({ texts: ['Hello there.', 'Bye now.'], target: 'de', provider: 'openrouter' })
    expect(lesson.translations).toEqual(['[de] Hello there.', '[de] Bye now.'])
    expect(fake.callsOf('get_lesson')).toHaveLength(2)
    scope.stop()
  })

  it('opens on the hosted provider with its warning when nothing is set up', async () => {
    fake.on('load_llm_provider', null)
    fake.fail('load_local_model', 'unreadable')
    fake.on('has_openrouter_key', false)
    fake.fail('list_local_models', 'Command list_local_models not found')
    fake.on('openrouter_model_pricing', {})
    const lesson = useLessonStore()
    await lesson.open('v1')
    const scope = effectScope()
    const t = scope.run(() => useLessonTranslation(ref(''), ref('')))!
    await t.openTranslateModal()
    expect([t.dialog.isOpen.value, t.dialog.provider.value, t.dialog.hasKey.value]).toEqual([true, 'openrouter', false])
    scope.stop()
  })
})
