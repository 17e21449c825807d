// The job record of the front end's queue, persisted as its JSON text, and the pure rules that
// move a job between states.

export type JobKind = 'transcribe' | 'translate' | 'book-chapter-translation'
export type JobStatus = 'pending' | 'downloading' | 'converting' | 'transcribing' | 'translating' | 'done' | 'error' | 'cancelled'
export type FailedStep = 'transcription' | 'translation'

export interface QueueJob {
  id: string
  kind?: JobKind
  status: JobStatus
  progress: number
  addedAt: number
  startedAt?: number
  completedAt?: number
  videoId: string
  title: string
  thumbnail: string
  duration: number
  mediaType?: 'video' | 'audio'
  source: string
  inputSource: 'youtube' | 'local'
  whisperModel: string
  sourceLang: string
  targetLang: string
  llmProvider?: 'openrouter' | 'local'
  modelName: string
  temperature: number
  translateOnlyMissing?: boolean
  bookId?: string
  chapterIdx?: number
  chapterTitle?: string
  error?: string
  failedStep?: FailedStep
  skippedTranslation?: boolean
  ytdlpAutoRetried?: boolean
}

export type NewJob = Omit<QueueJob, 'id' | 'status' | 'progress' | 'addedAt'>

export interface HistoryRow {
  id: string
  video_id: string | null
  title: string | null
  thumbnail: string | null
  video_duration: number | null
  source: string
  whisper_model: string | null
  target_lang: string | null
  status: string
  error: string | null
  duration_secs: number | null
  added_at: number
  started_at: number
  completed_at: number
}

export const ACTIVE_STATUSES: readonly JobStatus[] = ['downloading', 'converting', 'transcribing', 'translating']
export const ACTIVE_QUEUE_STATUSES: readonly JobStatus[] = ['pending', ...ACTIVE_STATUSES]
export const FINISHED_STATUSES: readonly JobStatus[] = ['done', 'error', 'cancelled']

export const isRunning = (status: JobStatus) => ACTIVE_STATUSES.includes(status)
export const isActive = (status: JobStatus) => ACTIVE_QUEUE_STATUSES.includes(status)
export const isFinished = (status: JobStatus) => FINISHED_STATUSES.includes(status)
export const jobKind = (job: Pick<QueueJob, 'kind'>): JobKind => job.kind ?? 'transcribe'

// Waiting or running jobs: the sidebar's badge.
export function countActiveJobs(jobs: readonly Pick<QueueJob, 'status'>[]): number {
  return jobs.filter((j) => isActive(j.status)).length
}

function withoutRunFields(job: QueueJob): QueueJob {
  const copy = { ...job }
  delete copy.error
  delete copy.failedStep
  delete copy.startedAt
  delete copy.completedAt
  return copy
}

// A manual retry: a failed translation keeps its saved transcript and only translates the lines
// still missing.
export function retriedJob(job: QueueJob, now: number): QueueJob {
  const copy: QueueJob = { ...withoutRunFields(job), status: 'pending', progress: 0, addedAt: now }
  delete copy.ytdlpAutoRetried
  if (job.failedStep === 'translation' && jobKind(job) === 'transcribe') {
    copy.kind = 'translate'
    copy.translateOnlyMissing = true
  }
  return copy
}

export function isStaleYtdlpFailure(job: QueueJob, isOutdated: (text: string) => boolean): boolean {
  return (
    job.status === 'error' &&
    job.inputSource === 'youtube' &&
    jobKind(job) === 'transcribe' &&
    job.failedStep !== 'translation' &&
    !job.ytdlpAutoRetried &&
    isOutdated(job.error ?? '')
  )
}

export function ytdlpRetriedJob(job: QueueJob): QueueJob {
  return { ...withoutRunFields(job), status: 'pending', progress: 0, ytdlpAutoRetried: true }
}

// A job left unfinished by an earlier run. One that had reached translation has its transcript
// saved already, so it resumes as a translation of the missing lines.
export function resumedJob(job: QueueJob): QueueJob {
  const copy: QueueJob = { ...withoutRunFields(job), status: 'pending', progress: 0 }
  if (job.status === 'translating' && jobKind(job) === 'transcribe') {
    copy.kind = 'translate'
    copy.translateOnlyMissing = true
  }
  return copy
}

export interface StoredSegment {
  idx: number
  original: string
  translation?: string | null
}

// The texts a translate job sends, with the segment idx of each when only the missing ones go
// (null: match by position).
export function translationInputs(segments: readonly StoredSegment[], onlyMissing: boolean): { texts: string[]; indices: number[] | null } {
  if (!onlyMissing) return { texts: segments.map((s) => s.original), indices: null }
  const missing = segments.filter((s) => !s.translation || !s.translation.trim())
  return { texts: missing.map((s) => s.original), indices: missing.map((s) => s.idx) }
}

// Reads one persisted row; null when its payload cannot be a job.
export function parseStoredJob(payload: string): QueueJob | null {
  let value: unknown
  try {
    value = JSON.parse(payload)
  } catch {
    return null
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null
  const job = value as QueueJob
  return typeof job.id === 'string' ? job : null
}
