// One WebSocket to the shell's "/__ipc" endpoint carries every command call, its answer and every
// event. Frames: {"t":"hello","token","page"} first, then {"t":"call","id","cmd","args"}; the shell answers
// {"t":"res","id","ok","v"|"e"} and pushes {"t":"evt","event","ids","payload"}.
//
// Invariants: frames leave in the order the calls were issued (a set followed by a save needs no
// awaiting); a dropped socket rejects every pending call with "ipc connection lost" (and why, when
// the shell said) and the next call opens a new socket, after which every live listener is
// registered again. No call waits on a socket that is gone. Once the shell has refused this
// page's token, or the app no longer answers at the page's address (it was stopped: a new start
// serves at another address), the page's session is over: no call opens another socket, and
// whoever listens through `onRefused` is told once, with why. An app that this page, or another
// tab of its run, asked to restart is gone from the address for the same reason, but the page says
// it restarted, not stopped.

import { bootToken } from './token'

export const IPC_UNAVAILABLE = 'ipc unavailable'
export const IPC_CONNECTION_LOST = 'ipc connection lost'

// This page's name, the same in the hello of every socket it opens, so that the shell shares its
// threads between pages and not between sockets. The page's head names it when it opens the first.
const PAGE_NAME = window.__varnookPage ?? Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('')

// What a tab that asks the app to restart tells the other tabs of its run.
const RESTART_NEWS = 'varnook-restart'
const RESTARTING = 'restarting'
const NOT_RESTARTING = 'not-restarting'

// The close code of a socket whose token the shell did not take.
const NOT_ADMITTED = 4401

// Why the shell closes a channel, by close code, for the sockets it closes without a reason.
const CLOSE_CAUSES: Record<number, string> = {
  1003: 'the app cannot read a message that is not text',
  1007: 'a message was not valid text',
  1009: 'a message was larger than the app accepts',
  [NOT_ADMITTED]: 'the app did not admit this page',
}

function connectionLostText(event: { code?: number; reason?: string } | undefined): string {
  const cause = event?.reason || (event?.code !== undefined ? CLOSE_CAUSES[event.code] : undefined)
  return cause ? `${IPC_CONNECTION_LOST}: ${cause}` : IPC_CONNECTION_LOST
}

type EventHandler = (payload: unknown, event: string) => void

// Why a page's session is over: the app refused its token, the app has stopped, or it was asked
// to restart and did (it starts again at a new address).
export type SessionEnd = 'refused' | 'stopped' | 'restarted'

interface Pending {
  resolve: (value: unknown) => void
  reject: (reason: Error) => void
}

interface Subscription {
  event: string
  target: unknown
  handler: EventHandler
  registered: boolean // registered with the shell by a listen call (a private channel id never is)
  replay: boolean // its socket dropped: the next socket must be told about it again
}

// The page's first socket, opened by the page's head as the page starts (see index.html), so that
// its handshake and hello are done while the app's code loads: taken once, by the first connect, if
// it is still open or opening and goes where this channel's sockets go. Once open, it has said its
// hello; still opening, the connect's own handler, which replaces the head's, says it.
function takeEarlySocket(url: string): WebSocket | null {
  const early = window.__varnookSocket
  if (!early) return null
  delete window.__varnookSocket
  if (early.url === url && early.readyState <= WebSocket.OPEN) return early
  early.close()
  return null
}

class IpcChannel {
  private socket: WebSocket | null = null
  private opened = false
  private queue: string[] = []
  private nextCallId = 1
  private nextListenerId = 1
  private pending = new Map<number, Pending>()
  private subscriptions = new Map<number, Subscription>()
  private refused = false
  private endedBy: SessionEnd = 'refused'
  private refusedHandlers: ((why: SessionEnd) => void)[] = []
  private probing = false
  private restartAsked = false
  private restartNews: BroadcastChannel | null = null
  // Sockets opened and dropped so far: events sent while none is open never reach the page.
  socketChanges = 0

