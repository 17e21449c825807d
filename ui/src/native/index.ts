// The bridge between the page and the native side: command calls, native events, local-file
// addresses and the shell's facilities. Everything goes through the one channel of ./channel.

import { channel, IPC_CONNECTION_LOST, type SessionEnd } from './channel'
import { assetToken } from './token'
import { hostedByWindow } from './browser_files'

export { IPC_CONNECTION_LOST, IPC_UNAVAILABLE, type SessionEnd } from './channel'
export { bootToken } from './token'
export { acceptList, downloadAppFile, downloadText, hostedByWindow, keepDroppedFilesInPage, pickFiles, sendFile, type SendProgress } from './browser_files'

// Runs `handler` once when the shell refuses this page (a token from another run, or none it
// knows), or when the app has stopped: the page's session is over and every later call rejects at
// once.
export function onSessionRefused(handler: (why: SessionEnd) => void): void {
  channel.onRefused(handler)
}

// Moves whenever the page's socket opens or drops. What a page keeps for as long as no event says
// it changed is dropped once this moves: events sent while no socket is open are lost.
export function socketChanges(): number {
  return channel.socketChanges
}

export type UnlistenFn = () => void
export type EventTarget = { kind: 'Any' } | { kind: 'WebviewWindow'; label: string }

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return channel.call<T>(cmd, args)
}

// Subscribes `handler` to a native event; resolves to the function that ends the subscription.
export async function listen<T = unknown>(
  event: string,
  handler: (payload: T) => void,
  options: { target?: EventTarget } = {},
): Promise<UnlistenFn> {
  const target = options.target ?? { kind: 'Any' }
  const id = channel.addHandler(event, target, (payload) => handler(payload as T), true)
  try {
    await invoke('plugin:event|listen', { event, target, handler: id })
  } catch (e) {
    channel.removeHandler(id)
    throw e
  }
  return () => {
    channel.removeHandler(id)
    invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {})
  }
}

// A private stream of messages from one facility call; it serialises as its listener id.
export class Channel<T> {
  readonly id: number
  onmessage: (message: T) => void

  constructor(onmessage: (message: T) => void = () => {}) {
    this.onmessage = onmessage
    this.id = channel.addHandler('__channel__', null, (payload) => this.onmessage(payload as T), false)
  }

  close(): void {
    channel.removeHandler(this.id)
  }

  toJSON(): number {
    return this.id
  }
}

// The address under which the loopback server serves a local file. Never store it: the token in
// it changes with every run.
export function convertFileSrc(path: string): string {
  return `${window.location.origin}/asset/${assetToken() ?? ''}/${encodeURIComponent(path)}`
}

export const store = {
  load: (path: string, options: Record<string, unknown> = {}) => invoke<number>('plugin:store|load', { path, options }),
  entries: (rid: number) => invoke<[string, unknown][]>('plugin:store|entries', { rid }),
  // What load and entries answer, in one call.
  loadEntries: (path: string, options: Record<string, unknown> = {}) => invoke<{ rid: number; entries: [string, unknown][] }>('plugin:store|load_entries', { path, options }),
  set: (rid: number, key: string, value: unknown) => invoke<null>('plugin:store|set', { rid, key, value }),
  save: (rid: number) => invoke<null>('plugin:store|save', { rid }),
}

export interface DialogFilter {
  name: string
  extensions: string[]
}

export const dialog = {
  open: (options: { multiple?: boolean; filters?: DialogFilter[]; directory?: boolean; defaultPath?: string }) =>
    invoke<string | string[] | null>('plugin:dialog|open', { options }),
  save: (options: { defaultPath?: string; filters?: DialogFilter[] }) => invoke<string | null>('plugin:dialog|save', { options }),
}

// The addresses a page may open: web pages, a mail or a call. The shell's opener takes no other.
const OPENABLE = ['http:', 'https:', 'mailto:', 'tel:']

// In a browser the address opens in a new tab of that browser: the shell's opener would look for
// a browser on the machine that runs the app, which a headless run may not have (or not on the
// learner's screen). In the window it is the shell's opener that shows it.
function openInThisBrowser(url: string): Promise<null> {
  let protocol = ''
  try {
    protocol = new URL(url).protocol
  } catch {
    // no address at all: refused below
  }
  if (!OPENABLE.includes(protocol)) return Promise.reject(new Error(`Not allowed to open url ${url}`))
  window.open(url, '_blank', 'noopener,noreferrer')
  return Promise.resolve(null)
}

export const opener = {
  openUrl: (url: string) => (hostedByWindow() ? invoke<null>('plugin:opener|open_url', { url, with: null }) : openInThisBrowser(url)),
  revealItemInDir: (path: string) => invoke<null>('plugin:opener|reveal_item_in_dir', { paths: [path] }),
}

export const app = {
  getVersion: () => invoke<string>('plugin:app|version'),
}

export interface UpdateHandle {
  rid: number
  currentVersion: string
  version: string
  date?: string | null
  body?: string | null
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown }

export const updater = {
  check: () => invoke<UpdateHandle | null>('plugin:updater|check', {}),
  downloadAndInstall: async (update: UpdateHandle, onEvent: (event: DownloadEvent) => void) => {
    const events = new Channel<DownloadEvent>(onEvent)
    try {
      return await invoke<null>('plugin:updater|download_and_install', { onEvent: events, rid: update.rid })
    } finally {
      events.close()
    }
  },
}

export const process = {
  // The app does not answer a restart: it ends this page's channel as it starts again, so the lost
  // connection is how the restart shows here.
  relaunch: async (): Promise<null> => {
    channel.expectRestart(true)
    try {
      return await invoke<null>('plugin:process|restart', {})
    } catch (e) {
      if (e instanceof Error && e.message.startsWith(IPC_CONNECTION_LOST)) return null
      channel.expectRestart(false)
      throw e
    }
  },
}

// Links that ask for a new window open in the user's browser through the shell's opener: the
// window itself never navigates away from the app. A browser opens them in a tab of its own.
export function installExternalLinkHandler(): void {
  window.addEventListener('click', (event) => {
    if (!hostedByWindow()) return
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return
    const link = (event.target as Element | null)?.closest?.('a')
    if (!link || !link.href) return
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return
    let url: URL
    try {
      url = new URL(link.href)
    } catch {
      return
    }
    if (!OPENABLE.includes(url.protocol)) return
    event.preventDefault()
    opener.openUrl(url.href).catch((e) => console.error('[tavesh] open url failed:', e))
  })
}
