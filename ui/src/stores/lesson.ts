// The media lesson on screen: its header, its segments and their translations, and the edits,
// exports and settings reads the lesson page makes. One lesson is open at a time; opening another
// replaces everything.
//
// Opening a lesson shows its first screen first: the lesson and its first lines are asked for as
// soon as its card is clicked (prefetch), the page changes once they are in (or after a short
// while), and the rest of its lines come in parts of REST_PART_LINES, one on its way at a time,
// each shown once the page has painted the one before and is idle. One long answer would hold the
// channel: a lookup or another lesson asked for meanwhile would wait behind all of it; behind a
// part they wait a few milliseconds. The lines shown grow part by part; search, playback, the word states and the edits
// work on the lines shown. An edit made while parts come is stored before the next part is asked
// for, which is then asked from where the page's lines end (a part on its way then is asked again).
//
// Edits change the page's lists first (the transcript redraws at once) and then send their
// command. A failed command is shown with its text and the stored lesson is loaded again, so the
// page never keeps a change the database refused.
//
// A lesson closed is kept as the next open's answer: opened again, it shows the lines it had at
// once, without asking. It is kept only while nothing says it changed: the app tells every page
// "library-changed" with the lesson's id after each write of it (an edit here or in another page,
// translations, a delete, a new transcript) and "sync-completed" after a sync, which may change
// any. A copy read before the page heard of changes, or across a dropped socket, is never kept.
//
// The latest merge or split can be undone: the rows it replaced are put back as they were stored
// (timing, offsets, words, translation), so a stray click never costs a line its timing.

import { defineStore } from 'pinia'
import { computed, ref, shallowRef, toRaw } from 'vue'
import { toast } from '@/services/toast'
import { convertFileSrc, invoke, listen, opener, socketChanges } from '@/native'
import { saveText } from '@/services/files'
import { onOtherTabs } from '@/services/other_tabs'
import { afterPaintWhenIdle } from '@/lib/after_paint'
import { errorText } from '@/lib/errors'
import { parseWords, segmentFromRow, videoInfoFromRow, type LessonRow, type LessonSegment, type SegmentRow, type VideoInfo } from '@/lib/lesson_segments'
import { mergeAt, nudgedOffsets, splitAt, type EditResult } from '@/lib/segment_edit'
import { buildSrtExport, buildTextExport, exportFileStem, srtModeFor } from '@/lib/transcript_export'
import { withJapaneseReadings, type JaToken } from '@/lib/word_status'

export interface TranslationSettings {
  provider: string | null
  localModel: string | null
  hasKey: boolean
  localModels: string[]
}

// A segment as the undo command takes it back.
interface RestoredSegment {
  start: number
  end: number
  speechStart: number | null
  startOffsetMs: number
  endOffsetMs: number
  original: string
  translation: string | null
  words: { word: string; start: number; end: number; reading?: string }[]
}

// What the latest merge or split replaced: `count` rows from `idx` now stand where `segments` were.
interface UndoableEdit {
  id: number
  idx: number
  count: number
  segments: LessonSegment[]
  translations: string[]
  done: Promise<boolean>
}

// More lines than any screen shows (a line is 70 px or more even at the smallest reading size, so
// 30 fill a window over 2,000 px tall): the first answer fills the screen, the rest comes after.
// Every line more is read, sent and parsed before the lesson's first line can show.
export const FIRST_SCREEN_LINES = 30
// The lines of one part of the rest: about half a megabyte with its word timings, read, sent and
// parsed in a few milliseconds.
export const REST_PART_LINES = 500
// A prefetch older than this is not used: the lesson may have changed since.
const PREFETCH_KEPT_MS = 5000
// The longest a lesson being opened waits for its first screen before the page is shown without it.
export const FIRST_SCREEN_WAIT_MS = 250

