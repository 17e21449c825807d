import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { mount } from '@vue/test-utils'
import { deferred, fake, settle } from './support/fake_native'
import { FakeLocks } from './support/fake_locks'
import { toast } from '@/services/toast'
import type { HistoryRow, NewJob } from '@/lib/queue_job'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)
vi.mock('@/services/toast', () => ({ toast: { custom: vi.fn(), success: vi.fn(), error: vi.fn(), info: vi.fn() } }))

import { useQueueStore } from '@/stores/queue'
import { releaseJob } from '@/lib/job_claims'
import QueueTranscriptionCard from '@/components/QueueTranscriptionCard.vue'
import { statusLabel } from '@/lib/queue_view'
import { resetPrefsForTests } from '@/services/prefs'
import { resetOtherTabsForTests } from '@/services/other_tabs'

const english = {
  segments: [
    { start: 0, end: 2, text: 'Hello there.', words: [{ word: 'Hello', start: 0, end: 1 }] },
    { start: 3, end: 5, text: 'How are you today?' },
  ],
  source_lang: 'en',
  perf: { transcription_ms: 1000, audio_seconds: 5, backend: 'cpu', device: 'cpu', threads: 4 },
}

function mediaJob(fields: Partial<NewJob> = {}): NewJob {
  return {
    videoId: 'vid',
    title: 'Talk',
    thumbnail: '',
    duration: 5,
    mediaType: 'audio',
    source: '/m/talk.mp3',
    inputSource: 'local',
    whisperModel: 'large-v3-turbo',
    sourceLang: 'auto',
    targetLang: '',
    llmProvider: 'openrouter',
    modelName: 'openai/gpt-4o-mini',
    temperature: 0.1,
    ...fields,
  }
}

function historyRow(id: string): HistoryRow {
  const at = 1_700_000_000_000
  return { id, video_id: id, title: id, thumbnail: null, video_duration: 5, source: `/m/${id}.mp3`, whisper_model: 'large-v3-turbo', target_lang: null, status: 'done', error: null, duration_secs: 1, added_at: at, started_at: at, completed_at: at + 1000 }
}

// The app's side of jobs shared between pages: the queue's table of rows, the answers it keeps
// for jobs whose page is gone, and the jobs it is transcribing.
function fakeSharedJobs() {
  const table = new Map<string, string>()
  fake.on('save_queue_job', (a: Record<string, unknown>) => void table.set(a.id as string, a.payload as string))
  fake.on('delete_queue_job', (a: Record<string, unknown>) => void table.delete(a.id as string))
  fake.on('get_queue_jobs', () => [...table].map(([id, payload]) => ({ id, payload })))
  const answers = new Map<string, unknown>()
  const atWork = new Set<string>()
  fake.on('kept_transcription_jobs', () => [...answers.keys()])
  fake.on('transcriptions_at_work', () => [...atWork])
  fake.on('forget_transcription', (a: Record<string, unknown>) => void answers.delete(a.jobId as string))
  return { table, answers, atWork }
}

async function startedStore() {
  const store = useQueueStore()
  await store.init()
  return store
}

beforeEach(() => {
  setActivePinia(createPinia())
  fake.reset()
  resetPrefsForTests()
  resetOtherTabsForTests()
  vi.mocked(toast.custom).mockClear()
  for (const cmd of ['plugin:event|emit_to_others', 'get_kept_transcription', 'forget_transcription', 'save_queue_job', 'delete_queue_job', 'save_transcription_history', 'delete_transcription_history', 'save_lesson', 'update_segment_translations', 'update_lesson_target_lang', 'stop_local_llm', 'cancel_transcription'])
    fake.on(cmd, null)
  fake.on('has_openrouter_key', false)
  fake.on('get_transcription_history', [])
  fake.on('get_queue_jobs', [])
  fake.on('kept_transcription_jobs', [])
  fake.on('transcriptions_at_work', [])
  fake.on('transcribe_local_file', english)
  // A file of the learner's own: the app names it as it is.
  fake.on('keep_sent_media', (a: Record<string, unknown>) => a.path)
  fake.on('plugin:store|load', 1)
  fake.on('plugin:store|load_entries', { rid: 1, entries: [] })
  fake.on('plugin:store|set', null)
  fake.on('plugin:store|save', null)
})

