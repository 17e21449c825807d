// What the queue page shows of jobs and history rows.

import { formatDate, formatElapsed } from './format'
import { languageLabel } from './languages'
import { explainFailure } from './errors'
import { ACTIVE_STATUSES, jobKind, type HistoryRow, type JobStatus, type QueueJob } from './queue_job'

export const STATUS_LABELS: Record<JobStatus, string> = {
  pending: 'Queued',
  downloading: 'Downloading',
  converting: 'Converting',
  transcribing: 'Transcribing',
  translating: 'Translating',
  done: 'Done',
  error: 'Failed',
  cancelled: 'Cancelled',
}

export function statusLabel(job: QueueJob): string {
  if (job.status === 'error' && job.failedStep === 'translation') return 'Done'
  if (job.status === 'done' && job.skippedTranslation) return jobKind(job) === 'translate' ? 'Not translated' : 'Transcribed (not translated)'
  const label = STATUS_LABELS[job.status] ?? job.status
  if (ACTIVE_STATUSES.includes(job.status) && job.progress > 0) return `${label} ${job.progress}%`
  return label
}

// A job failed only in translation still has its lesson: it looks done.
export function cardLook(job: QueueJob): JobStatus {
  return job.status === 'error' && job.failedStep === 'translation' ? 'done' : job.status
}

export function jobSubtitle(job: QueueJob): string {
  const lang = languageLabel(job.targetLang)
  if (job.failedStep === 'translation') return 'Transcription'
  const kind = jobKind(job)
  if (kind === 'book-chapter-translation') {
    const title = job.chapterTitle?.trim()
    const chapter = title || (typeof job.chapterIdx === 'number' ? `Chapter ${job.chapterIdx + 1}` : 'Chapter')
    return lang ? `${chapter} · ${lang}` : chapter
  }
  if (kind === 'translate') return lang ? `Translation · ${lang}` : 'Translation'
  return lang ? `Transcription + Translation · ${lang}` : 'Transcription'
}

export function historySubtitle(row: HistoryRow): string {
  const lang = languageLabel(row.target_lang)
  if (row.whisper_model) return lang ? `Transcription + Translation · ${lang}` : 'Transcription'
  return lang ? `Translation · ${lang}` : 'Translation'
}

export function jobTimeLine(job: QueueJob): string {
  const date = formatDate(job.completedAt ?? job.addedAt)
  if (job.completedAt && job.startedAt) return `Processed in ${formatElapsed((job.completedAt - job.startedAt) / 1000)} • ${date}`
  return date
}

// A running job shows how long it has been at work: some steps report no percentage for minutes.
export function runningTimeLine(job: QueueJob, now: number): string {
  if (!job.startedAt) return 'Starting…'
  return `${formatElapsed(Math.max(0, now - job.startedAt) / 1000)} elapsed`
}

export function historyTimeLine(row: HistoryRow): string {
  const processed = row.duration_secs == null ? 'Processed' : `Processed in ${formatElapsed(row.duration_secs)}`
  return `${processed} • ${formatDate(row.completed_at)}`
}

// A failure of a job that began at a video address: yt-dlp's report in the learner's words where
// one is known (the stored text stays as it was: the retry after a yt-dlp update reads it).
const fromVideoSite = (source: string, text: string): string => (/^https?:\/\//i.test(source) && text.includes('yt-dlp') ? explainFailure('video-site', text).message : text)

export function jobErrorLine(job: QueueJob): string {
  if (job.status !== 'error' || !job.error || !job.error.trim()) return ''
  const text = job.error.trim()
  return job.failedStep === 'translation' ? `Translation failed (transcript saved): ${text}` : fromVideoSite(job.source, text)
}

export function historyErrorLine(row: HistoryRow): string {
  return row.status === 'error' && row.error ? fromVideoSite(row.source, row.error) : ''
}

export type LessonQuery = Record<string, string>

// A job failed only in translation has its lesson saved: it opens like a done one.
export function jobLessonLink(job: QueueJob, lessonIds: ReadonlySet<string>, bookIds: ReadonlySet<string>): LessonQuery | null {
  if (cardLook(job) !== 'done') return null
  if (jobKind(job) === 'book-chapter-translation') {
    if (!job.bookId || !bookIds.has(job.bookId)) return null
    return { bookId: job.bookId, chapterIdx: String(job.chapterIdx ?? 0) }
  }
  if (!lessonIds.has(job.videoId)) return null
  const query: LessonQuery = { videoId: job.videoId, targetLang: job.targetLang ?? '' }
  if (job.inputSource === 'local') query.localFilePath = job.source
  return query
}

export function historyLessonLink(row: HistoryRow, lessonIds: ReadonlySet<string>): LessonQuery | null {
  if (row.status !== 'done' || !row.video_id || !lessonIds.has(row.video_id)) return null
  return { videoId: row.video_id, targetLang: row.target_lang ?? '' }
}

export const matchesSearch = (title: string | null | undefined, search: string) => {
  const needle = search.trim().toLowerCase()
  return !needle || (title || 'Untitled').toLowerCase().includes(needle)
}

export type GridItem = { type: 'job'; job: QueueJob } | { type: 'history'; row: HistoryRow }

const itemTime = (item: GridItem) => (item.type === 'job' ? item.job.completedAt ?? item.job.addedAt : item.row.completed_at)
const itemDone = (item: GridItem) => (item.type === 'job' ? item.job.status : item.row.status) === 'done'

export interface QueueView {
  current: QueueJob | null
  grid: GridItem[]
  anyEntries: boolean // any job or shown history row, search aside
  shownHistory: HistoryRow[] // history rows not hidden by a job of this run, search aside
}

export function buildQueueView(jobs: readonly QueueJob[], history: readonly HistoryRow[], search: string): QueueView {
  const running = jobs.find((j) => ACTIVE_STATUSES.includes(j.status)) ?? null
  const current = running && matchesSearch(running.title, search) ? running : null
  const jobIds = new Set(jobs.map((j) => j.id))
  const shownHistory = history.filter((r) => !jobIds.has(r.id))
  const items: GridItem[] = [
    ...jobs.filter((j) => j !== running && matchesSearch(j.title, search)).map((job): GridItem => ({ type: 'job', job })),
    ...shownHistory.filter((r) => matchesSearch(r.title, search)).map((row): GridItem => ({ type: 'history', row })),
  ]
  items.sort((a, b) => Number(itemDone(a)) - Number(itemDone(b)) || itemTime(b) - itemTime(a))
  return { current, grid: items, anyEntries: jobs.length > 0 || shownHistory.length > 0, shownHistory }
}

export interface ClearingCounts {
  doneJobs: QueueJob[]
  failedJobs: QueueJob[]
  doneRows: HistoryRow[]
  failedRows: HistoryRow[]
}

const failedOrCancelled = (status: string) => status === 'error' || status === 'cancelled'

// Bulk clearing works on every entry, whatever the search shows.
export function clearingSets(jobs: readonly QueueJob[], shownHistory: readonly HistoryRow[]): ClearingCounts {
  return {
    doneJobs: jobs.filter((j) => j.status === 'done'),
    failedJobs: jobs.filter((j) => failedOrCancelled(j.status)),
    doneRows: shownHistory.filter((r) => r.status === 'done'),
    failedRows: shownHistory.filter((r) => failedOrCancelled(r.status)),
  }
}

export function interruptedText(count: number): { head: string; tail: string } {
  const head = count === 1 ? '1 job was interrupted' : `${count} jobs were interrupted`
  return { head, tail: ` The app closed before ${count === 1 ? 'it' : 'they'} finished. Resume where you left off? ` }
}
