// A stand-in for the bridge: commands answer through handlers the test sets (a value, a thrown
// error, or a promise the test settles), and native events are fired by the test. Every answer is
// held against the shape of the real command's answer (native_contract.ts); the drift it finds
// fails the test (contract_setup.ts). A test of how the front end takes a malformed answer says
// so with `malformed`.
import { vi } from 'vitest'
import { answerDrift } from './native_contract'

type Handler = (args: Record<string, unknown>) => unknown

export interface Deferred<T = unknown> {
  promise: Promise<T>
  resolve: (v: T) => void
  reject: (e: unknown) => void
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

class FakeNative {
  handlers = new Map<string, Handler>()
  calls: { cmd: string; args: Record<string, unknown> }[] = []
  listeners = new Map<string, Set<(payload: unknown) => void>>()
  drift: string[] = []
  unchecked = new Set<string>()

  reset(): void {
    this.handlers.clear()
    this.calls = []
    this.listeners.clear()
    this.drift = []
    this.unchecked.clear()
  }

  on(cmd: string, handler: Handler | unknown): void {
    this.unchecked.delete(cmd)
    this.handlers.set(cmd, typeof handler === 'function' ? (handler as Handler) : () => handler)
  }

  // An answer the real command never gives, to test how the front end copes with it.
  malformed(cmd: string, handler: Handler | unknown): void {
    this.on(cmd, handler)
    this.unchecked.add(cmd)
  }

  fail(cmd: string, text: string): void {
    this.handlers.set(cmd, () => {
      throw new Error(text)
    })
  }

  callsOf(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args)
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload)
  }

  async invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ cmd, args })
    const handler = this.handlers.get(cmd)
    if (!handler) throw new Error(`Command ${cmd} not found`)
    const answer = await handler(args)
    if (!this.unchecked.has(cmd)) this.drift.push(...answerDrift(cmd, answer))
    return answer
  }
}

export const fake = new FakeNative()

export const nativeModule = {
  IPC_CONNECTION_LOST: 'ipc connection lost',
  IPC_UNAVAILABLE: 'ipc unavailable',
  invoke: vi.fn((cmd: string, args?: Record<string, unknown>) => fake.invoke(cmd, args)),
  socketChanges: vi.fn(() => 1),
  listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
    const set = fake.listeners.get(event) ?? new Set()
    set.add(handler)
    fake.listeners.set(event, set)
    return () => set.delete(handler)
  }),
  store: {
    load: (path: string, options: Record<string, unknown> = {}) => fake.invoke('plugin:store|load', { path, options }),
    entries: (rid: number) => fake.invoke('plugin:store|entries', { rid }),
    loadEntries: (path: string, options: Record<string, unknown> = {}) => fake.invoke('plugin:store|load_entries', { path, options }),
    set: (rid: number, key: string, value: unknown) => fake.invoke('plugin:store|set', { rid, key, value }),
    save: (rid: number) => fake.invoke('plugin:store|save', { rid }),
  },
  app: { getVersion: () => fake.invoke('plugin:app|version') },
  updater: {
    check: () => fake.invoke('plugin:updater|check'),
    downloadAndInstall: (update: { rid: number }, onEvent: (e: unknown) => void) => fake.invoke('plugin:updater|download_and_install', { rid: update.rid, onEvent }),
  },
  process: { relaunch: () => fake.invoke('plugin:process|restart') },
  convertFileSrc: (path: string) => `http://localhost/asset/t/${encodeURIComponent(path)}`,
  dialog: {
    open: (options: unknown) => fake.invoke('plugin:dialog|open', { options }),
    save: (options: unknown) => fake.invoke('plugin:dialog|save', { options }),
  },
  // The window road unless a test says otherwise; the browser's means as spies.
  hostedByWindow: vi.fn(() => true),
  pickFiles: vi.fn(async () => [] as File[]),
  sendFile: vi.fn(async (file: File) => `/tmp/sent/${file.name}`),
  downloadText: vi.fn(),
  downloadAppFile: vi.fn(),
  opener: {
    openUrl: (url: string) => fake.invoke('plugin:opener|open_url', { url }),
    revealItemInDir: (path: string) => fake.invoke('plugin:opener|reveal_item_in_dir', { paths: [path] }),
  },
}

// prefs.json as the store facility gives it, holding `entries`; writes succeed.
export function fakePrefsStore(entries: [string, unknown][]): void {
  fake.on('plugin:store|load', 7)
  fake.on('plugin:store|entries', entries)
  fake.on('plugin:store|load_entries', { rid: 7, entries })
  fake.on('plugin:store|set', null)
  fake.on('plugin:store|save', null)
}

// Lets every pending promise chain and timer callback run.
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0))
}
