// The two pages the home benches set side by side, in one Chromium: the app's home page on a
// profile past the first-run set-up (its set-up remembered, so every start takes the same path),
// and a static copy of that page: the painted page's DOM and every style rule it holds in one
// sheet, no script, served by a small node server on 127.0.0.1 that also serves the app's own
// files (fonts, images) for it, fetched from the app once and kept with their type and caching
// headers. Neither page's requests are intercepted.
import { createRequire } from 'node:module'
import { mkdtempSync, rmSync } from 'node:fs'
import http from 'node:http'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { profileEnv, seedSetUpProfile, startApp } from '../../tests/e2e/support/app.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const top = path.resolve(here, '../..')
const require = createRequire(path.join(top, 'ui/package.json'))
const { chromium } = require('playwright-core')

export const READY = '.home-page .drop-zone'

// An init script giving the page `__painted`: the time (from the navigation's start) of the first
// frame painted once the home page's drop zone is in the DOM.
export const PAINTED = `
  window.__painted = new Promise((resolve) => {
    const check = () => document.querySelector(${JSON.stringify(READY)})
      ? requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0))
      : requestAnimationFrame(check);
    check();
  });`

// The copy of a painted page: every style rule it holds, in one sheet, and its body without scripts.
export const takeCopy = (page) =>
  page.evaluate(() => {
    const css = [...document.styleSheets].map((s) => [...s.cssRules].map((r) => r.cssText).join('\n')).join('\n')
    const body = document.body.cloneNode(true)
    body.querySelectorAll('script').forEach((s) => s.remove())
    return `<!doctype html><html lang="en" class="${document.documentElement.className}" style="${document.documentElement.getAttribute('style') ?? ''}"><head><meta charset="utf-8"><style>${css}</style></head>${body.outerHTML}</html>`
  })

// Starts the app (the release binary in `build`), Chromium (unless `browser` is given: a second
// build's pages then open in the same Chromium), and the copy's server; `extra(req, res)` may answer
// a request of the copy's server first (it returns true when it did), and `upgrade` is given the
// server's WebSocket upgrades. The copy is set with `setCopy(html)`.
export async function startHomePages(build, { extra = () => false, upgrade, browser: shared } = {}) {
  const root = mkdtempSync(path.join(os.tmpdir(), 'varnook-bench-'))
  const env = profileEnv(root)
  seedSetUpProfile(env, { remembered: true })
  const app = await startApp(path.join(build, 'varnook'), env)
  // Nothing leaves the machine: every name but the local ones fails to resolve.
  const browser =
    shared ??
    (await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1'],
    }))
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
  const origin = new URL(app.url).origin

  // The static copy's server: the copy at its root; any other path is the app's file of that
  // path, fetched from the app once and kept, with its type and caching headers.
  let copyHtml = ''
  const appFiles = new Map()
  async function appFile(pathname) {
    if (!appFiles.has(pathname)) {
      const answer = await fetch(origin + pathname)
      const headers = { 'content-type': answer.headers.get('content-type') ?? 'application/octet-stream' }
      const caching = answer.headers.get('cache-control')
      if (caching) headers['cache-control'] = caching
      appFiles.set(pathname, { status: answer.status, headers, body: Buffer.from(await answer.arrayBuffer()) })
    }
    return appFiles.get(pathname)
  }
  const copyServer = http.createServer((req, res) => {
    if (extra(req, res)) return
    const { pathname } = new URL(req.url, 'http://127.0.0.1')
    if (pathname === '/') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-cache' })
      return res.end(copyHtml)
    }
    appFile(pathname).then(
      (file) => res.writeHead(file.status, file.headers).end(file.body),
      () => res.writeHead(502).end(),
    )
  })
  if (upgrade) copyServer.on('upgrade', upgrade)
  await new Promise((resolve) => copyServer.listen(0, '127.0.0.1', resolve))
  const copyPort = copyServer.address().port

  // The copy is asked for by the same host name as the app's page, so that both are found and
  // connected to the same way.
  return {
    app,
    browser,
    context,
    copyUrl: `http://${new URL(app.url).hostname}:${copyPort}/`,
    copyPort,
    hasCopy: () => copyHtml !== '',
    setCopy: (html) => {
      copyHtml = html
    },
    async close() {
      if (shared) await context.close()
      else await browser.close()
      copyServer.close()
      await app.stop()
      rmSync(root, { recursive: true, force: true })
    },
  }
}