  call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const token = bootToken()
    if (!token || this.refused) return Promise.reject(new Error(IPC_UNAVAILABLE))
    const id = this.nextCallId++
    const frame = JSON.stringify({ t: 'call', id, cmd, args })
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject })
      this.send(frame, token)
    })
  }

  // Reserves a listener id for `handler`; the caller tells the shell about it (or not, for a
  // private channel whose id travels as a call argument).
  addHandler(event: string, target: unknown, handler: EventHandler, registered: boolean): number {
    const id = this.nextListenerId++
    this.subscriptions.set(id, { event, target, handler, registered, replay: false })
    return id
  }

  removeHandler(id: number): void {
    this.subscriptions.delete(id)
  }

  // The page has asked the app to restart: once it no longer answers here, it has restarted. A
  // restart that failed (the app answered, and still serves) withdraws this. The other tabs of
  // this run (the same origin) are told too, as they lose the app as this one does.
  expectRestart(asked: boolean): void {
    this.restartAsked = asked
    this.otherTabs()?.postMessage(asked ? RESTARTING : NOT_RESTARTING)
  }

  private otherTabs(): BroadcastChannel | null {
    if (!this.restartNews && typeof BroadcastChannel !== 'undefined') {
      this.restartNews = new BroadcastChannel(RESTART_NEWS)
      this.restartNews.onmessage = (message: MessageEvent) => {
        if (message.data === RESTARTING || message.data === NOT_RESTARTING) this.restartAsked = message.data === RESTARTING
      }
    }
    return this.restartNews
  }

  // Runs `handler` once when the shell refuses this page's token (at once if it already has).
  onRefused(handler: (why: SessionEnd) => void): void {
    if (this.refused) handler(this.endedBy)
    else this.refusedHandlers.push(handler)
  }

  private send(frame: string, token: string): void {
    if (this.socket && this.opened) {
      this.socket.send(frame)
      return
    }
    this.queue.push(frame)
    if (!this.socket) this.connect(token)
  }

  private connect(token: string): void {
    this.otherTabs()
    let socket: WebSocket
    try {
      const scheme = window.location.protocol === 'https:' ? 'wss' : 'ws'
      const url = `${scheme}://${window.location.host}/__ipc`
      socket = takeEarlySocket(url) ?? new WebSocket(url)
    } catch {
      this.failAll(IPC_UNAVAILABLE)
      return
    }
    this.socket = socket
    this.socketChanges++
    this.opened = false
    const helloSaid = socket.readyState === WebSocket.OPEN
    const opened = () => {
      if (this.socket !== socket) return
      this.opened = true
      if (!helloSaid) socket.send(JSON.stringify({ t: 'hello', token, page: PAGE_NAME }))
      // Listeners of an earlier socket are unknown to this one: register them before any call.
      for (const [id, sub] of this.subscriptions) {
        if (!sub.replay) continue
        sub.replay = false
        const callId = this.nextCallId++
        this.pending.set(callId, { resolve: () => {}, reject: () => {} })
        socket.send(JSON.stringify({ t: 'call', id: callId, cmd: 'plugin:event|listen', args: { event: sub.event, target: sub.target, handler: id } }))
      }
      const queued = this.queue
      this.queue = []
      for (const frame of queued) socket.send(frame)
    }
    socket.onopen = opened
    if (socket.readyState === WebSocket.OPEN) opened()
    socket.onmessage = (message) => this.onFrame(message.data)
    socket.onclose = (event) => {
      if (this.socket !== socket) return
      const wasOpen = this.opened
      this.socket = null
      this.socketChanges++
      this.opened = false
      for (const sub of this.subscriptions.values()) if (sub.registered) sub.replay = true
      if (event?.code === NOT_ADMITTED) this.refused = true
      this.failAll(wasOpen ? connectionLostText(event) : IPC_UNAVAILABLE)
      if (this.refused) this.tellRefused()
      else void this.checkAppRuns()
    }
  }

  // A socket that closed without the shell saying why, or never opened: the app may have stopped.
  // If nothing answers at the page's address any more, the session is over (a socket refused for
  // another reason, while the app serves, leaves it open).
  private async checkAppRuns(): Promise<void> {
    if (this.probing || this.refused) return
    this.probing = true
    let answered = true
    try {
      await fetch(`${window.location.origin}/`, { method: 'HEAD', cache: 'no-store' })
    } catch {
      answered = false
    } finally {
      this.probing = false
    }
    if (answered || this.refused || this.socket) return
    this.refused = true
    this.endedBy = this.restartAsked ? 'restarted' : 'stopped'
    this.failAll(IPC_UNAVAILABLE)
    this.tellRefused()
  }

  private tellRefused(): void {
    const handlers = this.refusedHandlers
    this.refusedHandlers = []
    for (const handler of handlers) {
      try {
        handler(this.endedBy)
      } catch (e) {
        console.error('[tavesh] session end handler failed:', e)
      }
    }
  }

  private failAll(text: string): void {
    this.queue = []
    const pending = this.pending
    this.pending = new Map()
    for (const p of pending.values()) p.reject(new Error(text))
  }

  private onFrame(data: unknown): void {
    if (typeof data !== 'string') return
    let frame: { t?: string; id?: number; ok?: boolean; v?: unknown; e?: unknown; event?: string; ids?: number[]; payload?: unknown }
    try {
      frame = JSON.parse(data)
    } catch {
      return
    }
    if (frame.t === 'res' && typeof frame.id === 'number') {
      const p = this.pending.get(frame.id)
      if (!p) return
      this.pending.delete(frame.id)
      if (frame.ok) p.resolve(frame.v ?? null)
      else p.reject(new Error(typeof frame.e === 'string' ? frame.e : String(frame.e)))
      return
    }
    if (frame.t === 'evt' && Array.isArray(frame.ids)) {
      for (const id of frame.ids) {
        const sub = this.subscriptions.get(id)
        if (!sub) continue
        try {
          sub.handler(frame.payload ?? null, frame.event ?? sub.event)
        } catch (e) {
          console.error('[tavesh] event handler failed:', e)
        }
      }
    }
  }
}

export const channel = new IpcChannel()
