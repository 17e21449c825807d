import { readFileSync } from 'node:fs'
import path from 'node:path'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

// A socket the test drives: it records frames and lets the test open, answer and drop it.
class FakeSocket {
  static all: FakeSocket[] = []
  static OPEN = 1
  static CLOSED = 3
  readyState = 0
  sent: Record<string, unknown>[] = []
  onopen: (() => void) | null = null
  onmessage: ((m: { data: string }) => void) | null = null
  onclose: ((event: { code: number; reason: string }) => void) | null = null
  constructor(public url: string) {
    FakeSocket.all.push(this)
  }
  send(frame: string) {
    this.sent.push(JSON.parse(frame))
  }
  open() {
    this.readyState = FakeSocket.OPEN
    this.onopen?.()
  }
  close() {
    this.readyState = FakeSocket.CLOSED
  }
  receive(frame: unknown) {
    this.onmessage?.({ data: JSON.stringify(frame) })
  }
  drop(code = 1006, reason = '') {
    this.onclose?.({ code, reason })
  }
}

async function freshBridge() {
  vi.resetModules()
  return await import('@/native')
}

beforeEach(() => {
  FakeSocket.all = []
  vi.stubGlobal('WebSocket', FakeSocket)
  // The app answers at the page's address unless a case says otherwise.
  vi.stubGlobal('fetch', () => Promise.resolve(new Response(null, { status: 200 })))
  delete window.__VARNOOK_BOOT__
  delete window.__varnookSocket
  window.history.replaceState(null, '', '/')
})
afterEach(() => vi.unstubAllGlobals())

