// The job queue: every long piece of work the user starts (a lesson from a video address or a
// local file, a lesson translation, a book chapter translation) runs here, one job at a time in
// the order added. Unfinished jobs are persisted through the native queue table so that a job
// interrupted by closing the app can be resumed; finished media and translation jobs go to the
// transcription history. A job whose translation failed after its transcript was saved stays in
// the table too, so that a restart shows it as the running app did.
//
// Invariants: `runningId` is set before a run starts and cleared only in its final step, and
// `runNext` does nothing while it is set. A job runs only while this page holds the queue's turn
// among the open pages (lib/job_claims): while it waits for the turn, `waitingTurn` is set and the
// job still reads as queued; the turn is given back when the run ends. A cancelled job's id stays
// in `cancelledIds` until its run ends, so late progress events of that run never touch it.
// Finished statuses always win: events never change a finished job.
//
// The app keeps each finished transcription under its job id until the lesson is saved from it
// (`get_kept_transcription`): a browser tab closed while recognition ran leaves its row and that
// answer behind, and the page that takes the row next saves the lesson from it at once, without
// asking and without recognising the media again. While the app is still at work on such a job
// (`transcriptions_at_work`), a page that opens shows it running with its progress, and carries it
// on once the app tells its end ("transcription-ended"): from the kept answer, or offered again
// when there is none. A job at work for another open page is shown the same way until it ends
// there; that page saves it and records how it ended.
//
// A page whose socket to the app drops while the app transcribes for it loses the call's answer,
// not the work: the app goes on and keeps the answer under the job id. The run waits until the app
// no longer lists the job at work and then takes the kept answer, which the app gives to the first
// page to ask once the asking socket is gone; the lesson is made once, with no second recognition.

import { defineStore } from 'pinia'
import { ref, watch } from 'vue'
import { IPC_CONNECTION_LOST, invoke, listen, type UnlistenFn } from '@/native'
import { errorText, isCancelled } from '@/lib/errors'
import { normalizeSourceLang } from '@/lib/languages'
import { cleanTranscriptSegments } from '@/lib/transcript_cleanup'
import { isYtdlpOutdatedError } from '@/lib/ytdlp_errors'
import { claimFreeJobs, claimJob, releaseJob, takeQueueTurn } from '@/lib/job_claims'
import { onOtherTabs, tellOtherTabs } from '@/services/other_tabs'
import {
  isFinished,
  isStaleYtdlpFailure,
  jobKind,
  parseStoredJob,
  resumedJob,
  retriedJob,
  translationInputs,
  ytdlpRetriedJob,
  type FailedStep,
  type HistoryRow,
  type JobStatus,
  type NewJob,
  type QueueJob,
  type StoredSegment,
} from '@/lib/queue_job'
import {
  trackLessonImported,
  trackTranscriptionFailed,
  trackTranscriptionSucceeded,
  trackTranslationFailed,
  trackTranslationSucceeded,
  type TranscriptionPerf,
} from '@/services/analytics'
import { notifyJobFinished } from '@/services/notifications'
import { useModelsStore } from './models'

interface TranscribedSegment {
  start: number
  end: number
  speech_start?: number | null
  text: string
  words?: unknown[] | null
  [field: string]: unknown
}

interface TranscriptionResult {
  segments: TranscribedSegment[]
  source_lang?: string | null
  perf?: TranscriptionPerf | null
}

const PROGRESS_EVENTS: [string, JobStatus][] = [
  ['download-progress', 'downloading'],
  ['convert-progress', 'converting'],
  ['transcribe-progress', 'transcribing'],
  ['translation-progress', 'translating'],
  ['book-translation-progress', 'translating'],
]

const cancelledError = () => new Error('cancelled')

// A command's answer lost with the page's socket: the command itself may have gone on in the app.
function connectionLost(e: unknown): boolean {
  return errorText(e).startsWith(IPC_CONNECTION_LOST)
}

// How long a run whose socket dropped waits for the app to tell a transcription's end before it
// asks again whether the job is still at work: the telling is missed when the socket drops again.
const RECHECK_AT_WORK_MS = 10_000

// A job's kept transcription is another open page's to save (get_kept_transcription answered
// {"elsewhere": true}): the run that learns so ends without a trace of its own.
const ELSEWHERE = Symbol('elsewhere')
class CarriedElsewhere extends Error {}

