import { describe, expect, it } from 'vitest'
import {
  classifyMediaFile,
  fileTitle,
  isVideoAddress,
  noneAddedMessage,
  nothingToAddMessage,
  planFileEnqueue,
  skippedMessage,
  unsupportedFileMessage,
} from '@/lib/media_sources'
import { effectiveTranslationModel, translationChoice } from '@/lib/translation_choice'

describe('video addresses', () => {
  it.each([
    { name: 'ten characters', url: 'https://www.youtube.com/watch?v=abcdefghij', ok: false },
    { name: 'eleven with time', url: 'https://www.youtube.com/watch?v=abcdefghijk&t=42s', ok: true },
    { name: 'short link', url: 'youtu.be/abc_def-123', ok: true },
    { name: 'shorts no scheme', url: 'www.youtube.com/shorts/abcdefghijk', ok: true },
    { name: 'embed', url: 'http://youtube.com/embed/abcdefghijk', ok: true },
    { name: 'other site', url: 'https://vimeo.com/watch?v=abcdefghijk', ok: false },
    { name: 'bad character', url: 'https://youtu.be/abc$defghij', ok: false },
  ])('$name', ({ url, ok }) => {
    expect(isVideoAddress(url)).toBe(ok)
  })
})

describe('local files', () => {
  it.each([
    { path: '/m/a.MP4', want: 'video' },
    { path: '/m/a.opus', want: 'audio' },
    { path: '/m/book.epub', want: null },
    { path: '/m/notes.txt', want: null },
    { path: '/m/noext', want: null },
  ])('classifies $path', ({ path, want }) => {
    expect(classifyMediaFile(path)).toBe(want)
  })

  it.each([
    { path: 'C:\\Videos\\Talk.Final.mp4', want: 'Talk.Final' },
    { path: '/home/u/Music/song.mp3', want: 'song' },
    { path: 'plain', want: 'plain' },
  ])('title of $path', ({ path, want }) => {
    expect(fileTitle(path)).toBe(want)
  })

  it('names the extension and every supported one for an unsupported file', () => {
    expect(unsupportedFileMessage('/tmp/notes.txt')).toBe(
      'Unsupported file type ".txt". Supported: mp4, mov, m4v, mkv, webm, avi, mp3, m4a, wav, ogg, flac, aac, opus, epub',
    )
  })
})

describe('planFileEnqueue', () => {
  const mp3s = (n: number) => Array.from({ length: n }, (_, i) => `/m/${i}.mp3`)

  it('adds 30 of 35 new files and reports 5 over the limit', () => {
    const plan = planFileEnqueue(mp3s(35), new Set())
    expect(plan.toAdd).toHaveLength(30)
    expect(skippedMessage(plan, 0)).toBe('Skipped: 5 over limit.')
  })

  it('counts the source of an active job as already queued', () => {
    const plan = planFileEnqueue(['/m/a.mp3', '/m/b.mp3'], new Set(['/m/a.mp3']))
    expect(plan.toAdd).toEqual(['/m/b.mp3'])
    expect(skippedMessage(plan, 0)).toBe('Skipped: 1 already queued.')
  })

  it('counts a book beside a video as unsupported', () => {
    const plan = planFileEnqueue(['/m/b.epub', '/m/v.mkv'], new Set())
    expect(plan.toAdd).toEqual(['/m/v.mkv'])
    expect(skippedMessage(plan, 0)).toBe('Skipped: 1 unsupported.')
  })

  it('counts a repeated path once', () => {
    const plan = planFileEnqueue(['/m/a.mp3', '/m/a.mp3'], new Set())
    expect([plan.toAdd, plan.alreadyQueued]).toEqual([['/m/a.mp3'], 1])
  })

  it.each([
    { name: 'nothing to try', paths: ['/m/a.txt', '/m/q.mp3'], active: ['/m/q.mp3'], want: 'No files added (1 unsupported, 1 already queued).' },
    { name: 'empty', paths: [], active: [], want: 'No files were added to the queue.' },
  ])('nothing to add: $name', ({ paths, active, want }) => {
    expect(nothingToAddMessage(planFileEnqueue(paths, new Set(active)))).toBe(want)
  })

  it('reports failures when none could be added', () => {
    const plan = planFileEnqueue(['/m/a.mp3', '/m/b.txt'], new Set())
    expect(noneAddedMessage(plan, 1)).toBe('No files added (1 unsupported, 1 failed).')
    expect(noneAddedMessage(planFileEnqueue(['/m/a.mp3'], new Set()), 0)).toBe('Could not add the selected files to the queue.')
  })
})

describe('translation choice', () => {
  it.each([
    { name: 'chosen hosted with key', chosen: 'openrouter:openai/gpt-5.5', cloud: true, local: [], want: 'openrouter:openai/gpt-5.5' },
    { name: 'chosen hosted without key falls to local', chosen: 'openrouter:openai/gpt-5.5', cloud: false, local: ['m1'], want: 'local:m1' },
    { name: 'chosen local still present', chosen: 'local:m2', cloud: true, local: ['m1', 'm2'], want: 'local:m2' },
    { name: 'default hosted with key', chosen: null, cloud: true, local: ['m1'], want: 'openrouter:qwen/qwen3-235b-a22b-2507' },
    { name: 'nothing', chosen: null, cloud: false, local: [], want: null },
  ])('$name', ({ chosen, cloud, local, want }) => {
    expect(effectiveTranslationModel(chosen, cloud, local)).toBe(want)
  })

  it('without key or local model a job goes to the first hosted model', () => {
    expect(translationChoice(null)).toEqual({ provider: 'openrouter', model: 'qwen/qwen3-235b-a22b-2507' })
    expect(translationChoice('local:m1')).toEqual({ provider: 'local', model: 'm1' })
  })
})