describe('bridge', () => {
  it('rejects every call without a token', async () => {
    const native = await freshBridge()
    await expect(native.invoke('host_os')).rejects.toThrow('ipc unavailable')
    expect(FakeSocket.all).toHaveLength(0)
  })

  it('takes the token from the fragment once and clears it', async () => {
    window.history.replaceState(null, '', '/#token=abc123')
    const native = await freshBridge()
    expect(native.bootToken()).toBe('abc123')
    expect(window.location.hash).toBe('')
    expect(native.bootToken()).toBe('abc123')
  })

  it('prefers the token the window set before the page ran', async () => {
    window.__VARNOOK_BOOT__ = { token: 'boot' }
    window.history.replaceState(null, '', '/#token=frag')
    const native = await freshBridge()
    expect(native.bootToken()).toBe('boot')
  })

  it('says hello first, sends calls in issue order and settles them by id', async () => {
    window.__VARNOOK_BOOT__ = { token: 'tok' }
    const native = await freshBridge()
    const first = native.invoke('a', { x: 1 })
    const second = native.invoke('b')
    const socket = FakeSocket.all[0]
    expect(socket.url).toMatch(/^ws:\/\/.*\/__ipc$/)
    socket.open()
    expect(socket.sent).toEqual([
      { t: 'hello', token: 'tok', page: expect.stringMatching(/^[0-9a-f]{32}$/) },
      { t: 'call', id: 1, cmd: 'a', args: { x: 1 } },
      { t: 'call', id: 2, cmd: 'b', args: {} },
    ])
    socket.receive({ t: 'res', id: 2, ok: false, e: 'Command b not found' })
    socket.receive({ t: 'res', id: 1, ok: true, v: 'one' })
    await expect(first).resolves.toBe('one')
    await expect(second).rejects.toThrow('Command b not found')
  })

  // The page's head script (index.html) run as a page opened at `address` runs it: the socket it
  // opens early and the address it moves to, if any, and whether it stopped loading the rest.
  function runHeadScript(address: string, boot?: { token: string }) {
    const html = readFileSync(path.resolve(__dirname, '../index.html'), 'utf8')
    const script = /<script>([\s\S]*?)<\/script>/.exec(html)![1]
    const seen = { socket: null as string | null, movedTo: null as string | null, stopped: false }
    const url = new URL(address)
    const location = { href: url.href, hostname: url.hostname, host: url.host, hash: url.hash, protocol: url.protocol, replace: (to: string) => (seen.movedTo = to) }
    const page: { __VARNOOK_BOOT__?: { token: string }; __varnookSocket?: FakeSocket; __varnookPage?: string; stop: () => void } = {
      __VARNOOK_BOOT__: boot,
      stop: () => (seen.stopped = true),
    }
    new Function('window', 'location', 'WebSocket', script)(page, location, FakeSocket)
    seen.socket = FakeSocket.all.at(-1)?.url ?? null
    return { seen, page }
  }
  const headScriptAt = (address: string, boot?: { token: string }) => runHeadScript(address, boot).seen

  // The app admits the channel of http://localhost:<port> alone. A page opened at the loopback
  // address by number moves there before it loads its code or opens a socket the app refuses.
  it.each([
    { address: 'http://localhost:4100/#token=t&assetToken=a', boot: undefined, socket: 'ws://localhost:4100/__ipc', movedTo: null },
    { address: 'http://127.0.0.1:4100/#token=t&assetToken=a', boot: undefined, socket: null, movedTo: 'http://localhost:4100/#token=t&assetToken=a' },
    { address: 'http://[::1]:4100/#token=t', boot: undefined, socket: null, movedTo: 'http://localhost:4100/#token=t' },
    { address: 'http://127.0.0.1:4100/', boot: undefined, socket: null, movedTo: 'http://localhost:4100/' },
    { address: 'http://localhost:4100/', boot: undefined, socket: null, movedTo: null },
    { address: 'http://localhost:4100/', boot: { token: 't' }, socket: 'ws://localhost:4100/__ipc', movedTo: null },
  ])('the page starts only where the app admits its channel: $address', ({ address, boot, socket, movedTo }) => {
    expect(headScriptAt(address, boot)).toEqual({ socket, movedTo, stopped: movedTo !== null })
  })

  // The app closes a socket that has not said its hello within a few seconds, and on a busy
  // machine the app's scripts may take longer to load and run: the head's socket says it as it
  // opens, with the token and a page name that every later socket of the page gives too.
  it.each([
    { fragment: '#token=frag&assetToken=a', boot: undefined, token: 'frag' },
    { fragment: '#token=frag', boot: { token: 'boot' }, token: 'boot' },
  ])('the early socket says its hello as it opens: $token', async ({ fragment, boot, token }) => {
    const { page } = runHeadScript(`http://${window.location.host}/${fragment}`, boot)
    const early = page.__varnookSocket!
    early.open()
    expect(early.sent).toEqual([{ t: 'hello', token, page: expect.stringMatching(/^[0-9a-f]{32}$/) }])
    window.__VARNOOK_BOOT__ = { token }
    window.__varnookSocket = early as unknown as WebSocket
    window.__varnookPage = page.__varnookPage
    const native = await freshBridge()
    const answer = native.invoke('a')
    expect(early.sent.map((f) => f.t)).toEqual(['hello', 'call'])
    early.drop()
    await expect(answer).rejects.toThrow('ipc connection lost')
    void native.invoke('b')
    const next = FakeSocket.all.at(-1)!
    next.open()
    expect(next.sent[0]).toEqual({ t: 'hello', token, page: page.__varnookPage })
    delete window.__varnookPage
  })

  // The page's head opens the first socket (index.html); the channel takes it if it can. Open, it
  // has said its hello already.
  it.each([
    { name: 'still opening', state: 'opening', address: 'own', taken: true, frames: ['hello', 'call'] },
    { name: 'already open', state: 'open', address: 'own', taken: true, frames: ['call'] },
    { name: 'closed', state: 'closed', address: 'own', taken: false, frames: ['hello', 'call'] },
    { name: 'to another address', state: 'opening', address: 'other', taken: false, frames: ['hello', 'call'] },
  ])('takes the socket the page opened early when it can: $name', async ({ state, address, taken, frames }) => {
    window.__VARNOOK_BOOT__ = { token: 'tok' }
    const early = new FakeSocket(address === 'own' ? `ws://${window.location.host}/__ipc` : 'ws://elsewhere:1/__ipc')
    if (state === 'open') early.readyState = FakeSocket.OPEN
    if (state === 'closed') early.readyState = FakeSocket.CLOSED
    window.__varnookSocket = early as unknown as WebSocket
    const native = await freshBridge()
    const answer = native.invoke('a')
    expect(window.__varnookSocket).toBeUndefined()
    const socket = FakeSocket.all.at(-1)!
    expect(socket === early).toBe(taken)
    expect(early.readyState).toBe(taken ? (state === 'open' ? FakeSocket.OPEN : 0) : FakeSocket.CLOSED)
    if (socket.readyState !== FakeSocket.OPEN) socket.open()
    expect(socket.sent.map((f) => f.t)).toEqual(frames)
    socket.receive({ t: 'res', id: 1, ok: true, v: 'one' })
    await expect(answer).resolves.toBe('one')
  })

  it('delivers events to their listener ids and stops after unlisten', async () => {
    window.__VARNOOK_BOOT__ = { token: 'tok' }
    const native = await freshBridge()
    const seen: unknown[] = []
    const listening = native.listen('library-changed', (p) => seen.push(p))
    const socket = FakeSocket.all[0]
    socket.open()
    const call = socket.sent[1] as { id: number; args: { handler: number; event: string; target: unknown } }
    expect(call.args).toEqual({ event: 'library-changed', target: { kind: 'Any' }, handler: expect.any(Number) })
    socket.receive({ t: 'res', id: call.id, ok: true, v: call.args.handler })
    const unlisten = await listening
    socket.receive({ t: 'evt', event: 'library-changed', ids: [call.args.handler], payload: 'v1' })
    unlisten()
    socket.receive({ t: 'evt', event: 'library-changed', ids: [call.args.handler], payload: 'v2' })
    expect(seen).toEqual(['v1'])
    expect(socket.sent[2]).toMatchObject({ cmd: 'plugin:event|unlisten', args: { event: 'library-changed', eventId: call.args.handler } })
  })

  it('rejects pending calls when the connection drops, then reconnects and registers listeners again', async () => {
    window.__VARNOOK_BOOT__ = { token: 'tok' }
    const native = await freshBridge()
    const listening = native.listen('books-changed', () => {})
    const socket = FakeSocket.all[0]
    socket.open()
    const listenCall = socket.sent[1] as { id: number; args: { handler: number } }
    socket.receive({ t: 'res', id: listenCall.id, ok: true, v: listenCall.args.handler })
    await listening
    const pending = native.invoke('slow')
    socket.drop()
    await expect(pending).rejects.toThrow('ipc connection lost')
    const next = native.invoke('again')
    const socket2 = FakeSocket.all[1]
    socket2.open()
    expect(socket2.sent.map((f) => f.cmd ?? f.t)).toEqual(['hello', 'plugin:event|listen', 'again'])
    // The new socket speaks for the same page.
    expect(socket2.sent[0]).toEqual(socket.sent[0])
    expect((socket2.sent[1] as { args: { handler: number } }).args.handler).toBe(listenCall.args.handler)
    socket2.receive({ t: 'res', id: (socket2.sent[2] as { id: number }).id, ok: true, v: null })
    await expect(next).resolves.toBeNull()
  })

  it.each([
    { name: 'TooLarge', code: 1009, reason: '', want: 'ipc connection lost: a message was larger than the app accepts' },
    { name: 'NotAdmitted', code: 4401, reason: '', want: 'ipc connection lost: the app did not admit this page' },
    { name: 'ShellReason', code: 1008, reason: 'frame is not JSON', want: 'ipc connection lost: frame is not JSON' },
    { name: 'NoCause', code: 1006, reason: '', want: 'ipc connection lost' },
  ])('rejects every call pending on a socket the shell closes: $name', async ({ code, reason, want }) => {
    window.__VARNOOK_BOOT__ = { token: 'tok' }
    const native = await freshBridge()
    const first = native.invoke('translate_segments', { texts: ['\ud83d'] })
    const second = native.invoke('host_os')
    const socket = FakeSocket.all[0]
    socket.open()
    socket.drop(code, reason)
    await expect(first).rejects.toHaveProperty('message', want)
    await expect(second).rejects.toHaveProperty('message', want)
  })

  // A drop of another kind leaves the session open: the next call connects again.
  it.each([
    { name: 'NotAdmitted', code: 4401, endsSession: true },
    { name: 'Dropped', code: 1006, endsSession: false },
  ])('ends the session only when the shell refuses the page: $name', async ({ code, endsSession }) => {
    window.__VARNOOK_BOOT__ = { token: 'tok' }
    const native = await freshBridge()
    let told = 0
    native.onSessionRefused(() => told++)
    const first = native.invoke('host_os')
    FakeSocket.all[0].open()
    FakeSocket.all[0].drop(code)
    await expect(first).rejects.toThrow('ipc connection lost')
    const next = native.invoke('host_os')
    next.catch(() => {})
    expect(FakeSocket.all).toHaveLength(endsSession ? 1 : 2)
    expect(told).toBe(endsSession ? 1 : 0)
    if (!endsSession) return
    await expect(next).rejects.toThrow('ipc unavailable')
    let late = 0
    native.onSessionRefused(() => late++)
    expect(late).toBe(1)
    expect(told).toBe(1)
  })

  // A socket that drops, or never opens, while nothing answers at the page's address: the app
  // has stopped, and the tab is told so once. While the app answers, the next call connects again.
  it.each([
    { name: 'dropped, the app gone', opened: true, answers: false, ends: true },
    { name: 'never opened, the app gone', opened: false, answers: false, ends: true },
    { name: 'dropped, the app still serving', opened: true, answers: true, ends: false },
    { name: 'never opened, the app still serving', opened: false, answers: true, ends: false },
  ])('ends the session as stopped only when the app no longer answers: $name', async ({ opened, answers, ends }) => {
    window.__VARNOOK_BOOT__ = { token: 'tok' }
    const probes: string[] = []
    vi.stubGlobal('fetch', (url: string) => {
      probes.push(url)
      return answers ? Promise.resolve(new Response(null, { status: 200 })) : Promise.reject(new TypeError('Failed to fetch'))
    })
    const native = await freshBridge()
    const told: string[] = []
    native.onSessionRefused((why) => told.push(why))
    const first = native.invoke('host_os')
    if (opened) FakeSocket.all[0].open()
    FakeSocket.all[0].drop(1006)
    await expect(first).rejects.toThrow(opened ? 'ipc connection lost' : 'ipc unavailable')
    await vi.waitFor(() => expect(probes).toHaveLength(1))
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(probes[0]).toBe(`${window.location.origin}/`)
    expect(told).toEqual(ends ? ['stopped'] : [])
    const next = native.invoke('host_os')
    next.catch(() => {})
    expect(FakeSocket.all).toHaveLength(ends ? 1 : 2)
    if (ends) await expect(next).rejects.toThrow('ipc unavailable')
  })

  // A restart is never answered: the app drops the page's socket as it starts again elsewhere. The
  // tab says it restarted, and the relaunch is no failure. A restart the app refused leaves the
  // page as it was: a later loss of the app reads as a stop.
  it.each([
    { name: 'the app restarts', refused: false, answers: false, relaunch: 'settled', told: ['restarted'] },
    { name: 'the app is still serving after the drop', refused: false, answers: true, relaunch: 'settled', told: [] },
    { name: 'the app refused, then went', refused: true, answers: false, relaunch: 'restart failed', told: ['stopped'] },
  ])('after a relaunch: $name', async ({ refused, answers, relaunch, told: expected }) => {
    window.__VARNOOK_BOOT__ = { token: 'tok' }
    vi.stubGlobal('fetch', () => (answers ? Promise.resolve(new Response(null, { status: 200 })) : Promise.reject(new TypeError('Failed to fetch'))))
    const native = await freshBridge()
    const told: string[] = []
    native.onSessionRefused((why) => told.push(why))
    const asked = native.process.relaunch().then(
      () => 'settled',
      (e: Error) => e.message,
    )
    const socket = FakeSocket.all[0]
    socket.open()
    const call = socket.sent.find((f) => f.t === 'call')
    expect(call).toMatchObject({ cmd: 'plugin:process|restart' })
    if (refused) socket.receive({ t: 'res', id: call?.id, ok: false, e: 'restart failed' })
    socket.drop(1006)
    expect(await asked).toBe(relaunch)
    await new Promise((resolve) => setTimeout(resolve, 0))
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(told).toEqual(expected)
  })

  // The other tabs of the run lose the app as the asking one does, and say the same; a restart the
  // app refused tells them it is off again.
  it.each([
    { name: 'restarted', refused: false, told: ['restarted'] },
    { name: 'refused, then the app went', refused: true, told: ['stopped'] },
  ])('another tab of the run, after a relaunch: $name', async ({ refused, told: expected }) => {
    window.__VARNOOK_BOOT__ = { token: 'tok' }
    vi.stubGlobal('fetch', () => Promise.reject(new TypeError('Failed to fetch')))
    const other = await freshBridge()
    const told: string[] = []
    other.onSessionRefused((why) => told.push(why))
    other.invoke('host_os').catch(() => {})
    const otherSocket = FakeSocket.all[0]
    otherSocket.open()
    const asking = await freshBridge()
    const relaunch = asking.process.relaunch().catch(() => {})
    const askingSocket = FakeSocket.all[1]
    askingSocket.open()
    await new Promise((resolve) => setTimeout(resolve, 20))
    if (refused) {
      const call = askingSocket.sent.find((f) => f.t === 'call')
      askingSocket.receive({ t: 'res', id: call?.id, ok: false, e: 'restart failed' })
      await relaunch
      await new Promise((resolve) => setTimeout(resolve, 20))
    }
    otherSocket.drop(1006)
    await vi.waitFor(() => expect(told).toEqual(expected))
  })

  it.each([
    { name: 'window', boot: { token: 'tok', assetToken: 'ast' }, address: '/' },
    { name: 'fragment', boot: undefined, address: '/#token=tok&assetToken=ast' },
  ])('builds asset addresses with the asset token, never the channel one ($name)', async ({ boot, address }) => {
    if (boot) window.__VARNOOK_BOOT__ = boot
    window.history.replaceState(null, '', address)
    const native = await freshBridge()
    expect(native.convertFileSrc('/home/u/Music/a b.mp3')).toBe(`${window.location.origin}/asset/ast/%2Fhome%2Fu%2FMusic%2Fa%20b.mp3`)
    expect(native.bootToken()).toBe('tok')
    expect(window.location.hash).toBe('')
  })
})