// A command call that a cancel interrupts: it rejects "cancelled" as soon as the signal fires,
// without waiting for the native side.
function invokeAbortable<T>(signal: AbortSignal, cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (signal.aborted) return Promise.reject(cancelledError())
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(cancelledError())
    signal.addEventListener('abort', onAbort, { once: true })
    invoke<T>(cmd, args).then(
      (v) => {
        signal.removeEventListener('abort', onAbort)
        resolve(v)
      },
      (e) => {
        signal.removeEventListener('abort', onAbort)
        reject(e)
      },
    )
  })
}

function eventText(payload: unknown): string {
  if (typeof payload === 'string') return payload
  if (payload && typeof payload === 'object') {
    const p = payload as { message?: unknown; error?: unknown }
    if (typeof p.message === 'string') return p.message
    if (typeof p.error === 'string') return p.error
  }
  return ''
}

// Waits for the local model server after its start: ready goes on; a stop, an error or a cancel
// fails the wait. All three subscriptions end with the wait.
async function waitForLocalLlmReady(signal: AbortSignal): Promise<void> {
  const offs: UnlistenFn[] = []
  try {
    await new Promise<void>((resolve, reject) => {
      if (signal.aborted) return reject(cancelledError())
      signal.addEventListener('abort', () => reject(cancelledError()), { once: true })
      const add = (event: string, handler: (payload: unknown) => void) =>
        listen(event, handler).then(
          (off) => offs.push(off),
          (e) => reject(e),
        )
      void add('local-llm-ready', () => resolve())
      void add('local-llm-stopped', (payload) => {
        const text = eventText(payload)
        reject(new Error(text ? `Local LLM process stopped unexpectedly.\n${text}` : 'Local LLM process stopped unexpectedly.'))
      })
      void add('local-llm-error', (payload) => reject(new Error(`Local LLM error: ${eventText(payload)}`)))
    })
  } finally {
    offs.forEach((off) => off())
  }
}

