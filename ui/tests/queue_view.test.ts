import { describe, expect, it } from 'vitest'
import { buildQueueView, clearingSets, historyErrorLine, historyLessonLink, interruptedText, jobErrorLine, jobLessonLink, jobSubtitle, statusLabel } from '@/lib/queue_view'
import { countActiveJobs, retriedJob, resumedJob, translationInputs, type HistoryRow, type QueueJob } from '@/lib/queue_job'

function job(fields: Partial<QueueJob>): QueueJob {
  return {
    id: 'j',
    status: 'pending',
    progress: 0,
    addedAt: 1000,
    videoId: 'v',
    title: 'T',
    thumbnail: '',
    duration: 10,
    source: 'https://youtu.be/abcdefghijk',
    inputSource: 'youtube',
    whisperModel: 'large-v3-turbo',
    sourceLang: 'auto',
    targetLang: '',
    modelName: 'm',
    temperature: 0.1,
    ...fields,
  }
}

function row(fields: Partial<HistoryRow>): HistoryRow {
  return {
    id: 'h',
    video_id: 'v',
    title: 'H',
    thumbnail: null,
    video_duration: null,
    source: '',
    whisper_model: 'large-v3-turbo',
    target_lang: null,
    status: 'done',
    error: null,
    duration_secs: 5,
    added_at: 1,
    started_at: 2,
    completed_at: 3,
    ...fields,
  }
}

