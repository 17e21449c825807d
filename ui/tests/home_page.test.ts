import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { toast } from '@/services/toast'
import { deferred, fake, nativeModule, settle } from './support/fake_native'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)
vi.mock('@/services/toast', () => ({ toast: { custom: vi.fn(), success: vi.fn(), error: vi.fn(), info: vi.fn() } }))

import HomePage from '@/pages/HomePage.vue'
import { useModelsStore } from '@/stores/models'
import { useNewLessonStore } from '@/stores/new_lesson'
import { useUiStore } from '@/stores/ui'
import { routerInstalled } from '@/router_in'
import { useQueueStore } from '@/stores/queue'
import type { MediaPreview } from '@/lib/media_sources'

const ADDRESS = 'https://www.youtube.com/watch?v=abcdefghijk'
const videoInfo = (language = 'en') => JSON.stringify({ title: 'A talk', thumbnail: '', duration: 65, uploader: 'Chan', view_count: 1500, language })

async function mountHome({ untilIdle = true } = {}) {
  const pinia = createPinia()
  setActivePinia(pinia)
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', component: HomePage },
      { path: '/queue', component: { template: '<p>queue</p>' } },
      { path: '/lesson', component: { template: '<p>lesson</p>' } },
    ],
  })
  await router.push('/')
  routerInstalled(router)
  const source = useNewLessonStore()
  source.localMediaInfo = vi.fn(async (path: string) => ({ title: path.split('/').pop()!.replace(/\.[^.]*$/, ''), thumbnail: '', duration: 3, uploader: '', view_count: 0, mediaType: 'audio' as const }))
  const queue = useQueueStore()
  const wrapper = mount(HomePage, { global: { plugins: [pinia, router] }, attachTo: document.body })
  await settle()
  // The window's drops reach the page once it is idle after its paint.
  if (untilIdle) await vi.waitFor(() => expect(wrapper.get('.home-page').attributes('data-drop-ready')).toBe('true'))
  return { wrapper, router, queue }
}

async function typeAddress(wrapper: Awaited<ReturnType<typeof mountHome>>['wrapper'], text: string) {
  const field = wrapper.get('input[aria-label="Video address"]')
  await field.setValue(text)
  await loaded()
}

// Settled, with the code of what is shown later (the preview, the dialogs, a book's store) in.
async function loaded() {
  await settle()
  await vi.dynamicImportSettled()
  await settle()
}

// A target is chosen while a key is saved; the key is removed afterwards.
async function pickGermanThenLoseKey(wrapper: Awaited<ReturnType<typeof mountHome>>['wrapper']) {
  await wrapper.get('[data-testid=select-target] button').trigger('click')
  const options = [...document.querySelectorAll('[role=option]')]
  options.find((o) => o.textContent?.includes('German'))!.dispatchEvent(new MouseEvent('click', { bubbles: true }))
  fake.on('has_openrouter_key', false)
  void useModelsStore().refreshKey()
  await settle()
}

const bodyText = () => document.body.textContent ?? ''
const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label)

// The page's guided tour keeps a timer while it is mounted: each test unmounts its page.
enableAutoUnmount(afterEach)

beforeEach(() => {
  document.body.innerHTML = ''
  fake.reset()
  vi.mocked(toast.error).mockClear()
  vi.mocked(toast.info).mockClear()
  vi.mocked(toast.success).mockClear()
  fake.on('has_openrouter_key', false)
  fake.on('list_local_models', [])
  fake.on('check_model', true)
  fake.on('load_whisper_model', 'large-v3-turbo')
  fake.on('check_unidic_installed', false)
  fake.on('check_jmdict_installed', false)
  fake.on('save_queue_job', null)
  fake.on('get_video_info', videoInfo())
})