interface Asked {
  id: string
  at: number
  // What the page had heard of changes to the lesson when it was asked for; null if it heard none.
  stamp: string | null
  // Kept from the lesson closed: 'rest' while its parts came, 'whole' once it had them all.
  kept?: 'rest' | 'whole'
  lesson: Promise<LessonRow | null>
  head: Promise<SegmentRow[]>
  // Both answers, once both are in.
  answered: [LessonRow | null, SegmentRow[]] | null
  // Kept from a lesson closed while its parts came: more lines follow those of `head`.
  more?: boolean
  // The part on its way.
  part?: Part
}

// The lines from `from` on, asked for when `edits` edits had been sent.
interface Part {
  from: number
  edits: number
  rows: Promise<SegmentRow[]>
}

const askPart = (id: string, from: number) => invoke<SegmentRow[]>('get_segments', { videoId: id, from, count: REST_PART_LINES }).then((r) => r ?? [])

function ask(id: string, stamp: string | null): Asked {
  const asked: Asked = {
    id,
    at: Date.now(),
    stamp,
    lesson: invoke<LessonRow | null>('get_lesson', { id }),
    head: invoke<SegmentRow[]>('get_segments', { videoId: id, count: FIRST_SCREEN_LINES }),
    answered: null,
  }
  // Failures are seen by whoever awaits these; a prefetch nobody uses must not report them.
  Promise.all([asked.lesson, asked.head]).then(
    (both) => (asked.answered = both),
    () => {},
  )
  return asked
}