describe('card texts', () => {
  it.each([
    { name: 'running with progress', job: job({ status: 'downloading', progress: 42 }), want: 'Downloading 42%' },
    { name: 'running at zero', job: job({ status: 'converting', progress: 0 }), want: 'Converting' },
    { name: 'translation failed reads done', job: job({ status: 'error', failedStep: 'translation' }), want: 'Done' },
    { name: 'failed', job: job({ status: 'error' }), want: 'Failed' },
    { name: 'skipped translation', job: job({ status: 'done', skippedTranslation: true }), want: 'Transcribed (not translated)' },
    { name: 'translate job skipped', job: job({ status: 'done', kind: 'translate', skippedTranslation: true }), want: 'Not translated' },
    { name: 'queued', job: job({}), want: 'Queued' },
  ])('status label: $name', ({ job, want }) => {
    expect(statusLabel(job)).toBe(want)
  })

  it.each([
    { name: 'media with target', job: job({ targetLang: 'de' }), want: 'Transcription + Translation · German' },
    { name: 'media without target', job: job({}), want: 'Transcription' },
    { name: 'translation failed', job: job({ targetLang: 'de', failedStep: 'translation' }), want: 'Transcription' },
    { name: 'translate unknown code', job: job({ kind: 'translate', targetLang: 'xx' }), want: 'Translation · xx' },
    { name: 'chapter without title', job: job({ kind: 'book-chapter-translation', chapterIdx: 2, targetLang: 'fr' }), want: 'Chapter 3 · French' },
    { name: 'chapter titled', job: job({ kind: 'book-chapter-translation', chapterTitle: '  Intro ', chapterIdx: 0 }), want: 'Intro' },
  ])('subtitle: $name', ({ job, want }) => {
    expect(jobSubtitle(job)).toBe(want)
  })

  it('prefixes a translation failure', () => {
    expect(jobErrorLine(job({ status: 'error', failedStep: 'translation', error: ' 429 too many \n' }))).toBe('Translation failed (transcript saved): 429 too many')
    expect(jobErrorLine(job({ status: 'error', error: '   ' }))).toBe('')
  })

  // yt-dlp's report as the download step stores it; other failures of the same job, and any
  // failure of a local file's job, read as they were.
  const OFFLINE_YTDLP = "yt-dlp failed (code Some(1)): ERROR: [youtube] abcdefghijk: Unable to download API page: <urlopen error [Errno -2] Name or service not known>"
  const SITE_DOWN = "The video site can't be reached: check your internet connection, then try again."
  it.each([
    { name: 'video offline', source: 'https://youtu.be/abcdefghijk', error: OFFLINE_YTDLP, want: SITE_DOWN },
    { name: 'video removed', source: 'https://youtu.be/abcdefghijk', error: 'yt-dlp failed (code Some(1)): ERROR: [youtube] x: Video unavailable', want: /^This video can't be opened/ },
    { name: 'yt-dlp missing', source: 'https://youtu.be/abcdefghijk', error: 'yt-dlp: program not found (looked in binaries/, TAVESH_BIN_DIR and PATH)', want: /^The video downloader, yt-dlp, is not installed/ },
    {
      name: 'video, yt-dlp failure no rule knows',
      source: 'https://youtu.be/abcdefghijk',
      error: 'yt-dlp failed (code Some(1)): ERROR: [youtube] abcdefghijk: Sign in to confirm your age',
      want: 'The video downloader, yt-dlp, could not get this video. It said: “Sign in to confirm your age”',
    },
    { name: 'video, speech model failure', source: 'https://youtu.be/abcdefghijk', error: 'Whisper inference timed out', want: 'Whisper inference timed out' },
    { name: 'local file', source: '/home/u/a.mp3', error: 'yt-dlp failed: Name or service not known', want: 'yt-dlp failed: Name or service not known' },
  ])('failure line: $name', ({ source, error, want }) => {
    for (const line of [jobErrorLine(job({ status: 'error', source, error })), historyErrorLine(row({ status: 'error', source, error }))]) {
      if (typeof want === 'string') expect(line).toBe(want)
      else expect(line).toMatch(want)
    }
  })

  it.each([
    { n: 1, want: '1 job was interrupted The app closed before it finished. Resume where you left off? ' },
    { n: 3, want: '3 jobs were interrupted The app closed before they finished. Resume where you left off? ' },
  ])('interrupted banner for $n', ({ n, want }) => {
    const t = interruptedText(n)
    expect(t.head + t.tail).toBe(want)
  })
})

describe('queue view', () => {
  it('puts the running job on top, unfinished entries first, and hides a row of a job of this run', () => {
    const jobs = [
      job({ id: 'a', status: 'done', completedAt: 50 }),
      job({ id: 'b', status: 'downloading', title: 'Running' }),
      job({ id: 'c', status: 'pending', addedAt: 40 }),
      job({ id: 'd', status: 'error', completedAt: 30 }),
    ]
    const history = [row({ id: 'a', completed_at: 50 }), row({ id: 'old', completed_at: 60 })]
    const view = buildQueueView(jobs, history, '')
    expect(view.current?.id).toBe('b')
    expect(view.grid.map((i) => (i.type === 'job' ? i.job.id : `row:${i.row.id}`))).toEqual(['c', 'd', 'row:old', 'a'])
  })

  it('shows only the running job when the search matches only it, with no empty card', () => {
    const view = buildQueueView([job({ id: 'b', status: 'transcribing', title: 'Alpha' }), job({ id: 'c', title: 'Beta' })], [], 'alp')
    expect([view.current?.id, view.grid.length, view.anyEntries]).toEqual(['b', 0, true])
  })

  it('clears every done entry whatever the search shows', () => {
    const jobs = [job({ id: 'a', status: 'done', title: 'x' }), job({ id: 'b', status: 'cancelled' }), job({ id: 'c', status: 'error' })]
    const view = buildQueueView(jobs, [row({ id: 'r1', title: 'zzz' }), row({ id: 'r2', status: 'error' })], 'nothing matches')
    const sets = clearingSets(jobs, view.shownHistory)
    expect(sets.doneJobs.map((j) => j.id)).toEqual(['a'])
    expect(sets.failedJobs.map((j) => j.id)).toEqual(['b', 'c'])
    expect(sets.doneRows.map((r) => r.id)).toEqual(['r1'])
    expect(sets.failedRows.map((r) => r.id)).toEqual(['r2'])
  })

  it('counts waiting and running jobs for the badge', () => {
    expect(countActiveJobs([job({}), job({ status: 'translating' }), job({ status: 'done' }), job({ status: 'cancelled' })])).toBe(2)
  })
})

describe('lesson links', () => {
  it('opens a done local lesson only while the lesson exists', () => {
    const done = job({ status: 'done', videoId: 'v1', inputSource: 'local', source: '/m/a.mp3', targetLang: 'de' })
    expect(jobLessonLink(done, new Set(['v1']), new Set())).toEqual({ videoId: 'v1', targetLang: 'de', localFilePath: '/m/a.mp3' })
    expect(jobLessonLink(done, new Set(), new Set())).toBeNull()
    expect(jobLessonLink({ ...done, status: 'error' }, new Set(['v1']), new Set())).toBeNull()
    expect(jobLessonLink({ ...done, status: 'error', failedStep: 'translation' }, new Set(['v1']), new Set())).toEqual({ videoId: 'v1', targetLang: 'de', localFilePath: '/m/a.mp3' })
  })

  it('opens a chapter job at its chapter', () => {
    const chapter = job({ status: 'done', kind: 'book-chapter-translation', bookId: 'b1', chapterIdx: 4 })
    expect(jobLessonLink(chapter, new Set(), new Set(['b1']))).toEqual({ bookId: 'b1', chapterIdx: '4' })
  })

  it('opens a done history row with an empty target when none', () => {
    expect(historyLessonLink(row({ video_id: 'v9' }), new Set(['v9']))).toEqual({ videoId: 'v9', targetLang: '' })
  })
})

describe('job transitions', () => {
  it('a retry after a failed translation translates only the missing lines', () => {
    const failed = job({ status: 'error', failedStep: 'translation', error: 'x', startedAt: 1, completedAt: 2, ytdlpAutoRetried: true })
    const retry = retriedJob(failed, 99)
    expect(retry).toMatchObject({ kind: 'translate', translateOnlyMissing: true, status: 'pending', progress: 0, addedAt: 99, id: 'j' })
    for (const gone of ['error', 'failedStep', 'startedAt', 'completedAt', 'ytdlpAutoRetried']) expect(retry).not.toHaveProperty(gone)
  })

  it.each([
    { name: 'converting runs again', status: 'converting' as const, kind: undefined },
    { name: 'translating becomes a translation', status: 'translating' as const, kind: 'translate' },
  ])('resume: $name', ({ status, kind }) => {
    expect(resumedJob(job({ status, progress: 40 })).kind).toBe(kind)
  })

  it('picks missing translations by idx', () => {
    const segments = [
      { idx: 0, original: 'a', translation: 'A' },
      { idx: 1, original: 'b', translation: ' ' },
      { idx: 2, original: 'c', translation: null },
    ]
    expect(translationInputs(segments, true)).toEqual({ texts: ['b', 'c'], indices: [1, 2] })
    expect(translationInputs(segments, false)).toEqual({ texts: ['a', 'b', 'c'], indices: null })
  })
})