describe('queue store', () => {
  it('runs jobs one at a time in the order added', async () => {
    const first = deferred()
    fake.on('transcribe_local_file', (args: Record<string, unknown>) => (args.filePath === '/m/1.mp3' ? first.promise : english))
    const store = await startedStore()
    store.addJob(mediaJob({ source: '/m/1.mp3' }))
    store.addJob(mediaJob({ source: '/m/2.mp3' }))
    await settle()
    expect(fake.callsOf('transcribe_local_file').map((a) => a.filePath)).toEqual(['/m/1.mp3'])
    first.resolve(english)
    await settle()
    expect(fake.callsOf('transcribe_local_file').map((a) => a.filePath)).toEqual(['/m/1.mp3', '/m/2.mp3'])
    expect(store.jobs.map((j) => j.status)).toEqual(['done', 'done'])
  })

  it('saves the cleaned transcript and completes without translation when no target is set', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const store = await startedStore()
    const job = store.addJob(mediaJob())
    await settle()
    expect(store.jobs[0]).toMatchObject({ status: 'done', progress: 100 })
    expect(store.jobs[0].skippedTranslation).toBeUndefined()
    expect(fake.callsOf('save_lesson')[0].lesson).toMatchObject({
      id: 'vid',
      sourceLang: 'en',
      mediaType: 'audio',
      targetLang: null,
      segments: [
        { idx: 0, start: 0, end: 2, speechStart: null, original: 'Hello there.', translation: null, words: [{ word: 'Hello', start: 0, end: 1 }] },
        { idx: 1, start: 3, end: 5, speechStart: null, original: 'How are you today?', translation: null, words: null },
      ],
    })
    expect(fake.callsOf('delete_queue_job')).toContainEqual({ id: job.id })
    expect(warn).toHaveBeenCalledWith(`[tavesh] translation NOT run for job ${job.id} (canTranslate=false, segments=2). Completing without translating.`)
    warn.mockRestore()
  })

  it('marks a skipped translation when a target is set but no key is saved', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const store = await startedStore()
    store.addJob(mediaJob({ targetLang: 'de' }))
    await settle()
    expect(store.jobs[0]).toMatchObject({ status: 'done', skippedTranslation: true })
    expect(fake.callsOf('translate_segments')).toHaveLength(0)
  })

  it('fails an unsupported source language at the transcription step', async () => {
    const store = await startedStore()
    store.addJob(mediaJob({ sourceLang: 'zh' }))
    await settle()
    expect(store.jobs[0]).toMatchObject({ status: 'error', error: 'Unsupported source language: zh', failedStep: 'transcription' })
  })

  it('shows a missing command as the failure of the job', async () => {
    fake.handlers.delete('transcribe_local_file')
    const store = await startedStore()
    store.addJob(mediaJob())
    await settle()
    expect(store.jobs[0]).toMatchObject({ status: 'error', error: 'Command transcribe_local_file not found' })
    expect(store.jobs[0].failedStep).toBeUndefined()
    expect(fake.callsOf('save_transcription_history')[0].entry).toMatchObject({ status: 'error', error: 'Command transcribe_local_file not found' })
  })

  it('cancels a running job at once, ignores its later progress, keeps a history row and shows no toast', async () => {
    const running = deferred()
    fake.on('transcribe_local_file', () => running.promise)
    const store = await startedStore()
    const job = store.addJob(mediaJob())
    await settle()
    fake.emit('transcribe-progress', { job_id: job.id, progress: 30 })
    expect(store.jobs[0]).toMatchObject({ status: 'transcribing', progress: 30 })
    store.cancelJob(job.id)
    expect(store.jobs[0].status).toBe('cancelled')
    fake.emit('transcribe-progress', { job_id: job.id, progress: 60 })
    await settle()
    expect(store.jobs[0]).toMatchObject({ status: 'cancelled', progress: 30 })
    expect(fake.callsOf('cancel_transcription')).toEqual([{ jobId: job.id }])
    expect(fake.callsOf('save_transcription_history')[0].entry).toMatchObject({ id: job.id, status: 'cancelled', error: null })
    expect(toast.custom).not.toHaveBeenCalled()
    running.resolve(english)
    await settle()
    expect(fake.callsOf('save_lesson')).toHaveLength(0)
  })

  it('removes a pending job without a history row when cancelled', async () => {
    const running = deferred()
    fake.on('transcribe_local_file', () => running.promise)
    const store = await startedStore()
    store.addJob(mediaJob({ source: '/m/1.mp3' }))
    const waiting = store.addJob(mediaJob({ source: '/m/2.mp3' }))
    await settle()
    store.cancelJob(waiting.id)
    expect(store.jobs).toHaveLength(1)
    expect(fake.callsOf('delete_queue_job')).toContainEqual({ id: waiting.id })
    running.resolve(english)
    await settle()
    expect(fake.callsOf('save_transcription_history').map((c) => (c.entry as { id: string }).id)).not.toContain(waiting.id)
  })

  it('sends the job id with a translation so that its cancel reaches the native side', async () => {
    fake.on('has_openrouter_key', true)
    const translating = deferred()
    fake.on('translate_segments', () => translating.promise)
    const store = await startedStore()
    const job = store.addJob(mediaJob({ targetLang: 'de' }))
    await settle()
    expect(fake.callsOf('translate_segments')[0]).toMatchObject({ jobId: job.id, target: 'de', texts: ['Hello there.', 'How are you today?'], provider: 'openrouter' })
    store.cancelJob(job.id)
    await settle()
    expect(fake.callsOf('cancel_transcription')).toEqual([{ jobId: job.id }])
    expect(store.jobs[0].status).toBe('cancelled')
  })

  it('a failed translation reads as a translation failure and its retry translates only the missing lines', async () => {
    fake.on('has_openrouter_key', true)
    fake.fail('translate_segments', '429 rate limited')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const store = await startedStore()
    const job = store.addJob(mediaJob({ targetLang: 'de' }))
    await settle()
    expect(store.jobs[0]).toMatchObject({ status: 'error', failedStep: 'translation', error: '429 rate limited' })
    fake.on('get_segments', [
      { idx: 0, original: 'Hello there.', translation: 'Hallo.' },
      { idx: 1, original: 'How are you today?', translation: null },
    ])
    fake.on('translate_segments', ['Wie geht es dir heute?'])
    store.retryJob(job.id)
    await settle()
    expect(fake.callsOf('transcribe_local_file')).toHaveLength(1)
    expect(fake.callsOf('translate_segments')[1].texts).toEqual(['How are you today?'])
    expect(fake.callsOf('update_segment_translations')).toEqual([{ videoId: 'vid', updates: [{ idx: 1, translation: 'Wie geht es dir heute?' }] }])
    expect(store.jobs[0]).toMatchObject({ id: job.id, kind: 'translate', status: 'done' })
  })

  it('keeps a job whose translation failed across a restart, as it was shown', async () => {
    fake.on('has_openrouter_key', true)
    fake.fail('translate_segments', '429 rate limited')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const before = await startedStore()
    const job = before.addJob(mediaJob({ targetLang: 'de' }))
    await settle()
    expect(fake.callsOf('delete_queue_job')).not.toContainEqual({ id: job.id })
    const saved = fake.callsOf('save_queue_job').filter((c) => c.id === job.id).pop()!
    setActivePinia(createPinia())
    fake.on('get_queue_jobs', [{ id: job.id, payload: saved.payload }])
    const after = await startedStore()
    expect(after.interrupted).toEqual([])
    expect(after.jobs).toEqual([expect.objectContaining({ id: job.id, status: 'error', failedStep: 'translation', error: '429 rate limited' })])
    expect(statusLabel(after.jobs[0])).toBe('Done')
    after.dismissJob(job.id)
    expect(fake.callsOf('delete_queue_job')).toContainEqual({ id: job.id })
  })

  it('does not report done when the translations could not be stored', async () => {
    fake.on('has_openrouter_key', true)
    fake.on('translate_segments', ['Hallo.', 'Wie geht es?'])
    fake.fail('update_segment_translations', 'database is locked')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const store = await startedStore()
    store.addJob(mediaJob({ targetLang: 'de' }))
    await settle()
    expect(store.jobs[0]).toMatchObject({ status: 'error', failedStep: 'translation', error: 'database is locked' })
  })

  it('stops the local model server after every local job and uses 0.1 for gpt-oss models', async () => {
    fake.on('start_local_llm_for_model', () => {
      setTimeout(() => fake.emit('local-llm-ready', null), 0)
      return null
    })
    fake.on('translate_segments', ['a', 'b'])
    const store = await startedStore()
    store.addJob(mediaJob({ llmProvider: 'local', modelName: 'gpt-oss-20b', targetLang: 'de', temperature: 0.3 }))
    store.addJob(mediaJob({ llmProvider: 'local', source: '/m/2.mp3' }))
    await settle(40)
    expect(fake.callsOf('translate_segments')[0].temperature).toBe(0.1)
    expect(fake.callsOf('stop_local_llm')).toHaveLength(2)
  })

  it('fails with the server text when the local model server stops', async () => {
    fake.on('start_local_llm_for_model', () => {
      setTimeout(() => fake.emit('local-llm-stopped', null), 0)
      return null
    })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const store = await startedStore()
    store.addJob(mediaJob({ llmProvider: 'local', modelName: 'qwen', targetLang: 'de' }))
    await settle(40)
    expect(store.jobs[0]).toMatchObject({ status: 'error', error: 'Local LLM process stopped unexpectedly.', failedStep: 'translation' })
  })

  it('puts a stale yt-dlp failure back once after an update', async () => {
    fake.fail('transcribe_url', 'ERROR: HTTP Error 403: Forbidden')
    const store = await startedStore()
    store.addJob(mediaJob({ inputSource: 'youtube', source: 'https://youtu.be/abcdefghijk' }))
    await settle()
    expect(store.jobs[0].status).toBe('error')
    fake.emit('ytdlp-updated', null)
    await settle()
    expect(fake.callsOf('transcribe_url')).toHaveLength(2)
    expect(store.jobs[0]).toMatchObject({ status: 'error', ytdlpAutoRetried: true })
    fake.emit('ytdlp-updated', null)
    await settle()
    expect(fake.callsOf('transcribe_url')).toHaveLength(2)
  })

  it('offers persisted jobs for resume, deletes unreadable rows, and resumes a translating job as a translation', async () => {
    const translating = { ...mediaJob({ targetLang: 'de' }), id: 'j1', status: 'translating', progress: 50, addedAt: 20 }
    const converting = { ...mediaJob(), id: 'j2', status: 'converting', progress: 10, addedAt: 10 }
    fake.on('get_queue_jobs', [
      { id: 'j1', payload: JSON.stringify(translating) },
      { id: 'bad', payload: 'not json' },
      { id: 'noid', payload: '{"title":"x"}' },
      { id: 'j2', payload: JSON.stringify(converting) },
    ])
    const store = await startedStore()
    expect(store.interrupted.map((j) => j.id)).toEqual(['j2', 'j1'])
    expect(fake.callsOf('delete_queue_job')).toEqual([{ id: 'bad' }, { id: 'noid' }])
    expect(fake.callsOf('transcribe_local_file')).toHaveLength(0)
    fake.on('get_segments', [])
    store.resumeInterrupted()
    await settle()
    expect(store.interrupted).toEqual([])
    expect(store.jobs.map((j) => [j.id, j.kind])).toEqual([
      ['j2', undefined],
      ['j1', 'translate'],
    ])
    expect(fake.callsOf('transcribe_local_file')).toHaveLength(1)
    expect(fake.callsOf('get_segments')).toEqual([{ videoId: 'vid' }])
  })

  it('runs a job added before the queue was started, and does not offer it as interrupted', async () => {
    // The stored table already holds the new job when the queue reads it on starting.
    fake.on('get_queue_jobs', () => fake.callsOf('save_queue_job').map((a) => ({ id: a.id, payload: a.payload })))
    const store = useQueueStore()
    const job = store.addJob(mediaJob())
    await settle()
    expect(store.interrupted).toEqual([])
    expect(store.jobs.map((j) => [j.id, j.status])).toEqual([[job.id, 'done']])
    expect(fake.callsOf('transcribe_local_file')).toHaveLength(1)
  })

  it('toasts a finished job only while notifications are on', async () => {
    fake.on('plugin:store|load_entries', { rid: 1, entries: [['in-app-notifications-enabled', false]] })
    const { initPrefs } = await import('@/services/prefs')
    await initPrefs()
    const store = await startedStore()
    store.addJob(mediaJob())
    await settle()
    expect(store.jobs[0].status).toBe('done')
    expect(toast.custom).not.toHaveBeenCalled()
  })

  it('dismissing a job removes it, its persisted row and its history row', async () => {
    const store = await startedStore()
    const job = store.addJob(mediaJob())
    await settle()
    fake.on('get_transcription_history', [])
    store.dismissJob(job.id)
    expect(store.jobs).toEqual([])
    expect(fake.callsOf('delete_transcription_history')).toEqual([{ id: job.id }])
  })

  // The history is read again at many moments, and the app answers a page's calls side by side:
  // an answer that lands late must not undo what the page did or saw since it was asked (a row
  // deleted here came back and stayed on screen until the next visit of the queue).
  it.each([
    { name: 'a row deleted while the read was on its way', shown: ['b'], meanwhile: (store: ReturnType<typeof useQueueStore>) => store.deleteHistory('a') },
    {
      name: 'a newer read that saw a row written meanwhile',
      shown: ['a', 'b', 'c'],
      meanwhile: (store: ReturnType<typeof useQueueStore>, rows: HistoryRow[]) => {
        rows.push(historyRow('c'))
        void store.reloadHistory()
      },
    },
  ])('an answer of the history that lands late does not undo $name', async ({ shown, meanwhile }) => {
    const rows = [historyRow('a'), historyRow('b')]
    const held: (() => void)[] = []
    let hold = false
    fake.on('get_transcription_history', () => {
      const answer = structuredClone(rows)
      if (!hold) return answer
      const d = deferred<HistoryRow[]>()
      held.push(() => d.resolve(answer))
      return d.promise
    })
    fake.on('delete_transcription_history', (a: Record<string, unknown>) => void rows.splice(rows.findIndex((r) => r.id === a.id), 1))
    const store = await startedStore()
    expect(store.history.map((r) => r.id)).toEqual(['a', 'b'])
    hold = true
    void store.reloadHistory()
    await settle()
    meanwhile(store, rows)
    await settle()
    hold = false
    // The newest answer first.
    for (const release of held.reverse()) {
      release()
      await settle()
    }
    expect(store.history.map((r) => r.id)).toEqual(shown)
  })

  // The app runs a page's calls side by side: a read asked just after a delete may be served first.
  it('a read asked while a delete is unwritten does not bring the row back', async () => {
    const rows = [historyRow('a'), historyRow('b')]
    const written = deferred<null>()
    fake.on('get_transcription_history', () => structuredClone(rows))
    fake.on('delete_transcription_history', async (a: Record<string, unknown>) => {
      await written.promise
      rows.splice(rows.findIndex((r) => r.id === a.id), 1)
      return null
    })
    const store = await startedStore()
    store.deleteHistory('a')
    void store.reloadHistory()
    await settle()
    expect(store.history.map((r) => r.id)).toEqual(['b'])
    written.resolve(null)
    await settle()
    expect(store.history.map((r) => r.id)).toEqual(['b'])
  })

  // A file sent from a browser lives in the app's upload folder until the app quits: the lesson
  // plays from the copy the app keeps, and the job names that copy from then on.
  it('a lesson made from a file sent by a browser plays from the copy the app keeps', async () => {
    const { table } = fakeSharedJobs()
    fake.on('keep_sent_media', (a: Record<string, unknown>) => (a.path === '/tmp/varnook-1-ab/varnook-1-cd/talk.mp3' ? '/data/sent-media/Xy12/talk.mp3' : a.path))
    fake.on('save_transcription_history', null)
    const store = await startedStore()
    const job = store.addJob(mediaJob({ source: '/tmp/varnook-1-ab/varnook-1-cd/talk.mp3' }))
    await settle()
    expect(fake.callsOf('transcribe_local_file').map((a) => a.filePath)).toEqual(['/tmp/varnook-1-ab/varnook-1-cd/talk.mp3'])
    expect(fake.callsOf('save_lesson')[0].lesson).toMatchObject({ url: '/data/sent-media/Xy12/talk.mp3' })
    expect(store.jobs[0]).toMatchObject({ id: job.id, status: 'done', source: '/data/sent-media/Xy12/talk.mp3' })
    expect(fake.callsOf('save_queue_job').map((a) => JSON.parse(a.payload as string).source).at(-1)).toBe('/data/sent-media/Xy12/talk.mp3')
    expect([...table.keys()]).toEqual([])
  })

  // The app may be killed (or the page closed) at any moment of a save: the library then holds the
  // lesson with its lines, or no lesson at all, never a lesson without its lines.
  it('a save cut short by the end of the app leaves no lesson without its lines', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const lessons = new Map<string, { segments?: unknown[] }>()
    let alive = true
    const lost = () => {
      throw new Error('ipc connection lost')
    }
    // The app stores what one call carries, and is gone right after the first call that stores anything.
    const write = (store: (a: Record<string, unknown>) => void) => (a: Record<string, unknown>) => {
      if (!alive) lost()
      store(a)
      alive = false
      return null
    }
    fake.on('save_lesson', write((a) => void lessons.set((a.lesson as { id: string }).id, a.lesson as { segments: unknown[] })))
    fake.on('save_lesson_metadata', write((a) => void lessons.set((a.lesson as { id: string }).id, {})))
    fake.on('save_segments', write((a) => Object.assign(lessons.get(a.videoId as string) ?? {}, { segments: a.segments })))
    const store = await startedStore()
    store.addJob(mediaJob())
    await settle()
    expect([...lessons.values()].map((l) => l.segments?.length ?? 0)).toEqual([2])
  })

  // The page's socket drops while the app transcribes for it: the call's answer is lost, but the
  // app goes on, keeps the answer and gives it to this page once it asks again. The run takes it
  // up and makes the lesson once, without recognising the media again.
  it.each([
    { name: 'ends while the page waits', endsLater: true, kept: true, status: 'done', saved: 1 },
    { name: 'ended while the socket was down', endsLater: false, kept: true, status: 'done', saved: 1 },
    { name: 'ends with nothing kept', endsLater: true, kept: false, status: 'error', saved: 0 },
  ])('a transcription whose answer a dropped socket lost: $name', async ({ endsLater, kept, status, saved }) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { table, answers, atWork } = fakeSharedJobs()
    fake.on('get_kept_transcription', (a: Record<string, unknown>) => answers.get(a.jobId as string) ?? null)
    const lost = deferred()
    fake.on('transcribe_local_file', () => lost.promise)
    const store = await startedStore()
    const job = store.addJob(mediaJob())
    await settle()
    atWork.add(job.id)
    const finish = () => {
      atWork.delete(job.id)
      if (kept) answers.set(job.id, english)
    }
    if (!endsLater) finish()
    lost.reject(new Error('ipc connection lost'))
    await settle()
    if (endsLater) {
      expect(store.jobs[0].status).toBe('converting')
      fake.emit('transcribe-progress', { job_id: job.id, progress: 70 })
      expect(store.jobs[0]).toMatchObject({ status: 'transcribing', progress: 70 })
      finish()
      fake.emit('transcription-ended', { job_id: job.id, kept })
      await settle()
    }
    expect(store.jobs[0].status).toBe(status)
    expect(fake.callsOf('transcribe_local_file')).toHaveLength(1)
    expect(fake.callsOf('save_lesson')).toHaveLength(saved)
    expect(fake.callsOf('save_transcription_history').map((c) => (c.entry as { status: string }).status)).toEqual([status])
    expect([...table.keys(), ...answers.keys()]).toEqual([])
    if (!kept) expect(store.jobs[0].error).toContain('Run the job again.')
  })

  it('a cancel while the page waits for a transcription its socket lost ends the wait', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { atWork } = fakeSharedJobs()
    fake.fail('transcribe_local_file', 'ipc connection lost')
    const store = useQueueStore()
    await store.init()
    const job = store.addJob(mediaJob())
    atWork.add(job.id)
    await settle()
    store.cancelJob(job.id)
    await settle()
    expect(store.jobs[0].status).toBe('cancelled')
    expect(fake.callsOf('cancel_transcription')).toEqual([{ jobId: job.id }])
    expect(fake.callsOf('save_transcription_history').map((c) => (c.entry as { status: string }).status)).toEqual(['cancelled'])
  })
})

