import { beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'
import { createPinia, getActivePinia, setActivePinia } from 'pinia'
import { deferred, fake, settle } from './support/fake_native'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)

import { useOnboarding } from '@/composables/useOnboarding'
import { resetPrefsForTests, setPref } from '@/services/prefs'

interface Profile {
  speech?: string[] | 'fails'
  key?: boolean
  local?: string[]
  confirmed?: boolean
  skipped?: boolean
}

function answerProfile(p: Profile): void {
  fake.on('check_model', ({ model }: Record<string, unknown>) => {
    if (p.speech === 'fails') throw new Error('disk unreadable')
    return (p.speech ?? []).includes(model as string)
  })
  fake.on('has_openrouter_key', p.key ?? false)
  fake.on('list_local_models', (p.local ?? []).map((id) => ({ id, path: `/m/${id}` })))
  fake.on('is_native_language_confirmed', p.confirmed ?? false)
  if (p.skipped) setPref('onboarding.translationSkipped', true)
}

// The set-up state lives for the run; each test mounts a root that holds it.
// The set-up follows its downloads' progress once the page is idle after its paint.
const following = (event: string) => vi.waitFor(() => expect(fake.listeners.get(event)?.size).toBeGreaterThan(0))

function mountRoot() {
  let api!: ReturnType<typeof useOnboarding>
  mount(defineComponent({ setup: () => ((api = useOnboarding()), () => h('div')) }))
  return api
}

beforeEach(() => {
  fake.reset()
  resetPrefsForTests()
  fake.on('plugin:store|load', 1)
  fake.on('plugin:store|set', null)
  fake.on('plugin:store|save', null)
  setActivePinia(createPinia())
})

describe('first-run decision', () => {
  it.each([
    { name: 'nothing on disk', profile: {}, stage: 'no-model', step: 0 },
    { name: 'a failing speech check', profile: { speech: 'fails', key: true, confirmed: true }, stage: 'no-model', step: 0 },
    { name: 'speech model without a translation path', profile: { speech: ['medium'], confirmed: true }, stage: 'no-model', step: 2 },
    { name: 'a key but no confirmed language', profile: { speech: ['medium'], key: true }, stage: 'no-model', step: 3 },
    { name: 'translation skipped earlier, language confirmed', profile: { speech: ['large-v3'], skipped: true, confirmed: true }, stage: 'idle', step: null },
    { name: 'a local model and a confirmed language', profile: { speech: ['medium'], local: ['qwen2.5-7b-instruct-q4_k_m'], confirmed: true }, stage: 'idle', step: null },
  ] as { name: string; profile: Profile; stage: string; step: number | null }[])('$name', async ({ profile, stage, step }) => {
    answerProfile(profile)
    const onboarding = mountRoot()
    onboarding.setupStep.value = -1
    await onboarding.bootstrap()
    expect(onboarding.stage.value).toBe(stage)
    if (step !== null) expect(onboarding.setupStep.value).toBe(step)
  })
})

// A start after one that found the profile set up shows the application at once; its checks
// follow the paint and may still send the learner to the set-up. What a start found is written
// only when it changed, after the paint.
describe('a start after a set-up one', () => {
  const afterIdle = () => new Promise((r) => setTimeout(r, 600))
  const remembered = () => fake.callsOf('plugin:store|set').filter((c) => c.key === 'onboarding.setUp')
  it.each([
    { name: 'remembered and still set up', remember: true, profile: { speech: ['medium'], key: true, confirmed: true }, before: 'idle', after: 'idle', written: [] },
    { name: 'remembered, the model since removed', remember: true, profile: { key: true, confirmed: true }, before: 'idle', after: 'no-model', written: [false] },
    { name: 'first start of a set-up profile', remember: false, profile: { speech: ['medium'], key: true, confirmed: true }, before: 'checking-model', after: 'idle', written: [true] },
    { name: 'a profile not set up', remember: false, profile: { speech: ['medium'] }, before: 'checking-model', after: 'no-model', written: [] },
  ] as { name: string; remember: boolean; profile: Profile; before: string; after: string; written: boolean[] }[])('$name', async ({ remember, profile, before, after, written }) => {
    answerProfile(profile)
    if (remember) setPref('onboarding.setUp', true)
    const checks = deferred()
    fake.on('is_native_language_confirmed', () => checks.promise.then(() => profile.confirmed ?? false))
    await afterIdle() // writes an earlier start scheduled
    fake.calls = []
    const onboarding = mountRoot()
    onboarding.stage.value = 'checking-model'
    const started = onboarding.bootstrap()
    expect(onboarding.stage.value).toBe(before) // as the first render finds it
    // A start that shows the application at once makes the settings store only after its paint.
    expect('settings' in getActivePinia()!.state.value).toBe(!remember)
    await settle()
    expect(onboarding.stage.value).toBe(before)
    expect(remembered()).toEqual([])
    checks.resolve(null)
    await started
    expect(onboarding.stage.value).toBe(after)
    await afterIdle()
    expect(remembered().map((c) => c.value)).toEqual(written)
  })
})