// A browser opens an address in a tab of its own; the window hands it to the shell's opener,
// which shows it in the user's browser. Neither opens anything but web pages, mail and calls.
describe('opener', () => {
  it.each([
    ['https://openrouter.ai/keys', true],
    ['mailto:help@example.org', true],
    ['file:///etc/passwd', false],
    ['javascript:alert(1)', false],
    ['not an address', false],
  ])('in a browser, %s opens in a new tab: %s', async (url, opens) => {
    window.history.replaceState(null, '', '/#token=tok')
    const open = vi.fn()
    vi.stubGlobal('open', open)
    const native = await freshBridge()
    const done = native.opener.openUrl(url)
    if (opens) {
      await expect(done).resolves.toBeNull()
      expect(open).toHaveBeenCalledWith(url, '_blank', 'noopener,noreferrer')
    } else {
      await expect(done).rejects.toThrow(`Not allowed to open url ${url}`)
      expect(open).not.toHaveBeenCalled()
    }
    expect(FakeSocket.all.flatMap((s) => s.sent)).toEqual([])
  })

  it("in the window, an address goes to the shell's opener", async () => {
    window.__VARNOOK_BOOT__ = { token: 'tok' }
    const open = vi.fn()
    vi.stubGlobal('open', open)
    const native = await freshBridge()
    void native.opener.openUrl('https://openrouter.ai/keys')
    const socket = FakeSocket.all[0]
    socket.open()
    expect(socket.sent[1]).toMatchObject({ cmd: 'plugin:opener|open_url', args: { url: 'https://openrouter.ai/keys', with: null } })
    expect(open).not.toHaveBeenCalled()
  })

  it.each([
    [false, 'left to the browser'],
    [true, "taken for the shell's opener"],
  ])('a link with a target, window %s: %s', async (hosted) => {
    if (hosted) window.__VARNOOK_BOOT__ = { token: 'tok' }
    else window.history.replaceState(null, '', '/#token=tok')
    const native = await freshBridge()
    const ac = new AbortController()
    const add = window.addEventListener.bind(window)
    vi.spyOn(window, 'addEventListener').mockImplementationOnce((type, fn) => add(type, fn, { signal: ac.signal }))
    native.installExternalLinkHandler()
    // Runs after the handler: notes what it did, and keeps the test page where it is.
    let taken: boolean | null = null
    add('click', (e) => {
      taken = e.defaultPrevented
      e.preventDefault()
    }, { signal: ac.signal })
    const link = document.createElement('a')
    link.href = 'https://example.org/terms'
    link.target = '_blank'
    document.body.appendChild(link)
    link.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 }))
    link.remove()
    ac.abort()
    vi.restoreAllMocks()
    expect(taken).toBe(hosted)
  })
})
