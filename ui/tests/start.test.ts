import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { deferred, fake, nativeModule, settle, type Deferred } from './support/fake_native'

// The page's first script: the channel and the preferences first, the app's code beside them; the
// app mounts once both are in, and a tab without a session shows only that.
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
    fake.on('plugin:store|load', 7)
    fake.on('plugin:store|entries', () => entries.promise)
    await import('@/main')
    await settle()
    // The preferences are asked for while the app's code is still loading.
    expect(fake.calls.map((c) => c.cmd)).toEqual(['plugin:store|load', 'plugin:store|entries'])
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
    fake.on('plugin:store|load', 7)
    fake.on('plugin:store|entries', () => entries.promise)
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
})