export const useLessonStore = defineStore('lesson', () => {
  const videoId = ref('')
  const videoInfo = ref<VideoInfo | null>(null)
  // Shallow: every change replaces the whole list, never a line in place. A deep ref would wrap each
  // line and its word timings in a proxy, and every part appended would walk all of them again.
  const transcription = shallowRef<LessonSegment[]>([])
  const translations = shallowRef<string[]>([])
  const sourceLang = ref('')
  const lessonTargetLang = ref('')
  const notFound = ref(false)
  const nativeLanguage = ref('')
  let routeTargetLang = ''
  let openRun = 0
  // The stored row behind each segment the page has not changed: the page may add readings to
  // Japanese words, and an undo must put back what was stored, not what was shown.
  let storedRows = new WeakMap<LessonSegment, SegmentRow>()
  let lastEdit: UndoableEdit | null = null
  let editCount = 0
  // Edits sent since the lesson was opened (merge, split, undo, nudge).
  let editsSent = 0
  let latestEdit: Promise<boolean> = Promise.resolve(true)
  let prefetched: Asked | null = null
  // The lesson being opened while the rest of its lines are still to come. Closed then, it is kept
  // as the next open's prefetch: opened again at once, it shows the lines it already has, and the
  // rest on its way (one long answer ahead of any new request) is taken, not asked for twice.
  let opening: Asked | null = null
  // How many edits had gone out when it was shown.
  let openingEdits = 0
  // False while the rest of the lines of a lesson being opened are still to come.
  const complete = ref(true)
  // The lesson shown and what the page had heard of changes to it when its lines were asked for.
  let shownLesson: LessonRow | null = null
  let shownStamp: string | null = null

  // Changes heard of: per lesson, and syncs (which may change any lesson).
  const changes = new Map<string, number>()
  let syncs = 0
  let hearing = false
  Promise.all([
    listen<unknown>('library-changed', (id) => (typeof id === 'string' ? changes.set(id, (changes.get(id) ?? 0) + 1) : syncs++)),
    listen('sync-completed', () => syncs++),
  ]).then(
    () => (hearing = true),
    () => {},
  )
  const stampOf = (id: string): string | null => (hearing ? `${socketChanges()}:${syncs}:${changes.get(id) ?? 0}` : null)

  // Whether `asked` may stand for lesson `id` now: nothing heard of changed it since it was asked
  // for, and a prefetch or the rest of a lesson being opened is recent. A whole lesson kept is
  // used for as long as nothing changed it.
  function usable(asked: Asked | null, id: string): asked is Asked {
    if (asked?.id !== id) return false
    if (asked.kept !== 'whole' && Date.now() - asked.at >= PREFETCH_KEPT_MS) return false
    return asked.kept ? asked.stamp !== null && asked.stamp === stampOf(id) : asked.stamp === null || asked.stamp === stampOf(id)
  }

  const translationMissing = computed(() => complete.value && transcription.value.length > 0 && translations.value.every((t) => !t))
  const hasTranslation = computed(() => translations.value.some((t) => t.trim() !== ''))

  function rowsToSegments(rows: SegmentRow[]): LessonSegment[] {
    return rows.map((r) => {
      const segment = segmentFromRow(r)
      storedRows.set(segment, r)
      return segment
    })
  }

  // Asks for the lesson and its first screen of lines ahead of opening it, from the click on its
  // card. Resolves once they are in (or failed), or after FIRST_SCREEN_WAIT_MS if that comes
  // first: the page built then is built with its first lines at once.
  function prefetch(id: string): Promise<void> {
    if (!id) return Promise.resolve()
    const asked = usable(prefetched, id) ? prefetched : ask(id, stampOf(id))
    prefetched = asked
    let timer: ReturnType<typeof setTimeout> | undefined
    const waited = new Promise<void>((resolve) => (timer = setTimeout(resolve, FIRST_SCREEN_WAIT_MS)))
    const arrived = Promise.all([asked.lesson, asked.head]).then(
      () => {},
      () => {},
    )
    return Promise.race([arrived, waited]).finally(() => clearTimeout(timer))
  }

  function takePrefetched(id: string): Asked | null {
    const asked = prefetched
    prefetched = null
    return usable(asked, id) ? asked : null
  }

  // `firstScreenFirst`: the lesson is being opened; its first lines are shown before the rest is
  // asked for. Otherwise (a reload of the open lesson) every line comes in one answer, and what
  // the page shows is replaced once.
  async function load(firstScreenFirst = false): Promise<void> {
    const run = ++openRun
    const id = videoId.value
    shownLesson = null
    if (!id) {
      notFound.value = true
      return
    }
    try {
      const stamp = stampOf(id)
      const asked = firstScreenFirst ? (takePrefetched(id) ?? ask(id, stamp)) : null
      // Answers already in are taken at once: the page opening the lesson then shows its first
      // lines in its first render, not in a second one.
      const [lesson, rows] = asked?.answered ?? await Promise.all([
        asked?.lesson ?? invoke<LessonRow | null>('get_lesson', { id }),
        asked?.head ?? allLines(id),
      ])
      if (run !== openRun) return
      if (!lesson) {
        notFound.value = true
        return
      }
      videoInfo.value = videoInfoFromRow(lesson)
      shownLesson = lesson
      shownStamp = asked ? asked.stamp : stamp
      sourceLang.value = lesson.source_lang ?? ''
      lessonTargetLang.value = lesson.target_lang || routeTargetLang || ''
      storedRows = new WeakMap()
      lastEdit = null
      editsSent = 0
      const head = rows ?? []
      complete.value = !asked || !(asked.more ?? head.length >= FIRST_SCREEN_LINES)
      transcription.value = rowsToSegments(head)
      translations.value = head.map((r) => r.translation ?? '')
      if (asked && !complete.value && !(await takeParts(run, { id, at: asked.at, stamp: asked.stamp, lesson: Promise.resolve(lesson), head: Promise.resolve(head), answered: [lesson, head], more: true, part: asked.part }))) return
      void fillJapaneseReadings(run)
    } catch (e) {
      if (run !== openRun) return
      opening = null
      console.error('[tavesh] lesson load failed:', e)
      notFound.value = true
    }
  }

  // Every line of lesson `id`, read part by part so that other commands pass between the parts.
  async function allLines(id: string): Promise<SegmentRow[]> {
    const rows: SegmentRow[] = []
    for (;;) {
      const part = await askPart(id, rows.length)
      rows.push(...part)
      if (part.length < REST_PART_LINES) return rows
    }
  }

  // Adds the rest of the lesson shown from `shown` to the page part by part. A part is asked for
  // once the one before has arrived (its lines are read while those are shown) and is shown once
  // the page has painted the one before and is idle. Resolves to whether the lesson is whole;
  // false once another load or a close took over. Until then `shown` is what a close keeps.
  async function takeParts(run: number, shown: Asked): Promise<boolean> {
    const id = shown.id
    opening = shown
    openingEdits = editsSent
    // Edits known to be stored. An edit moves the stored lines after the page's, so a part is
    // asked for only once every edit sent is stored, and is asked again if one went out meanwhile.
    let storedEdits = editsSent
    const askFrom = (from: number): Part => {
      const part = { from, edits: editsSent, rows: askPart(id, from) }
      // A part nobody takes any more must not report its failure.
      part.rows.catch(() => {})
      return part
    }
    // The frames right after the first screen's are left to it.
    await afterPaintWhenIdle()
    let part = shown.part?.from === transcription.value.length ? shown.part : undefined
    for (;;) {
      if (run !== openRun) return false
      while (storedEdits !== editsSent) {
        storedEdits = editsSent
        part = undefined
        await latestEdit
        if (run !== openRun) return false
      }
      part ??= askFrom(transcription.value.length)
      shown.part = part
      const rows = await part.rows
      if (run !== openRun) return false
      if (part.edits !== editsSent) {
        part = undefined
        continue
      }
      const whole = rows.length < REST_PART_LINES
      part = whole ? undefined : askFrom(transcription.value.length + rows.length)
      shown.part = part
      const head = [...(shown.answered?.[1] ?? []), ...rows]
      shown.head = Promise.resolve(head)
      shown.answered = [shown.answered?.[0] ?? null, head]
      transcription.value = [...transcription.value, ...rowsToSegments(rows)]
      translations.value = [...translations.value, ...rows.map((r) => r.translation ?? '')]
      if (whole) break
      await afterPaintWhenIdle()
    }
    opening = null
    complete.value = true
    return true
  }

  // Timed Japanese words without readings get them from morphology; the change stays in the page.
  async function fillJapaneseReadings(run: number): Promise<void> {
    const segments = transcription.value
    if (sourceLang.value !== 'ja' || segments.length === 0 || !segments.some((s) => s.words.some((w) => !w.reading))) return
    try {
      const tokens = await invoke<JaToken[][]>('batch_tokenize_japanese', { texts: segments.map((s) => s.text) })
      if (run !== openRun || transcription.value !== segments || tokens?.length !== segments.length) return
      const filled = withJapaneseReadings(segments, tokens)
      if (!filled) return
      filled.forEach((s, i) => {
        const row = storedRows.get(toRaw(segments[i]))
        if (row) storedRows.set(toRaw(s), row)
      })
      transcription.value = filled
    } catch (e) {
      console.error('[tavesh] Japanese readings failed:', e)
    }
  }

  // Japanese support installed while the lesson is open: its words are cut and read again, as
  // opening the lesson would, without reloading it (edits the page holds stay).
  function japaneseSupportInstalled(): Promise<void> {
    return fillJapaneseReadings(openRun)
  }

  function open(id: string, targetLang = ''): Promise<void> {
    videoId.value = id
    routeTargetLang = targetLang
    videoInfo.value = null
    transcription.value = []
    translations.value = []
    sourceLang.value = ''
    lessonTargetLang.value = ''
    notFound.value = false
    return load(true)
  }

  // The closed lesson's languages go with it: the next page opened must not ask for the word
  // states or the dictionaries of the pair it read in. A page going from one lesson to another
  // opens the next before the one left is taken down: that page's close is no longer its own.
  function close(id: string): void {
    if (id !== videoId.value) return
    prefetched = kept() ?? prefetched
    opening = null
    shownLesson = null
    openRun++
    lastEdit = null
    videoId.value = ''
    videoInfo.value = null
    transcription.value = []
    translations.value = []
    sourceLang.value = ''
    lessonTargetLang.value = ''
  }

  // The lesson being closed as the next open's answer, if nothing changed it since its lines were
  // read: nothing heard of, and no edit sent from this page (its news may be on its way).
  function kept(): Asked | null {
    const id = videoId.value
    const stamp = stampOf(id)
    if (!id) return null
    if (opening) return editsSent === openingEdits && opening.stamp !== null && opening.stamp === stamp ? { ...opening, at: Date.now(), kept: 'rest' } : null
    if (!complete.value || editsSent > 0 || !shownLesson || shownStamp === null || shownStamp !== stamp) return null
    const rows: SegmentRow[] = []
    for (const segment of transcription.value) {
      const row = storedRows.get(toRaw(segment))
      if (!row) return null
      rows.push(row)
    }
    const lesson = shownLesson
    return { id, at: Date.now(), stamp, lesson: Promise.resolve(lesson), head: Promise.resolve(rows), answered: [lesson, rows], more: false, kept: 'whole' }
  }

  // The native language confirmed in another tab is the one lookups and translations go to here too.
  onOtherTabs((news) => news.kind === 'native-language' && void loadNativeLanguage())

  async function loadNativeLanguage(): Promise<void> {
    try {
      const lang = await invoke<string | null>('load_native_language')
      if (typeof lang === 'string') nativeLanguage.value = lang
    } catch (e) {
      console.warn('[tavesh] load_native_language failed:', e)
    }
  }

  function apply(result: EditResult | null): boolean {
    if (!result) return false
    transcription.value = result.segments
    translations.value = result.translations
    return true
  }

  function sendEdit(cmd: string, args: Record<string, unknown>): Promise<boolean> {
    editsSent++
    const sent = (async () => {
      try {
        await invoke(cmd, { videoId: videoId.value, ...args })
        return true
      } catch (e) {
        console.error(`[tavesh] ${cmd} failed:`, e)
        toast.error(`Could not save the edit: ${errorText(e)}`, { duration: 5000 })
        await load()
        return false
      }
    })()
    latestEdit = sent
    return sent
  }

  // Applies a merge or split of the `replaced` rows from `idx` and sends it; it becomes the edit an
  // undo takes back.
  function sendUndoable(result: EditResult | null, idx: number, replaced: number, cmd: string, args: Record<string, unknown>): Promise<boolean> | null {
    if (!videoId.value || !result) return null
    const segments = transcription.value.slice(idx, idx + replaced)
    const before = translations.value.slice(idx, idx + replaced)
    const count = result.segments.length - transcription.value.length + replaced
    apply(result)
    const done = sendEdit(cmd, args)
    lastEdit = { id: ++editCount, idx, count, segments, translations: before, done }
    return done
  }

  function merge(i: number): Promise<boolean> {
    return sendUndoable(mergeAt(transcription.value, translations.value, i), i, 2, 'merge_segments', { idxA: i }) ?? Promise.resolve(false)
  }

  // Resolves to whether the split segment had a translation that now needs redoing.
  async function split(i: number, k: number): Promise<boolean> {
    const hadTranslation = (translations.value[i] ?? '').trim() !== ''
    const sent = sendUndoable(splitAt(transcription.value, translations.value, i, k), i, 1, 'split_segment', { idx: i, afterWordIndex: k })
    return !!sent && (await sent) && hadTranslation
  }

  // The id of the edit an undo would take back, if any.
  const undoableEdit = () => lastEdit?.id ?? null

  function restoredSegment(segment: LessonSegment, translation: string): RestoredSegment {
    const row = storedRows.get(toRaw(segment))
    return {
      start: row?.start ?? segment.start,
      end: row?.end ?? segment.end,
      speechStart: row ? (row.speech_start ?? null) : segment.speech_start,
      startOffsetMs: row?.start_offset_ms ?? segment.startOffsetMs,
      endOffsetMs: row?.end_offset_ms ?? segment.endOffsetMs,
      original: segment.text,
      translation: translation || null,
      words: row ? parseWords(row.words) : segment.words,
    }
  }

  // Takes back edit `id` if it is still the latest one; resolves to whether it was undone.
  async function undoEdit(id: number): Promise<boolean> {
    const edit = lastEdit
    if (!edit || edit.id !== id || !videoId.value) return false
    lastEdit = null
    if (!(await edit.done) || lastEdit !== null) return false
    const now = transcription.value.slice(edit.idx, edit.idx + edit.count)
    const segments = edit.segments.map((s, k) => restoredSegment(s, edit.translations[k] ?? ''))
    const nextSegments = [...transcription.value]
    nextSegments.splice(edit.idx, edit.count, ...edit.segments)
    const nextTranslations = [...translations.value]
    nextTranslations.splice(edit.idx, edit.count, ...edit.translations)
    transcription.value = nextSegments
    translations.value = nextTranslations
    return sendEdit('restore_segments', { idx: edit.idx, replacedOriginals: now.map((s) => s.text), segments })
  }

  function nudge(i: number, deltaStartMs: number, deltaEndMs: number): Promise<boolean> {
    if (!videoId.value || !transcription.value[i]) return Promise.resolve(false)
    lastEdit = null
    const offsets = nudgedOffsets(transcription.value, i, deltaStartMs, deltaEndMs)
    const next = [...transcription.value]
    next[i] = { ...next[i], ...offsets }
    transcription.value = next
    return sendEdit('update_segment_offset', { idx: i, ...offsets })
  }

  // Asks where to save, writes, then shows the file in its folder (in a browser: a download). A
  // failed write is shown and nothing is revealed.
  async function exportTranscript(format: 'txt' | 'srt'): Promise<void> {
    const title = videoInfo.value?.title ?? ''
    const content = format === 'txt' ? buildTextExport(title, transcription.value, translations.value) : buildSrtExport(transcription.value, translations.value, srtModeFor(translations.value))
    let path: string | null
    try {
      path = await saveText(`${exportFileStem(title)}.${format}`, content, { name: format.toUpperCase(), extensions: [format] })
    } catch (e) {
      toast.error(`Could not export: ${errorText(e)}`, { duration: 5000 })
      return
    }
    if (path) opener.revealItemInDir(path).catch(() => {})
  }

  async function translationSettings(): Promise<TranslationSettings> {
    const [provider, localModel, hasKey, localModels] = await Promise.all([
      invoke<string | null>('load_llm_provider').catch(() => null),
      invoke<string | null>('load_local_model').catch(() => null),
      invoke<boolean>('has_openrouter_key').then((v) => v === true, () => false),
      invoke<{ id: string }[]>('list_local_models').then((l) => (l ?? []).map((m) => m.id), () => [] as string[]),
    ])
    return { provider, localModel, hasKey, localModels }
  }

  // Where the player loads a local media file from in this run; the address carries this run's
  // token, so it is computed when needed and never stored.
  const mediaAddress = (path: string): string => convertFileSrc(path)

  // Whether the lesson's media file is still where the lesson says: true or false by the answer
  // of the app's file server, null when that cannot tell (no answer, a refused path).
  async function mediaFileFound(path: string): Promise<boolean | null> {
    try {
      const answer = await fetch(convertFileSrc(path), { method: 'HEAD' })
      if (answer.status === 404) return false
      return answer.ok ? true : null
    } catch {
      return null
    }
  }

  return {
    videoId,
    videoInfo,
    transcription,
    translations,
    sourceLang,
    lessonTargetLang,
    notFound,
    nativeLanguage,
    translationMissing,
    hasTranslation,
    complete,
    prefetch,
    open,
    reload: () => load(),
    close,
    loadNativeLanguage,
    japaneseSupportInstalled,
    merge,
    split,
    undoableEdit,
    undoEdit,
    nudge,
    exportTranscript,
    translationSettings,
    mediaAddress,
    mediaFileFound,
  }
})
