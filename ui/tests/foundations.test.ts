import { afterEach, describe, expect, it, vi } from 'vitest'
import { baseLangCode, LANGUAGES, normalizeSourceLang, SOURCE_LANGUAGES, TARGET_LANGUAGES, TRANSCRIBABLE_CODES } from '@/lib/languages'
import { formatClock, formatClockMs, formatCount, formatDuration, formatElapsed } from '@/lib/format'
import { isYtdlpOutdatedError } from '@/lib/ytdlp_errors'
import { hostedModelOptions, localModelLabel } from '@/lib/models'
import { generateVideoId } from '@/lib/video_id'
import { computerWord, shortcutLabel } from '@/lib/platform'
import { loadOnce } from '@/lib/load_once'

describe('languages', () => {
  it('has the selector lists of the sizes the selectors offer', () => {
    expect([LANGUAGES.length, SOURCE_LANGUAGES.length, TARGET_LANGUAGES.length, TRANSCRIBABLE_CODES.length]).toEqual([25, 23, 24, 22])
  })

  it.each([
    { name: 'regional', code: 'pt-BR', want: 'pt' },
    { name: 'underscore upper case', code: 'EN_us', want: 'en' },
    { name: 'auto', code: 'auto', want: 'auto' },
    { name: 'target only', code: 'ar', want: null },
    { name: 'not transcribable', code: 'zh', want: null },
    { name: 'empty', code: '', want: null },
  ])('normalizeSourceLang $name', ({ code, want }) => {
    expect(normalizeSourceLang(code)).toBe(want)
  })

  it.each([
    ['pt-BR', 'pt'],
    ['pt-PT', 'pt'],
    ['en', 'en'],
    ['es-MX', 'es-MX'],
  ])('baseLangCode %s', (code, want) => {
    expect(baseLangCode(code)).toBe(want)
  })

  it('labels an unknown local model', () => {
    expect(localModelLabel('qwen2.5-14b-instruct-q4_k_m')).toBe('Pro')
    expect(localModelLabel('nope')).toBe('Unknown local tier')
  })
})

describe('formats', () => {
  it.each([
    { name: 'count below thousand', got: () => formatCount(999), want: '999' },
    { name: 'count thousand', got: () => formatCount(1000), want: '1.0K' },
    { name: 'count thousand and half', got: () => formatCount(1500), want: '1.5K' },
    { name: 'count millions', got: () => formatCount(1_240_000), want: '1.2M' },
    { name: 'count rounds into millions', got: () => formatCount(999_950), want: '1.0M' },
    { name: 'count just below a million', got: () => formatCount(999_949), want: '999.9K' },
    { name: 'clock rounds into the hour', got: () => formatClock(3599.6), want: '01:00:00' },
    { name: 'clock minutes', got: () => formatClock(65), want: '01:05' },
    { name: 'clock ms', got: () => formatClockMs(65.0426), want: '01:05.043' },
    { name: 'clock ms at the start', got: () => formatClockMs(0), want: '00:00.000' },
    { name: 'clock ms rounding into the minute', got: () => formatClockMs(59.9996), want: '01:00.000' },
    { name: 'clock ms with hour', got: () => formatClockMs(3600.5), want: '01:00:00.500' },
    { name: 'duration minutes', got: () => formatDuration(65), want: '1:05' },
    { name: 'duration hours', got: () => formatDuration(3723), want: '1:02:03' },
    { name: 'elapsed seconds', got: () => formatElapsed(45.2), want: '45s' },
    { name: 'elapsed minutes', got: () => formatElapsed(125), want: '2m 5s' },
    { name: 'elapsed rounds into the minute', got: () => formatElapsed(119.7), want: '2m 0s' },
    { name: 'elapsed rounds into the first minute', got: () => formatElapsed(59.6), want: '1m 0s' },
  ])('$name', ({ got, want }) => {
    expect(got()).toBe(want)
  })
})

describe('isYtdlpOutdatedError', () => {
  it.each([
    { text: 'ERROR: Sign in to confirm you’re not a bot', want: true },
    { text: 'ERROR: unable to download video data: HTTP Error 403: Forbidden', want: true },
    { text: 'Network unreachable', want: false },
    { text: '', want: false },
  ])('$text', ({ text, want }) => {
    expect(isYtdlpOutdatedError(text)).toBe(want)
  })
})

describe('hosted model options', () => {
  it('keeps list order grouped by tier without prices', () => {
    expect(hostedModelOptions({}).map((m) => m.label)).toEqual([
      'Qwen3 235B · $',
      'Llama 3.3 70B · $',
      'Gemini 2.0 Flash · $',
      'DeepSeek V3.2 · $',
      'GPT-4o mini · $',
      'Claude Haiku 4.5 · $$$',
      'Claude Opus 4.7 · $$$$',
      'GPT-5.5 · $$$$',
    ])
  })

  it('orders priced models first by price and classes exact bounds upwards', () => {
    const options = hostedModelOptions({ 'openai/gpt-5.5': 0.5, 'openai/gpt-4o-mini': 8, 'qwen/qwen3-235b-a22b-2507': null })
    expect(options.slice(0, 3).map((m) => m.label)).toEqual(['GPT-5.5 · $$', 'GPT-4o mini · $$$$', 'Qwen3 235B · $'])
  })
})

describe('generateVideoId', () => {
  it('is the sha-256 of the text as given', async () => {
    expect(await generateVideoId('abc')).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad')
  })
})

describe('platform words', () => {
  it.each([
    { os: 'linux', computer: 'this computer', search: 'Ctrl+F' },
    { os: 'windows', computer: 'your PC', search: 'Ctrl+F' },
    { os: 'macos', computer: 'your Mac', search: '⌘F' },
    { os: '', computer: 'this computer', search: 'Ctrl+F' },
  ])('$os', ({ os, computer, search }) => {
    expect([computerWord(os), shortcutLabel(os, 'F')]).toEqual([computer, search])
  })
})

describe('afterPaint', () => {
  afterEach(() => vi.unstubAllGlobals())

  // The calls of one frame share its callback; a call made once that frame's callbacks have run
  // waits for the next frame's paint, not for the timer the earlier calls wait on.
  it('resolves the calls made before a frame after its paint, and a later call after the next one', async () => {
    const frames: FrameRequestCallback[] = []
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb))
    vi.resetModules()
    const { afterPaint } = await import('@/lib/after_paint')
    const done: string[] = []
    const turn = () => new Promise((resolve) => setTimeout(resolve, 0))
    void afterPaint().then(() => done.push('first'))
    void afterPaint().then(() => done.push('second'))
    expect(frames).toHaveLength(1)
    frames.shift()?.(0)
    void afterPaint().then(() => done.push('late'))
    await turn()
    await turn()
    expect(done).toEqual(['first', 'second'])
    expect(frames).toHaveLength(1)
    frames.shift()?.(0)
    await turn()
    await turn()
    expect(done).toEqual(['first', 'second', 'late'])
  })
})

describe('loadOnce', () => {
  it('loads once for every caller, and again after a load that failed', async () => {
    const answers = [Promise.reject(new Error('offline')), Promise.resolve('code')]
    const load = vi.fn(() => answers.shift() ?? Promise.resolve('again'))
    const code = loadOnce(load)
    await expect(code()).rejects.toThrow('offline')
    const first = code()
    expect(code()).toBe(first)
    await expect(first).resolves.toBe('code')
    await expect(code()).resolves.toBe('code')
    expect(load).toHaveBeenCalledTimes(2)
  })
})