// Two tabs of one run: each keeps its own queue, and the app still runs one job at a time. A job
// waits while another tab's runs, and the tabs take turns in the order their jobs asked.
describe('queue store across tabs', () => {
  const transcribing = new Map<string, ReturnType<typeof deferred>>()
  const started = () => fake.callsOf('transcribe_local_file').map((a) => a.filePath)
  const finish = async (file: string) => {
    transcribing.get(file)!.resolve(english)
    await settle()
  }

  let locks: FakeLocks

  beforeEach(() => {
    locks = new FakeLocks()
    Object.defineProperty(navigator, 'locks', { value: locks, configurable: true })
    transcribing.clear()
    fake.on('transcribe_local_file', (args: Record<string, unknown>) => {
      const running = deferred()
      transcribing.set(args.filePath as string, running)
      return running.promise
    })
  })
  afterEach(() => {
    Reflect.deleteProperty(navigator, 'locks')
  })

  async function tab() {
    const store = useQueueStore(createPinia())
    await store.init()
    return store
  }

  // A tab showing the queue hears from the app that another tab's job ended before that tab has
  // written the job's history row: the row shows here once the writer tells the other pages.
  it("a job another tab ran shows in this tab's history once that tab has written its row", async () => {
    const rows: HistoryRow[] = []
    fake.on('get_transcription_history', () => structuredClone(rows))
    fake.on('save_transcription_history', (a: Record<string, unknown>) => void rows.push(historyRow((a.entry as { id: string }).id)))
    // The app tells the news to the pages listening for it.
    fake.on('plugin:event|emit_to_others', (a: Record<string, unknown>) => void fake.emit(a.event as string, a.payload))
    const first = await tab()
    const second = await tab()
    const job = first.addJob(mediaJob({ source: '/m/a1.mp3' }))
    await settle()
    await finish('/m/a1.mp3')
    await vi.waitFor(() => expect(second.history.map((r) => r.id)).toEqual([job.id]))
  })

  it('runs one job at a time over all tabs, the tabs taking turns', async () => {
    const first = await tab()
    const second = await tab()
    first.addJob(mediaJob({ source: '/m/a1.mp3' }))
    await settle()
    const waiting = second.addJob(mediaJob({ source: '/m/b1.mp3' }))
    first.addJob(mediaJob({ source: '/m/a2.mp3' }))
    await settle()
    expect(started()).toEqual(['/m/a1.mp3'])
    expect([first.waitingForOtherPage, second.waitingForOtherPage]).toEqual([null, waiting.id])
    const card = mount(QueueTranscriptionCard, { props: { job: second.jobs[0], waitsForOtherTab: true } })
    expect(card.get('[data-testid=card-status]').text()).toBe('Waits for another tab')
    card.unmount()
    await finish('/m/a1.mp3')
    expect(started()).toEqual(['/m/a1.mp3', '/m/b1.mp3'])
    expect(second.waitingForOtherPage).toBe(null)
    await finish('/m/b1.mp3')
    expect(started()).toEqual(['/m/a1.mp3', '/m/b1.mp3', '/m/a2.mp3'])
    await finish('/m/a2.mp3')
    expect([...first.jobs, ...second.jobs].map((j) => j.status)).toEqual(['done', 'done', 'done'])
  })

  it('a job cancelled while another tab runs one goes as a queued job does, and never runs', async () => {
    const first = await tab()
    const second = await tab()
    first.addJob(mediaJob({ source: '/m/a1.mp3' }))
    await settle()
    const waiting = second.addJob(mediaJob({ source: '/m/b1.mp3' }))
    const next = second.addJob(mediaJob({ source: '/m/b2.mp3' }))
    await settle()
    second.cancelJob(waiting.id)
    await settle()
    expect(second.jobs.map((j) => j.id)).toEqual([next.id])
    expect(fake.callsOf('delete_queue_job')).toContainEqual({ id: waiting.id })
    expect(fake.callsOf('cancel_transcription')).toEqual([])
    await finish('/m/a1.mp3')
    expect(started()).toEqual(['/m/a1.mp3', '/m/b2.mp3'])
    expect(fake.callsOf('save_transcription_history').map((c) => (c.entry as { id: string }).id)).not.toContain(waiting.id)
    await finish('/m/b2.mp3')
    for (const job of [...first.jobs, ...second.jobs]) releaseJob(job.id)
  })

  // The app keeps a transcription that ends after the tab that queued it was closed; the next page
  // to open saves the lesson from it, once, and the page that was open all along leaves it alone.
  it('a job whose tab closed while it transcribed is saved once, by the page opened next', async () => {
    const { table, answers: kept } = fakeSharedJobs()
    fake.on('get_kept_transcription', (a: Record<string, unknown>) => kept.get(a.jobId as string) ?? null)
    const closed = await tab()
    const openAllAlong = await tab()
    const job = closed.addJob(mediaJob({ source: '/m/left.mp3' }))
    await settle()
    expect(started()).toEqual(['/m/left.mp3'])
    // The tab goes: its locks with it, and the answer of its command reaches nobody.
    releaseJob(job.id)
    locks.dropHeld('varnook-queue-turn')
    kept.set(job.id, english)
    const next = await tab()
    await settle()
    expect(next.interrupted).toEqual([])
    expect(next.jobs.map((j) => [j.id, j.status])).toEqual([[job.id, 'done']])
    expect(fake.callsOf('save_lesson')).toHaveLength(1)
    expect(fake.callsOf('save_lesson')[0].lesson).toMatchObject({ id: 'vid', segments: [{ original: 'Hello there.' }, { original: 'How are you today?' }] })
    expect(started()).toEqual(['/m/left.mp3'])
    expect([...kept.keys()]).toEqual([])
    expect([...table.keys()]).toEqual([])
    expect([openAllAlong.jobs, openAllAlong.interrupted]).toEqual([[], []])
  })

  // The app is still transcribing for a tab that closed: the page opened meanwhile shows the job
  // running with its progress, not interrupted, and once the app tells its end saves the lesson
  // from the kept answer, or offers the job again when none was kept.
  it.each([
    { ending: 'kept', kept: true, jobs: [['done']], interrupted: 0, saved: 1 },
    { ending: 'not kept (failed)', kept: false, jobs: [], interrupted: 1, saved: 0 },
  ])('a job the app transcribes for a closed tab shows running in the page opened next; its end $ending', async ({ kept, jobs, interrupted, saved }) => {
    const { table, answers, atWork } = fakeSharedJobs()
    fake.on('get_kept_transcription', (a: Record<string, unknown>) => answers.get(a.jobId as string) ?? null)
    const closed = await tab()
    const job = closed.addJob(mediaJob({ source: '/m/left.mp3' }))
    await settle()
    atWork.add(job.id)
    fake.emit('transcribe-progress', { job_id: job.id, progress: 20 })
    await settle()
    releaseJob(job.id)
    locks.dropHeld('varnook-queue-turn')
    const next = await tab()
    await settle()
    expect(next.interrupted).toEqual([])
    // As its row was last saved, until the app's next figure.
    expect(next.jobs.map((j) => [j.id, j.status])).toEqual([[job.id, 'converting']])
    fake.emit('transcribe-progress', { job_id: job.id, progress: 60 })
    await settle()
    expect(next.jobs.map((j) => [j.status, j.progress])).toEqual([['transcribing', 60]])

    atWork.delete(job.id)
    if (kept) answers.set(job.id, english)
    fake.emit('transcription-ended', { job_id: job.id, kept })
    await settle()
    expect(next.jobs.map((j) => [j.status])).toEqual(jobs)
    expect(next.interrupted.map((j) => j.id)).toEqual(interrupted ? [job.id] : [])
    expect(fake.callsOf('save_lesson')).toHaveLength(saved)
    expect(started()).toEqual(['/m/left.mp3'])
    if (kept) expect([...table.keys(), ...answers.keys()]).toEqual([])
    for (const j of next.jobs) releaseJob(j.id)
  })

  // The window's page and a browser tab do not share their claims on the rows: a tab opened while
  // the window transcribes takes the window's row and shows the job running. The app keeps the
  // answer for the page that asked while that page is open, and tells any other page so; the
  // window then saves the one lesson and the tab lets the job go, writing nothing.
  it('a job the window transcribes, shown in a tab that took its row, makes one lesson', async () => {
    const { table, answers, atWork } = fakeSharedJobs()
    // The window's page asked and is still open: the kept answer is its own.
    fake.on('get_kept_transcription', (a: Record<string, unknown>) => (answers.has(a.jobId as string) ? { elsewhere: true } : null))
    fake.on('has_openrouter_key', true)
    fake.on('translate_segments', ['Hallo.', 'Wie geht es dir heute?'])
    const window = await tab()
    const job = window.addJob(mediaJob({ source: '/m/window.mp3', targetLang: 'de' }))
    await settle()
    atWork.add(job.id)
    releaseJob(job.id)
    locks.dropHeld('varnook-queue-turn')
    const shown = await tab()
    await settle()
    expect(shown.jobs.map((j) => [j.id, j.status])).toEqual([[job.id, 'converting']])
    const rowsWritten = fake.callsOf('save_queue_job').length

    atWork.delete(job.id)
    answers.set(job.id, english)
    fake.emit('transcription-ended', { job_id: job.id, kept: true })
    await finish('/m/window.mp3')
    expect(fake.callsOf('save_lesson')).toHaveLength(1)
    expect(fake.callsOf('translate_segments')).toHaveLength(1)
    expect(fake.callsOf('save_transcription_history').map((c) => (c.entry as { status: string }).status)).toEqual(['done'])
    expect(window.jobs.map((j) => j.status)).toEqual(['done'])
    expect([shown.jobs, shown.interrupted]).toEqual([[], []])
    expect(fake.callsOf('save_queue_job').slice(rowsWritten).every((a) => a.id === job.id)).toBe(true)
    expect([...table.keys(), ...answers.keys()]).toEqual([])
  })
})
