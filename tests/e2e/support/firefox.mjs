// Debian's Firefox ESR, headless, driven over WebDriver BiDi (a WebSocket the browser opens on a
// port of 127.0.0.1): enough of the protocol for a flow to load a page, read it, click, choose
// files and take screenshots.
import { spawn } from 'node:child_process'
import { createRequire } from 'node:module'
import { existsSync, mkdirSync, writeFileSync } from 'node:fs'
import net from 'node:net'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
const require = createRequire(path.join(here, '../../../ui/package.json'))
const WebSocket = require('ws')

export const FIREFOX = '/usr/bin/firefox-esr'
export const hasFirefox = () => existsSync(FIREFOX)

// Nothing leaves the machine: every address but the loopback ones goes to a proxy at a closed
// port, and the browser's own services (updates, telemetry, safe browsing, push) are off.
const PREFS = {
  'network.proxy.type': 1,
  'network.proxy.http': '127.0.0.1',
  'network.proxy.http_port': 9,
  'network.proxy.ssl': '127.0.0.1',
  'network.proxy.ssl_port': 9,
  'network.proxy.no_proxies_on': 'localhost, 127.0.0.1, [::1]',
  'network.proxy.allow_hijacking_localhost': false,
  'network.dns.disablePrefetch': true,
  'network.prefetch-next': false,
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'app.update.auto': false,
  'app.update.enabled': false,
  'browser.safebrowsing.malware.enabled': false,
  'browser.safebrowsing.phishing.enabled': false,
  'browser.safebrowsing.downloads.enabled': false,
  'datareporting.policy.dataSubmissionEnabled': false,
  'toolkit.telemetry.enabled': false,
  'dom.push.connection.enabled': false,
  'browser.shell.checkDefaultBrowser': false,
  'browser.aboutwelcome.enabled': false,
  'browser.startup.homepage': 'about:blank',
  'browser.newtabpage.enabled': false,
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

async function connect(url, timeoutMs, stderr) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    try {
      return await new Promise((resolve, reject) => {
        const socket = new WebSocket(url)
        socket.once('open', () => resolve(socket))
        socket.once('error', reject)
      })
    } catch {
      if (Date.now() > deadline) throw new Error(`firefox-esr opened no BiDi port within ${timeoutMs} ms:\n${stderr.join('')}`)
      await new Promise((r) => setTimeout(r, 200))
    }
  }
}

// Starts the browser with a profile of its own in `profileDir` and opens a BiDi session.
export async function launchFirefox(profileDir, { width = 1280, height = 800, timeoutMs = 30000 } = {}) {
  mkdirSync(profileDir, { recursive: true })
  writeFileSync(path.join(profileDir, 'user.js'), Object.entries(PREFS).map(([k, v]) => `user_pref(${JSON.stringify(k)}, ${JSON.stringify(v)});\n`).join(''))
  const port = await freePort()
  const child = spawn(FIREFOX, ['--headless', '--no-remote', `--remote-debugging-port=${port}`, '--profile', profileDir], { stdio: ['ignore', 'ignore', 'pipe'] })
  const stderr = []
  child.stderr.on('data', (d) => {
    stderr.push(String(d))
    if (stderr.length > 100) stderr.shift()
  })
  let socket
  try {
    socket = await connect(`ws://127.0.0.1:${port}/session`, timeoutMs, stderr)
  } catch (e) {
    child.kill('SIGKILL')
    throw e
  }
  let nextId = 1
  const pending = new Map()
  const listeners = new Set()
  socket.on('message', (data) => {
    const message = JSON.parse(String(data))
    if (message.type === 'event') {
      for (const listener of listeners) listener(message.method, message.params)
      return
    }
    const call = pending.get(message.id)
    if (!call) return
    pending.delete(message.id)
    if (message.type === 'error') call.reject(new Error(`${call.method}: ${message.error}: ${message.message}`))
    else call.resolve(message.result)
  })
  socket.on('close', () => {
    for (const call of pending.values()) call.reject(new Error(`${call.method}: the browser closed its BiDi socket`))
    pending.clear()
  })
  const send = (method, params = {}) =>
    new Promise((resolve, reject) => {
      const id = nextId++
      pending.set(id, { resolve, reject, method })
      socket.send(JSON.stringify({ id, method, params }))
    })
  await send('session.new', { capabilities: {} })
  const { contexts } = await send('browsingContext.getTree', {})
  const context = contexts[0].context
  await send('browsingContext.setViewport', { context, viewport: { width, height } })
  // Headless, the browser cancels a file chooser as soon as a page opens one. The chooser stays
  // shut instead, its input waiting in the page for the files a flow gives it (setFiles).
  await send('script.addPreloadScript', {
    functionDeclaration: `() => { const click = HTMLInputElement.prototype.click; HTMLInputElement.prototype.click = function () { if (this.type !== 'file') click.call(this) } }`,
  })
  return {
    send,
    onEvent(listener) {
      listeners.add(listener)
    },
    page: firefoxPage(send, context),
    async close() {
      const exited = child.exitCode !== null ? Promise.resolve() : new Promise((r) => child.once('exit', r))
      await send('browser.close').catch(() => {})
      socket.close()
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000)
      await exited
      clearTimeout(timer)
    },
  }
}

// A remote value as plain JSON; an element stays a reference the protocol can hand back.
function fromRemote(value) {
  switch (value.type) {
    case 'undefined':
    case 'null':
      return null
    case 'array':
      return value.value.map(fromRemote)
    case 'object':
      return Object.fromEntries(value.value.map(([k, v]) => [typeof k === 'string' ? k : fromRemote(k), fromRemote(v)]))
    case 'node':
      return { sharedId: value.sharedId }
    default:
      return value.value
  }
}

// One browsing context. Functions run in the page are given as source text; `wait` polls one until
// it answers something truthy.
function firefoxPage(send, context) {
  const page = {
    context,
    navigate: (url) => send('browsingContext.navigate', { context, url, wait: 'complete' }),
    async run(source) {
      const answer = await send('script.callFunction', { functionDeclaration: source, target: { context }, awaitPromise: true, resultOwnership: 'root' })
      if (answer.type === 'exception') throw new Error(`the page threw: ${answer.exceptionDetails.text}`)
      return fromRemote(answer.result)
    },
    async wait(source, what, timeoutMs = 15000) {
      const deadline = Date.now() + timeoutMs
      let last = null
      for (;;) {
        try {
          last = await page.run(source)
          if (last) return last
        } catch (e) {
          // A page between two documents has no realm to run in for a moment.
          last = e.message
        }
        if (Date.now() > deadline) throw new Error(`waited ${timeoutMs} ms for ${what}; last answer: ${JSON.stringify(last)}`)
        await new Promise((r) => setTimeout(r, 100))
      }
    },
    // A real mouse click at the middle of the element `source` finds, once it has a box.
    async click(source, what) {
      const [x, y] = await page.wait(
        `() => { const el = (${source})(); if (!el) return null; el.scrollIntoView({ block: 'nearest' }); const r = el.getBoundingClientRect(); return r.width && r.height ? [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)] : null }`,
        what,
      )
      const actions = [{ type: 'pointerMove', x, y }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]
      await send('input.performActions', { context, actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] })
    },
    // Gives the file input `source` finds these files, as a chooser would.
    async setFiles(source, files, what) {
      await page.wait(`() => !!(${source})()`, what)
      const element = await page.run(source)
      await send('input.setFiles', { context, element, files })
    },
    async screenshot(file) {
      const { data } = await send('browsingContext.captureScreenshot', { context })
      writeFileSync(file, Buffer.from(data, 'base64'))
    },
  }
  return page
}
