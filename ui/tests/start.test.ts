import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { deferred, fake, nativeModule, settle, type Deferred } from './support/fake_native'

// The page's first script: the channel, the preferences and the first screen's reads of the models
// first, the app's code beside them; the app mounts once the code and the preferences are in, and
// a tab without a session shows only that.
const start = vi.hoisted(() => ({
  token: 'tok' as string | null,
  refused: null as (() => void) | null,
  code: null as Deferred<void> | null,
  mountApp: vi.fn(),
  mountSessionEnded: vi.fn(),
  native: {} as Record<string, unknown>,
}))

// Each case loads the script afresh; the bridge stays the one this file drives.
start.native = nativeModule
vi.mock('@/native', () => ({
  ...start.native,
  bootToken: () => start.token,
  onSessionRefused: (handler: () => void) => {
    start.refused = handler
  },
  installExternalLinkHandler: () => {},
  keepDroppedFilesInPage: () => {},
}))

beforeEach(() => {
  vi.resetModules()
  fake.reset()
  start.token = 'tok'
  start.refused = null
  const code = deferred<void>()
  start.code = code
  // The app's code arrives when the case says so.
  vi.doMock('@/app_start', async () => {
    await code.promise
    return { mountApp: start.mountApp, mountSessionEnded: start.mountSessionEnded }
  })
  start.mountApp.mockReset()
  start.mountSessionEnded.mockReset()
  document.documentElement.removeAttribute('data-theme')
})

afterEach(() => {
  start.code?.resolve()
})

describe('the first script', () => {
  it.each([
    { name: 'the code arrives before the preferences', codeFirst: true },
    { name: 'the preferences arrive before the code', codeFirst: false },
  ])('asks for the preferences at once and mounts once both are in: $name', async ({ codeFirst }) => {
    const entries = deferred<[string, unknown][]>()
    fake.on('plugin:store|load_entries', () => entries.promise.then((e) => ({ rid: 7, entries: e })))
    await import('@/main')
    await settle()
    // The preferences (in one call) and the models the first screen shows are asked for while the
    // app's code is still loading.
    expect(fake.calls.map((c) => c.cmd)).toEqual([
      'plugin:store|load_entries',
      'check_model',
      'check_model',
      'check_model',
      'load_whisper_model',
      'has_openrouter_key',
      'list_local_models',
      'is_native_language_confirmed',
    ])
    if (codeFirst) start.code!.resolve()
    else entries.resolve([['theme', 'dark']])
    await settle()
    expect(start.mountApp).not.toHaveBeenCalled()
    if (codeFirst) entries.resolve([['theme', 'dark']])
    else start.code!.resolve()
    await settle()
    expect(start.mountApp).toHaveBeenCalledTimes(1)
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
    expect(start.mountSessionEnded).not.toHaveBeenCalled()
  })

  it.each([
    { name: 'no token', token: null, refuse: false },
    { name: 'refused while the preferences load', token: 'tok', refuse: true },
  ])('shows only the ended session: $name', async ({ token, refuse }) => {
    start.token = token
    const entries = deferred<[string, unknown][]>()
    fake.on('plugin:store|load_entries', () => entries.promise.then((e) => ({ rid: 7, entries: e })))
    await import('@/main')
    await settle()
    if (refuse) start.refused!()
    start.code!.resolve()
    entries.resolve([])
    await settle()
    expect(start.mountSessionEnded).toHaveBeenCalledTimes(1)
    expect(start.mountApp).not.toHaveBeenCalled()
    if (!token) expect(fake.calls).toEqual([])
  })

  it('serves the first load of the models and the set-up check with the answers asked for at the start; a refresh asks again', async () => {
    fake.on('plugin:store|load_entries', { rid: 7, entries: [] })
    fake.on('check_model', ({ model }: Record<string, unknown>) => model === 'medium')
    fake.on('load_whisper_model', 'medium')
    fake.on('has_openrouter_key', true)
    fake.on('list_local_models', [{ id: 'qwen2.5-7b-instruct-q4_k_m' }])
    fake.on('is_native_language_confirmed', true)
    await import('@/main')
    await settle()
    const asked = fake.calls.length
    setActivePinia(createPinia())
    const { useModelsStore } = await import('@/stores/models')
    const { useSettingsStore } = await import('@/stores/settings')
    const models = useModelsStore()
    const [, confirmed] = await Promise.all([models.loadOnce(), useSettingsStore().isNativeLanguageConfirmed({ atStart: true })])
    expect(fake.calls.length).toBe(asked)
    expect(confirmed).toBe(true)
    expect([models.speechModel, models.hasKey, models.localModels]).toEqual(['medium', true, ['qwen2.5-7b-instruct-q4_k_m']])
    // A key removed since: the refresh asks the shell, not the answer of the start.
    fake.on('has_openrouter_key', false)
    fake.on('check_model', () => true)
    await Promise.all([models.refreshKey(), models.refreshSpeechModels()])
    expect([fake.callsOf('has_openrouter_key').length, fake.callsOf('check_model').length]).toEqual([2, 6])
    expect([models.hasKey, models.speechModels.length]).toEqual([false, 3])
  })
})