export const useQueueStore = defineStore('queue', () => {
  const jobs = ref<QueueJob[]>([])
  const history = ref<HistoryRow[]>([])
  const interrupted = ref<QueueJob[]>([])
  // The job that waits while another page (a browser tab) runs one; null when none does.
  const waitingForOtherPage = ref<string | null>(null)

  let runningId: string | null = null
  let abort: AbortController | null = null
  let waitingTurn: AbortController | null = null
  let releaseTurn: (() => void) | null = null
  const cancelledIds = new Set<string>()
  const models = useModelsStore()
  let started = false
  // Jobs shown running while the app works on them for another page, by id: whether their row is
  // this page's (taken when it opened) and so theirs to carry on.
  const watched = new Map<string, boolean>()
  // Ends the app told while this page read the queue table, with whether the answer was kept.
  const endedEarly = new Map<string, boolean>()
  let readingTable = false
  // Runs that wait for the end of their job's transcription after their socket dropped, by job id.
  const endWaiters = new Map<string, () => void>()

  const find = (id: string) => jobs.value.find((j) => j.id === id)

  function patch(id: string, fields: Partial<QueueJob>): void {
    const job = find(id)
    if (job) Object.assign(job, fields)
  }

  // A step boundary of a run; a job cancelled meanwhile keeps its "cancelled".
  function enterStep(id: string, status: JobStatus): void {
    if (cancelledIds.has(id)) return
    patch(id, { status, progress: 0 })
    persistJob(id)
  }

  function persistJob(id: string): void {
    const job = find(id)
    if (!job) return
    claimJob(id)
    invoke('save_queue_job', { id, payload: JSON.stringify(job) }).catch((e) => console.error('[tavesh] save_queue_job failed:', e))
  }

  function forgetPersisted(id: string): void {
    releaseJob(id)
    invoke('delete_queue_job', { id }).catch(() => {})
    forgetKeptTranscription(id)
  }

  function forgetKeptTranscription(id: string): void {
    invoke('forget_transcription', { jobId: id }).catch(() => {})
  }

  // The job ids a listing command answers (kept_transcription_jobs: the jobs whose transcription
  // the app keeps; transcriptions_at_work: those it is transcribing); none when it cannot tell.
  async function jobIds(command: 'kept_transcription_jobs' | 'transcriptions_at_work'): Promise<Set<string>> {
    try {
      return new Set((await invoke<string[]>(command)) ?? [])
    } catch (e) {
      console.error(`[tavesh] ${command} failed:`, e)
      return new Set()
    }
  }

  // The history is read again at many moments (the queue page opens, a job ends here or in another
  // page), and the app answers a page's calls side by side, so an answer can land after a newer
  // one, or after a row was deleted here. Reads are numbered as asked, and an answer older than
  // the one shown is dropped. A read asked before a delete of this page was written may still hold
  // the deleted row: a read waits for the deletes sent before it, and one answered across a delete
  // is dropped and asked again once the delete is written.
  let historyReadsAsked = 0
  let historyReadShown = 0
  let historyDeletes = 0
  const deletesUnwritten = new Set<Promise<void>>()

  async function reloadHistory(): Promise<void> {
    for (;;) {
      // The app may read the table before it writes a delete sent just before: wait for it.
      if (deletesUnwritten.size > 0) await Promise.all(deletesUnwritten)
      const asked = ++historyReadsAsked
      const deletesBefore = historyDeletes
      let rows: HistoryRow[]
      try {
        rows = (await invoke<HistoryRow[]>('get_transcription_history')) ?? []
      } catch (e) {
        console.error('[tavesh] get_transcription_history failed:', e)
        return
      }
      // Answered across a delete: asked again, after the wait above for that delete to be written.
      if (historyDeletes !== deletesBefore) continue
      if (asked < historyReadShown) return
      historyReadShown = asked
      // The same rows again (the queue page reads them each time it opens) leave the cards as they are.
      if (JSON.stringify(rows) !== JSON.stringify(history.value)) history.value = rows
      return
    }
  }

  async function loadPersisted(): Promise<void> {
    let rows: { id: string; payload: string }[]
    try {
      rows = (await invoke<{ id: string; payload: string }[]>('get_queue_jobs')) ?? []
    } catch (e) {
      console.error('[tavesh] get_queue_jobs failed:', e)
      return
    }
    // Asked before the kept answers: a transcription that ends in between is then kept.
    const atWork = rows.length > 0 ? await jobIds('transcriptions_at_work') : new Set<string>()
    // A row another open page holds is that page's job to run; this page takes the rest.
    const ours = await claimFreeJobs(rows.map((row) => row.id))
    const found: QueueJob[] = []
    for (const row of rows) {
      // A job this page added before the queue started is already in the list, not interrupted.
      if (find(row.id)) continue
      if (!ours.has(row.id) && !atWork.has(row.id)) continue
      const job = parseStoredJob(row.payload)
      if (!job) {
        if (ours.has(row.id)) forgetPersisted(row.id)
        continue
      }
      if (ours.has(row.id)) found.push(job)
      else if (!isFinished(job.status)) showAtWork(job, false)
    }
    found.sort((a, b) => (a.addedAt ?? 0) - (b.addedAt ?? 0))
    // A finished job kept in the table (a failed translation) comes back as it was shown; an
    // unfinished one whose transcription ended after its page went goes on from that transcription,
    // and one the app still transcribes shows as running until it ends.
    const kept = found.some((j) => !isFinished(j.status)) ? await jobIds('kept_transcription_jobs') : new Set<string>()
    const unfinished = found.filter((j) => !isFinished(j.status))
    jobs.value.push(...found.filter((j) => isFinished(j.status)))
    jobs.value.push(...unfinished.filter((j) => kept.has(j.id)).map(resumedJob))
    for (const job of unfinished.filter((j) => !kept.has(j.id) && atWork.has(j.id))) showAtWork(job, true)
    interrupted.value = unfinished.filter((j) => !kept.has(j.id) && !atWork.has(j.id))
  }

  // Shows `job`, which the app transcribes for another page, as running; `ours` when its row is
  // this page's to carry on.
  function showAtWork(job: QueueJob, ours: boolean): void {
    watched.set(job.id, ours)
    jobs.value.push({ ...job, status: job.status === 'pending' ? 'converting' : job.status })
    const kept = endedEarly.get(job.id)
    if (kept !== undefined) onTranscriptionEnded(job.id, kept)
  }

  function onTranscriptionEnded(id: string, kept: boolean): void {
    endWaiters.get(id)?.()
    const ours = watched.get(id)
    if (ours === undefined) {
      if (readingTable) endedEarly.set(id, kept)
      return
    }
    watched.delete(id)
    endedEarly.delete(id)
    const job = find(id)
    if (!job || job.status === 'cancelled') return
    if (!ours) {
      // Its page saves it and records how it ended, which the history shows.
      jobs.value = jobs.value.filter((j) => j.id !== id)
      void reloadHistory()
      return
    }
    if (kept) {
      // Not written back yet: the page that asked for the transcription may still be there and
      // save it (see keptTranscription).
      jobs.value.splice(jobs.value.indexOf(job), 1, resumedJob(job))
      return
    }
    // Failed or cancelled with its page gone: the learner may run it again.
    jobs.value = jobs.value.filter((j) => j.id !== id)
    interrupted.value = [...interrupted.value, job]
  }

  function onProgress(status: JobStatus, payload: unknown): void {
    const p = payload as { job_id?: unknown; progress?: unknown } | null
    if (!p || typeof p.job_id !== 'string') return
    const job = find(p.job_id)
    if (!job || cancelledIds.has(job.id) || isFinished(job.status)) return
    job.status = status
    job.progress = typeof p.progress === 'number' ? Math.round(p.progress) : job.progress
  }

  async function init(): Promise<void> {
    if (started) return
    started = true
    void models.loadOnce()
    listen('transcription-ended', (payload) => {
      const p = payload as { job_id?: unknown; kept?: unknown } | null
      if (p && typeof p.job_id === 'string') onTranscriptionEnded(p.job_id, p.kept === true)
    }).catch((e) => console.warn('[tavesh] listen transcription-ended failed:', e))
    onOtherTabs((news) => news.kind === 'history' && void reloadHistory())
    await reloadHistory()
    readingTable = true
    await loadPersisted()
    readingTable = false
    endedEarly.clear()
    for (const [event, status] of PROGRESS_EVENTS) {
      listen(event, (payload) => onProgress(status, payload)).catch((e) => console.warn(`[tavesh] listen ${event} failed:`, e))
    }
    listen('ytdlp-updated', () => retryStaleYtdlpJobs()).catch((e) => console.warn('[tavesh] listen ytdlp-updated failed:', e))
    watch(jobs, () => runNext(), { deep: true })
    runNext()
  }

  function addJob(fields: NewJob): QueueJob {
    const job: QueueJob = { ...fields, id: crypto.randomUUID(), status: 'pending', progress: 0, addedAt: Date.now() }
    jobs.value.push(job)
    persistJob(job.id)
    // The window starts the queue once the page is idle after its first paint; a job added before
    // that starts it now, so that the job runs at once.
    void init()
    if (jobKind(job) === 'transcribe') trackLessonImported(job.inputSource === 'youtube' ? 'youtube' : 'video', job.duration)
    return job
  }

  function runNext(): void {
    if (runningId) return
    const next = jobs.value.find((j) => j.status === 'pending')
    if (!next) return
    const id = next.id
    runningId = id
    const waiting = new AbortController()
    waitingTurn = waiting
    takeQueueTurn(waiting.signal, () => (waitingForOtherPage.value = id)).then(
      (release) => {
        waitingTurn = null
        waitingForOtherPage.value = null
        releaseTurn = release
        const job = find(id)
        // Cancelled in the moment the turn came: nothing ran.
        if (!job || job.status !== 'pending') return endTurn()
        void (jobKind(job) === 'book-chapter-translation' ? runBookChapterJob(id) : runMediaJob(id))
      },
      () => {
        // Given up: the job was cancelled while another page ran one.
        waitingTurn = null
        waitingForOtherPage.value = null
        endTurn()
      },
    )
  }

  function endTurn(): void {
    runningId = null
    abort = null
    releaseTurn?.()
    releaseTurn = null
    runNext()
  }

  // A job whose translation failed stays in the queue table as it ended, so that after a restart
  // it still reads "Done" with its Retry and opens its saved lesson; dismissing it deletes the row.
  function finishRun(id: string, keepPersisted = false): void {
    if (keepPersisted) persistJob(id)
    else forgetPersisted(id)
    cancelledIds.delete(id)
    endTurn()
  }

  async function startLocalServer(signal: AbortSignal, modelName: string): Promise<void> {
    await invokeAbortable(signal, 'start_local_llm_for_model', { modelId: modelName })
    await waitForLocalLlmReady(signal)
  }

  async function runBookChapterJob(id: string): Promise<void> {
    const job = { ...find(id)! }
    const provider = job.llmProvider ?? 'openrouter'
    const ctl = new AbortController()
    abort = ctl
    patch(id, { startedAt: Date.now() })
    enterStep(id, 'translating')
    try {
      if (provider === 'local') await startLocalServer(ctl.signal, job.modelName)
      await invokeAbortable(ctl.signal, 'translate_book_chapter', {
        bookId: job.bookId,
        chapterIdx: job.chapterIdx,
        targetLang: job.targetLang,
        provider,
        model: job.modelName,
        temperature: job.temperature,
        jobId: id,
      })
      if (cancelledIds.has(id)) throw cancelledError()
      patch(id, { status: 'done', progress: 100 })
    } catch (e) {
      if (isCancelled(e) || cancelledIds.has(id)) patch(id, { status: 'cancelled' })
      else patch(id, { status: 'error', error: errorText(e) })
    } finally {
      if (provider === 'local') await invoke('stop_local_llm').catch(() => {})
      patch(id, { completedAt: Date.now() })
      finishRun(id)
    }
  }

  // One media job's run: the job as it was queued, its cancel signal, and the step that failed
  // (what a retry starts from and the finished toast names).
  interface MediaRun {
    id: string
    job: QueueJob
    provider: string
    signal: AbortSignal
    startedAt: number
    failedStep?: FailedStep
  }

  async function runMediaJob(id: string): Promise<void> {
    const ctl = new AbortController()
    abort = ctl
    const job = { ...find(id)! }
    const run: MediaRun = { id, job, provider: job.llmProvider ?? 'openrouter', signal: ctl.signal, startedAt: Date.now() }
    patch(id, { startedAt: run.startedAt })
    let finalStatus: JobStatus = 'error'
    let errorMessage = ''
    let elsewhere = false
    try {
      const keySaved = await models.savedKey()
      const canTranslate = !!job.targetLang && (run.provider === 'local' || keySaved)
      const { texts, indices } = jobKind(job) === 'transcribe' ? await transcribeLesson(run) : await segmentsToTranslate(run)
      if (canTranslate && texts.length > 0) {
        await translateAndStore(run, texts, indices)
      } else {
        if (job.targetLang && texts.length > 0) patch(id, { skippedTranslation: true })
        console.warn(`[tavesh] translation NOT run for job ${id} (canTranslate=${canTranslate}, segments=${texts.length}). Completing without translating.`)
      }
      if (cancelledIds.has(id)) throw cancelledError()
      finalStatus = 'done'
      patch(id, { status: 'done', progress: 100 })
    } catch (e) {
      elsewhere = e instanceof CarriedElsewhere
      finalStatus = isCancelled(e) || cancelledIds.has(id) ? 'cancelled' : 'error'
      if (finalStatus === 'error') errorMessage = errorText(e)
      if (!elsewhere) markMediaJobEnded(run, finalStatus, errorMessage)
    } finally {
      if (elsewhere) leaveToOtherPage(id)
      else await finishMediaRun(run, finalStatus, errorMessage)
    }
  }

  // Another open page saves the job's lesson and records how it ended: this page lets the job go
  // as it is, its row and kept answer included, and shows the history that page writes.
  function leaveToOtherPage(id: string): void {
    jobs.value = jobs.value.filter((j) => j.id !== id)
    releaseJob(id)
    cancelledIds.delete(id)
    void reloadHistory()
    endTurn()
  }

  interface TranslationInputs {
    texts: string[]
    indices: number[] | null
  }

  // Transcribes the job's media, stores the lesson and its segments, and answers the segments'
  // texts for translation.
  async function transcribeLesson(run: MediaRun): Promise<TranslationInputs> {
    const { id, job } = run
    // Asked before this page writes the job's row: a page that leaves the job to another writes
    // nothing over what that page stores.
    const kept = await keptTranscription(run)
    if (kept === ELSEWHERE) throw new CarriedElsewhere()
    enterStep(id, 'converting')
    const sourceLang = normalizeSourceLang(job.sourceLang)
    if (!sourceLang) {
      run.failedStep = 'transcription'
      throw new Error(`Unsupported source language: ${job.sourceLang || '(empty)'}`)
    }
    let result: TranscriptionResult
    try {
      result = kept ?? (await transcribe(run, sourceLang))
    } catch (e) {
      if (!isCancelled(e) && !cancelledIds.has(id)) trackTranscriptionFailed(job.whisperModel)
      throw e
    }
    if (cancelledIds.has(id)) throw cancelledError()
    const cleaned = cleanTranscriptSegments(result.segments ?? [], result.source_lang)
    const lessonLang = job.sourceLang && job.sourceLang !== 'auto' ? job.sourceLang : result.source_lang ?? null
    await keepSentMedia(run)
    await saveTranscript(job, cleaned, lessonLang)
    forgetKeptTranscription(id)
    trackTranscriptionSucceeded(job.whisperModel, result.perf, (Date.now() - run.startedAt) / 1000, lessonLang ?? undefined, job.targetLang || undefined)
    return { texts: cleaned.map((s) => s.text), indices: null }
  }

  async function transcribe(run: MediaRun, sourceLang: string): Promise<TranscriptionResult> {
    const { id, job } = run
    try {
      return job.inputSource === 'youtube'
        ? await invokeAbortable<TranscriptionResult>(run.signal, 'transcribe_url', { url: job.source, model: job.whisperModel, sourceLang, jobId: id })
        : await invokeAbortable<TranscriptionResult>(run.signal, 'transcribe_local_file', { filePath: job.source, model: job.whisperModel, sourceLang, jobId: id })
    } catch (e) {
      if (!connectionLost(e)) throw e
      return await transcriptionAfterDrop(run)
    }
  }

  // The answer of a transcription whose call this page's dropped socket lost: the app goes on
  // with it and keeps its answer, which this page takes once the app has ended the job.
  async function transcriptionAfterDrop(run: MediaRun): Promise<TranscriptionResult> {
    console.warn(`[tavesh] the connection to the app dropped while job ${run.id} transcribed; waiting for the app to end it`)
    let atWork = true
    while (atWork) atWork = await stillAtWork(run)
    const kept = await keptTranscription(run)
    if (kept === ELSEWHERE) throw new CarriedElsewhere()
    if (kept) return kept
    throw new Error('The transcription did not finish. The page lost its connection to the app while the app worked on it, and the app kept no result. Run the job again.')
  }

  // Whether the app still transcribes the run's job, after waiting for it to tell the job's end
  // (or for a while, in case that telling is missed) when it does.
  async function stillAtWork(run: MediaRun): Promise<boolean> {
    // Listened for before the app is asked: an end told in between is then heard.
    let told!: () => void
    const ended = new Promise<void>((resolve) => (told = resolve))
    endWaiters.set(run.id, told)
    let timer: ReturnType<typeof setTimeout> | undefined
    let onAbort: (() => void) | undefined
    try {
      let atWork = true
      try {
        atWork = ((await invokeAbortable<string[]>(run.signal, 'transcriptions_at_work')) ?? []).includes(run.id)
      } catch (e) {
        // Dropped again: the next call opens another socket.
        if (!connectionLost(e)) throw e
      }
      if (!atWork) return false
      await new Promise<void>((resolve, reject) => {
        timer = setTimeout(resolve, RECHECK_AT_WORK_MS)
        void ended.then(resolve)
        onAbort = () => reject(cancelledError())
        if (run.signal.aborted) onAbort()
        run.signal.addEventListener('abort', onAbort)
      })
      return true
    } finally {
      clearTimeout(timer)
      if (onAbort) run.signal.removeEventListener('abort', onAbort)
      endWaiters.delete(run.id)
    }
  }

  // The job's transcription the app kept from an earlier run; none when there is none or it cannot
  // be read, and the media is then recognised again; ELSEWHERE when another open page (the one that
  // asked for it, or one that took it first) saves the lesson from it.
  async function keptTranscription(run: MediaRun): Promise<TranscriptionResult | typeof ELSEWHERE | null> {
    try {
      const kept = await invokeAbortable<TranscriptionResult | { elsewhere?: unknown } | null>(run.signal, 'get_kept_transcription', { jobId: run.id })
      return kept && 'elsewhere' in kept && kept.elsewhere === true ? ELSEWHERE : (kept as TranscriptionResult | null)
    } catch (e) {
      if (isCancelled(e)) throw e
      console.error('[tavesh] get_kept_transcription failed:', e)
      return null
    }
  }

  // A file sent from a browser goes when the app quits, and its lesson could not play after a
  // restart: the app keeps it, and the job names the kept file from then on (a retry reads it there).
  async function keepSentMedia(run: MediaRun): Promise<void> {
    if (run.job.inputSource !== 'local') return
    const kept = await invoke<string>('keep_sent_media', { path: run.job.source })
    if (kept === run.job.source) return
    run.job.source = kept
    patch(run.id, { source: kept })
    persistJob(run.id)
  }

  // The lesson and its lines in one call, which the app stores in one transaction: a save cut short
  // (the app killed, the page closed) leaves no lesson without its lines in the library.
  async function saveTranscript(job: QueueJob, cleaned: ReturnType<typeof cleanTranscriptSegments>, lessonLang: string | null): Promise<void> {
    await invoke('save_lesson', {
      lesson: {
        id: job.videoId,
        url: job.source,
        title: job.title || null,
        uploader: null,
        duration: job.duration || null,
        thumbnail: job.thumbnail || null,
        targetLang: job.targetLang || null,
        sourceLang: lessonLang || null,
        mediaType: job.mediaType ?? 'video',
        segments: cleaned.map((s, idx) => ({
          idx,
          start: s.start,
          end: s.end,
          speechStart: s.speech_start ?? null,
          original: s.text,
          translation: null,
          words: Array.isArray(s.words) && s.words.length > 0 ? s.words : null,
        })),
      },
    })
  }

  // The stored lesson's segments that a translate job works on.
  async function segmentsToTranslate(run: MediaRun): Promise<TranslationInputs> {
    enterStep(run.id, 'translating')
    const segments = await invokeAbortable<StoredSegment[]>(run.signal, 'get_segments', { videoId: run.job.videoId })
    return translationInputs(segments ?? [], !!run.job.translateOnlyMissing)
  }

  async function translateAndStore(run: MediaRun, texts: string[], indices: number[] | null): Promise<void> {
    const { id, job, provider } = run
    if (jobKind(job) === 'transcribe') enterStep(id, 'translating')
    const temperature = provider === 'local' && job.modelName.startsWith('gpt-oss-') ? 0.1 : job.temperature
    let translations: string[]
    try {
      if (provider === 'local') await startLocalServer(run.signal, job.modelName)
      translations = await invokeAbortable<string[]>(run.signal, 'translate_segments', {
        texts,
        target: job.targetLang,
        model: job.modelName,
        temperature,
        provider,
        jobId: id,
      })
    } catch (e) {
      if (isCancelled(e) || cancelledIds.has(id)) throw e
      const message = errorText(e) || 'Unknown translation error'
      console.error('[tavesh] Translation failed:', message)
      run.failedStep = 'translation'
      trackTranslationFailed(provider)
      throw new Error(message)
    }
    if (translations.length === 0) return
    const updates = translations
      .map((translation, i) => ({ idx: indices ? indices[i] : i, translation }))
      .filter((u) => u.idx !== undefined)
    // Translations that were not stored are not a finished translation: the job says so and a
    // retry makes the missing ones.
    run.failedStep = 'translation'
    try {
      await invoke('update_segment_translations', { videoId: job.videoId, updates })
    } catch (e) {
      console.error('[tavesh] update_segment_translations failed:', e)
      throw e
    }
    try {
      await invoke('update_lesson_target_lang', { id: job.videoId, targetLang: job.targetLang })
    } catch (e) {
      console.error('[tavesh] update_lesson_target_lang failed:', e)
      throw e
    }
    run.failedStep = undefined
    trackTranslationSucceeded(provider, job.modelName)
  }

  // A cancel forgets the failed step; an error keeps it on the job for its retry.
  function markMediaJobEnded(run: MediaRun, status: JobStatus, errorMessage: string): void {
    if (status === 'cancelled') {
      run.failedStep = undefined
      patch(run.id, { status: 'cancelled' })
      return
    }
    patch(run.id, { status: 'error', error: errorMessage })
    const job = find(run.id)
    if (!job) return
    if (run.failedStep) job.failedStep = run.failedStep
    else delete job.failedStep
  }

  async function finishMediaRun(run: MediaRun, finalStatus: JobStatus, errorMessage: string): Promise<void> {
    if (run.provider === 'local') {
      try {
        await invoke('stop_local_llm')
      } catch (e) {
        console.error('Failed to stop local LLM after job completion:', e)
      }
    }
    const completedAt = Date.now()
    patch(run.id, { completedAt })
    await recordHistory({ ...run.job, startedAt: run.startedAt, error: errorMessage }, finalStatus, completedAt)
    try {
      notifyJobFinished(run.job, finalStatus, run.failedStep)
    } catch {
      // The toast is a courtesy; the job's outcome is on its card.
    }
    finishRun(run.id, finalStatus === 'error' && run.failedStep === 'translation')
  }

  async function recordHistory(job: QueueJob, status: JobStatus, completedAt: number): Promise<void> {
    const startedAt = job.startedAt ?? completedAt
    const entry = {
      id: job.id,
      videoId: job.videoId || null,
      title: job.title || null,
      thumbnail: job.thumbnail || null,
      videoDuration: job.duration || null,
      source: job.source,
      whisperModel: job.whisperModel,
      targetLang: job.targetLang || null,
      status,
      error: job.error || null,
      durationSecs: (completedAt - startedAt) / 1000,
      addedAt: job.addedAt,
      startedAt,
      completedAt,
    }
    try {
      await invoke('save_transcription_history', { entry })
      // Another page showing this job learnt of its end before the row was written.
      tellOtherTabs({ kind: 'history' })
    } catch (e) {
      console.error('[tavesh] save_transcription_history failed:', e)
    }
    await reloadHistory()
  }

  function cancelJob(id: string): void {
    const job = find(id)
    if (!job) return
    const ours = watched.get(id)
    if (ours !== undefined) {
      // At work in the app for a page that is gone (or another page): the app stops it.
      if (isFinished(job.status)) return
      invoke('cancel_transcription', { jobId: id }).catch(() => {})
      job.status = 'cancelled'
      if (ours) forgetPersisted(id)
      return
    }
    // The runner may have taken the job before its first step shows: that is a running job. One
    // still waiting for the queue's turn has not started, and goes as a queued job does.
    if (id !== runningId || waitingTurn) {
      if (job.status !== 'pending') return
      if (id === runningId) waitingTurn?.abort()
      jobs.value = jobs.value.filter((j) => j.id !== id)
      forgetPersisted(id)
      return
    }
    cancelledIds.add(id)
    abort?.abort()
    invoke('cancel_transcription', { jobId: id }).catch(() => {})
    job.status = 'cancelled'
  }

  function dismissJob(id: string): void {
    jobs.value = jobs.value.filter((j) => j.id !== id)
    forgetPersisted(id)
    deleteHistory(id)
  }

  function deleteHistory(id: string): void {
    history.value = history.value.filter((r) => r.id !== id)
    historyDeletes++
    const written = invoke('delete_transcription_history', { id }).then(
      () => {},
      () => {},
    )
    deletesUnwritten.add(written)
    void written.then(() => deletesUnwritten.delete(written))
  }

  function replaceJob(job: QueueJob): void {
    const index = jobs.value.findIndex((j) => j.id === job.id)
    if (index >= 0) jobs.value.splice(index, 1, job)
    persistJob(job.id)
  }

  function retryJob(id: string): void {
    const job = find(id)
    if (!job || job.status !== 'error') return
    replaceJob(retriedJob(job, Date.now()))
  }

  function retryStaleYtdlpJobs(): void {
    for (const job of [...jobs.value]) {
      if (!isStaleYtdlpFailure(job, isYtdlpOutdatedError)) continue
      replaceJob(ytdlpRetriedJob(job))
      deleteHistory(job.id)
    }
  }

  function resumeInterrupted(): void {
    const list = interrupted.value
    interrupted.value = []
    for (const job of list) {
      const resumed = resumedJob(job)
      jobs.value.push(resumed)
      persistJob(resumed.id)
    }
  }

  function discardInterrupted(): void {
    for (const job of interrupted.value) forgetPersisted(job.id)
    interrupted.value = []
  }

  return {
    jobs,
    history,
    interrupted,
    waitingForOtherPage,
    init,
    reloadHistory,
    addJob,
    cancelJob,
    dismissJob,
    deleteHistory,
    retryJob,
    retryStaleYtdlpJobs,
    resumeInterrupted,
    discardInterrupted,
  }
})