describe('home page', () => {
  it('refuses an address with ten characters and previews one with eleven and a time', async () => {
    const { wrapper } = await mountHome()
    await typeAddress(wrapper, 'https://www.youtube.com/watch?v=abcdefghij')
    expect(bodyText()).toContain('Not a valid YouTube URL')
    await typeAddress(wrapper, `${ADDRESS}&t=30s`)
    expect(fake.callsOf('get_video_info')).toEqual([{ url: `${ADDRESS}&t=30s`, previewId: expect.any(String) }])
    expect(wrapper.get('[data-testid=preview-card]').text()).toContain('A talk')
    expect(wrapper.get('[data-testid=preview-card]').text()).toContain('1.5K views')
    expect(bodyText()).toContain('Video accepted')
  })

  it('ends the preview of an address the learner moved on from, by the id it was sent with', async () => {
    const first = deferred()
    fake.on('get_video_info', (args: Record<string, unknown>) => (String(args.url).endsWith('=zyxwvutsrqp') ? first.promise : videoInfo()))
    fake.on('cancel_transcription', null)
    const { wrapper } = await mountHome()
    await typeAddress(wrapper, 'https://www.youtube.com/watch?v=zyxwvutsrqp')
    await typeAddress(wrapper, ADDRESS)
    const [superseded, shown] = fake.callsOf('get_video_info')
    expect(fake.callsOf('cancel_transcription')).toEqual([{ jobId: superseded.previewId }])
    expect(shown.previewId).not.toBe(superseded.previewId)
    expect(wrapper.get('[data-testid=preview-card]').text()).toContain('A talk')
  })

  it('asks for the hosted models\' live prices, Japanese support and the window\'s drops once the page is idle, not at its mount', async () => {
    const idle: (() => void)[] = []
    vi.stubGlobal('requestIdleCallback', (callback: () => void) => idle.push(callback))
    try {
      fake.on('openrouter_model_pricing', {})
      const { wrapper } = await mountHome({ untilIdle: false })
      const later = () => [fake.callsOf('openrouter_model_pricing'), fake.callsOf('check_unidic_installed'), fake.listeners.get('window:drag-drop')?.size ?? 0]
      expect(later()).toEqual([[], [], 0])
      expect(fake.callsOf('check_model')).not.toEqual([])
      for (const callback of idle.splice(0)) callback()
      await settle()
      expect(later().map((calls) => (Array.isArray(calls) ? calls.length : calls))).toEqual([1, 1, 1])
      expect(wrapper.get('.home-page').attributes('data-drop-ready')).toBe('true')
    } finally {
      vi.unstubAllGlobals()
    }
  })

  it('shows the native failure of a preview in the banner', async () => {
    fake.fail('get_video_info', 'Command get_video_info not found')
    const { wrapper } = await mountHome()
    await typeAddress(wrapper, ADDRESS)
    expect(wrapper.get('[data-testid=error-banner]').text()).toBe('✗ Command get_video_info not found')
  })

  it("says in its own words that the video site can't be reached, yt-dlp's report behind Details", async () => {
    const report = "ERROR: [youtube] abcdefghijk: Unable to download API page: <urlopen error [Errno -2] Name or service not known>"
    fake.fail('get_video_info', report)
    const { wrapper } = await mountHome()
    await typeAddress(wrapper, ADDRESS)
    const banner = wrapper.get('[data-testid=error-banner]')
    expect(banner.get('.failure-message').text()).toBe("✗ The video site can't be reached: check your internet connection, then try again.")
    expect(banner.get('details code').text()).toBe(report)
    // An address that is no video's takes the failure's place: the banner spoke of the one before.
    await typeAddress(wrapper, 'https://example.com/page')
    expect(wrapper.find('[data-testid=error-banner]').exists()).toBe(false)
    expect(wrapper.text()).toContain('Not a valid YouTube URL')
  })

  it('creates a lesson job and refuses the same address while it is queued', async () => {
    const { wrapper, router, queue } = await mountHome()
    fake.on('transcribe_url', () => new Promise(() => {}))
    await typeAddress(wrapper, ADDRESS)
    button('Create lesson →')!.click()
    // The job's id is a digest the runtime computes off the main thread: wait for the job itself.
    await vi.waitFor(() => expect(queue.jobs).toHaveLength(1), { timeout: 15_000 })
    expect(router.currentRoute.value.path).toBe('/queue')
    expect(queue.jobs[0]).toMatchObject({ source: ADDRESS, inputSource: 'youtube', title: 'A talk', duration: 65, llmProvider: 'openrouter', modelName: 'qwen/qwen3-235b-a22b-2507', temperature: 0.1, sourceLang: 'auto' })
    expect(queue.jobs[0].videoId).toMatch(/^[0-9a-f]{64}$/)
    await router.push('/')
    const again = mount(HomePage, { global: { plugins: [router] }, attachTo: document.body })
    await settle()
    await typeAddress(again, ADDRESS)
    button('Create lesson →')!.click()
    await vi.waitFor(
      () => expect(toast.info).toHaveBeenCalledWith('This video is already in the queue.', { duration: 3500 }),
      { timeout: 15_000 },
    )
    expect(queue.jobs).toHaveLength(1)
  })

  it('switches to Japanese for a ja-JP video and back to auto when the dialog closes', async () => {
    fake.on('get_video_info', videoInfo('ja-JP'))
    const { wrapper } = await mountHome()
    await typeAddress(wrapper, ADDRESS)
    expect(bodyText()).toContain('Japanese support required')
    const close = document.querySelector<HTMLButtonElement>('[role=dialog] button[aria-label=Close]')!
    close.click()
    await settle()
    expect(bodyText()).not.toContain('Japanese support required')
    expect(wrapper.get('[data-testid=select-source]').text()).toContain('Auto Detect')
  })

  it('queues 30 of 35 dropped files and reports the rest', async () => {
    const { queue, router } = await mountHome()
    fake.on('transcribe_local_file', () => new Promise(() => {}))
    fake.emit('window:drag-drop', { paths: Array.from({ length: 35 }, (_, i) => `/m/clip${i}.mp3`) })
    // Each file is probed in turn; wait for the outcome itself, not for a number of turns.
    await vi.waitFor(
      () => expect(toast.success).toHaveBeenCalledWith('30 files added to the queue.', { duration: 3500 }),
      { timeout: 15_000 },
    )
    expect(queue.jobs).toHaveLength(30)
    expect(toast.info).toHaveBeenCalledWith('Skipped: 5 over limit.', { duration: 4500 })
    expect(router.currentRoute.value.path).toBe('/queue')
  })

  it('shows the unsupported-type error for one dropped text file', async () => {
    const { wrapper } = await mountHome()
    fake.emit('window:drag-drop', { paths: ['/m/notes.txt'] })
    await settle()
    expect(wrapper.get('[data-testid=error-banner]').text()).toBe(
      '✗ Unsupported file type ".txt". Supported: mp4, mov, m4v, mkv, webm, avi, mp3, m4a, wav, ogg, flac, aac, opus, epub',
    )
  })

  it('imports a dropped book and opens it', async () => {
    fake.on('import_epub', { id: 'b'.repeat(64), title: 'Moby' })
    const { router } = await mountHome()
    fake.emit('window:drag-drop', { paths: ['/m/moby.epub'] })
    await loaded()
    expect(toast.success).toHaveBeenCalledWith('Imported “Moby”', { duration: 2500 })
    expect(router.currentRoute.value.fullPath).toBe(`/lesson?bookId=${'b'.repeat(64)}`)
  })

  it('warns before queuing with a target language that cannot be translated, and continues with the target kept', async () => {
    fake.on('has_openrouter_key', true)
    fake.on('transcribe_local_file', () => new Promise(() => {}))
    const { wrapper, queue } = await mountHome()
    await pickGermanThenLoseKey(wrapper)
    fake.emit('window:drag-drop', { paths: ['/m/a.mp3', '/m/b.mp3'] })
    await settle()
    expect(bodyText()).toContain("Translation isn't set up")
    expect(queue.jobs).toHaveLength(0)
    button('Continue without translation')!.click()
    await vi.waitFor(() => expect(queue.jobs.map((j) => j.targetLang)).toEqual(['de', 'de']), { timeout: 15_000 })
    await flushPromises()
  })

  it('opens the settings at Cloud Providers from the translation warning and drops the waiting add', async () => {
    fake.on('has_openrouter_key', true)
    const { wrapper, queue } = await mountHome()
    await pickGermanThenLoseKey(wrapper)
    fake.emit('window:drag-drop', { paths: ['/m/a.mp3', '/m/b.mp3'] })
    await settle()
    button('Add API key')!.click()
    await settle()
    const ui = useUiStore()
    expect([ui.settingsOpen, ui.settingsSection]).toEqual([true, 'cloud-providers'])
    expect(bodyText()).not.toContain("Translation isn't set up")
    expect(queue.jobs).toHaveLength(0)
  })

  // In a browser tab a chosen file goes to the app before it is read: the page says how far it is,
  // then that it reads it, and a file dropped meanwhile is neither sent nor read.
  it('shows a chosen file being sent, with its progress, then read, and takes no other file meanwhile', async () => {
    const sent = deferred<string>()
    const read = deferred<MediaPreview>()
    nativeModule.hostedByWindow.mockReturnValue(false)
    nativeModule.pickFiles.mockResolvedValueOnce([new File(['x'], 'talk.mp4')])
    nativeModule.sendFile.mockImplementationOnce((_file: File, progress?: (sent: number, total: number) => void) => {
      progress?.(786_432, 1_048_576)
      return sent.promise
    })
    try {
      const { wrapper } = await mountHome()
      const source = useNewLessonStore()
      source.localMediaInfo = vi.fn(() => read.promise)
      await wrapper.get('button[aria-label^="Drop a video"]').trigger('click')
      await settle()
      const work = () => wrapper.find('[data-testid=file-work]')
      expect(work().text()).toBe('● Sending “talk.mp4” to the app… 75% of 1.0 MB')
      expect(work().get('progress').attributes('value')).toBe('75')
      expect(wrapper.find('button[aria-label^="Drop a video"]').exists()).toBe(false)
      expect(wrapper.get('input[aria-label="Video address"]').attributes('disabled')).toBeDefined()
      const drop = new Event('drop', { bubbles: true, cancelable: true })
      Object.defineProperty(drop, 'dataTransfer', { value: { types: ['Files'], files: [new File(['y'], 'other.mp3')] } })
      wrapper.get('section.home-page').element.dispatchEvent(drop)
      sent.resolve('/tmp/up/talk.mp4')
      await settle()
      expect(work().text()).toBe('● Reading “talk.mp4”…')
      expect(work().find('progress').exists()).toBe(false)
      read.resolve({ title: 'talk', thumbnail: '', duration: 3, uploader: '', view_count: 0, mediaType: 'video' })
      await loaded()
      expect(work().exists()).toBe(false)
      expect(wrapper.get('[data-testid=preview-card]').text()).toContain('talk')
      expect(nativeModule.sendFile).toHaveBeenCalledTimes(1)
      expect(source.localMediaInfo).toHaveBeenCalledTimes(1)
      expect(source.localMediaInfo).toHaveBeenCalledWith('/tmp/up/talk.mp4')
    } finally {
      nativeModule.hostedByWindow.mockReturnValue(true)
    }
  })
})