describe('first-run downloads', () => {
  it('a speech download with a key stored jumps to the language and makes the model the one used', async () => {
    answerProfile({ key: true })
    const onboarding = mountRoot()
    await onboarding.bootstrap()
    const download = deferred()
    fake.on('download_model', () => download.promise)
    fake.on('save_whisper_model', null)
    fake.on('load_whisper_model', 'medium')
    const running = onboarding.handleDownloadWhisper('medium')
    await settle()
    expect(onboarding.stage.value).toBe('downloading-model')
    await following('model-download-progress')
    fake.emit('model-download-progress', { percent: 40, downloaded_mb: 600, total_mb: 1500 })
    expect(onboarding.whisperProgress.value).toEqual({ percent: 40, downloaded_mb: 600, total_mb: 1500 })
    download.resolve(null)
    await running
    expect([onboarding.stage.value, onboarding.setupStep.value, onboarding.whisperProgress.value]).toEqual(['no-model', 3, null])
    expect(fake.callsOf('save_whisper_model')).toEqual([{ model: 'medium' }])
  })

  it.each([
    { name: 'a cancel shows nothing', failure: 'cancelled', shown: '' },
    { name: 'a failure shows its text', failure: 'Download failed: HTTP 404 Not Found', shown: 'Download failed: HTTP 404 Not Found' },
  ])('$name and leaves the step', async ({ failure, shown }) => {
    answerProfile({})
    const onboarding = mountRoot()
    await onboarding.bootstrap()
    onboarding.setupStep.value = 1
    fake.fail('download_model', failure)
    await onboarding.handleDownloadWhisper('medium')
    expect([onboarding.error.value, onboarding.stage.value, onboarding.setupStep.value, onboarding.downloadingModel.value]).toEqual([shown, 'no-model', 1, null])
  })

  it('counts progress of the local model being downloaded only, then sets the provider to local', async () => {
    answerProfile({ speech: ['medium'] })
    const onboarding = mountRoot()
    await onboarding.bootstrap()
    await settle()
    const download = deferred()
    fake.on('download_local_model', () => download.promise)
    fake.on('save_llm_provider', null)
    fake.on('save_local_model', null)
    const running = onboarding.handleDownloadLlm('qwen2.5-7b-instruct-q4_k_m')
    await following('local-model-download-progress')
    fake.emit('local-model-download-progress', { model_id: 'qwen2.5-14b-instruct-q4_k_m', percent: 90, phase: 'verifying' })
    fake.emit('local-model-download-progress', { model_id: 'qwen2.5-7b-instruct-q4_k_m', percent: 30, phase: 'downloading' })
    expect([onboarding.llmProgress.value, onboarding.llmVerifying.value]).toEqual([30, false])
    download.resolve('/m/q7')
    await running
    expect(fake.callsOf('save_llm_provider')).toEqual([{ provider: 'local' }])
    expect(onboarding.translationPathReady.value).toBe(true)
    expect(onboarding.downloadingLlmModel.value).toBeNull()
  })

  it('remembers a skipped translation step across starts', async () => {
    answerProfile({ speech: ['medium'] })
    const onboarding = mountRoot()
    await onboarding.bootstrap()
    onboarding.handleSkipTranslation()
    expect(onboarding.setupStep.value).toBe(3)
    await settle()
    expect(fake.callsOf('plugin:store|set')).toContainEqual({ rid: 1, key: 'onboarding.translationSkipped', value: true })
  })
})

describe('speech model step', () => {
  const props = {
    step: 1,
    stage: 'no-model',
    downloadedModels: [],
    downloadingModel: null,
    whisperProgress: null,
    downloadedLlmModels: [],
    downloadingLlmModel: null,
    llmProgress: 0,
    llmVerifying: false,
    llmModels: [],
    translationPathReady: false,
    openRouterKeySaved: false,
    error: '',
  }
  const DIGEST_A = 'a'.repeat(64)
  const DIGEST_B = 'b'.repeat(64)

  // The native texts of a failed download, and what the step says in their place.
  it.each([
    { name: 'offline', text: 'Network error: Could not resolve host: huggingface.co', says: '✗ No internet connection: the model could not be downloaded. Check your connection, then try again.' },
    {
      name: 'damaged',
      text: `integrity check failed for ggml-large-v3-turbo.bin: expected SHA-256 ${DIGEST_A}, got ${DIGEST_B}. The downloaded file has been deleted; please retry.`,
      says: '✗ The download arrived damaged, so it was deleted. Try again.',
    },
    { name: 'cut short', text: 'transfer closed with 3145728 bytes remaining to read', says: '✗ The download stopped before it was complete (the connection dropped). Check your internet connection and try again.' },
  ])('a failed download says what happened and keeps the focus on its row: $name', async ({ text, says }) => {
    fake.on('host_os', 'linux')
    const { default: ModelSetupPage } = await import('@/components/ModelSetupPage.vue')
    const wrapper = mount(ModelSetupPage, { props, attachTo: document.body })
    try {
      await settle()
      const row = () => wrapper.find('[data-model="medium"]')
      ;(row().find('button').element as HTMLElement).focus()
      await wrapper.setProps({ downloadingModel: 'medium', stage: 'downloading-model' })
      expect(document.activeElement?.textContent).toBe('Cancel')
      expect(row().element.contains(document.activeElement)).toBe(true)
      await wrapper.setProps({ downloadingModel: null, stage: 'no-model', error: text })
      expect(document.activeElement?.textContent).toBe('Download')
      expect(row().element.contains(document.activeElement)).toBe(true)
      const alert = wrapper.get('[role=alert]')
      expect(alert.get('.failure-message').text()).toBe(says)
      // The app's own text stays behind Details, without the digests (the log has them).
      expect(alert.get('details').text()).toContain(text.split(':')[0])
      expect(alert.text()).not.toMatch(/[0-9a-f]{64}/)
    } finally {
      wrapper.unmount()
    }
  })
})
