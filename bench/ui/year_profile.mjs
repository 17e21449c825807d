// A learner's profile after a year (bench/year_profile_seed.py) opened page by page in Debian's
// Chromium against each given binary, in turn, run after run: for each page, the time from the
// click to its content on screen, the longest task the page ran meanwhile (PerformanceObserver,
// tasks over 50 ms) and the elements in the document once it is there. Each run starts the app
// afresh on a copy of the same database, in a fresh profile, test hooks off.
//   node bench/ui/year_profile.mjs <database> <runs> <label>=<binary> [<label>=<binary>…]
import { chmodSync, copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { appDataDir, profileEnv, seedSetUpProfile, startApp } from '../../tests/e2e/support/app.mjs'
import { fmt, within } from './page_timing.mjs'

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
const require = createRequire(path.join(top, 'ui/package.json'))
const { chromium } = require('playwright-core')
const [db, runsText, ...sides] = process.argv.slice(2)
const runs = Number(runsText)
const binaries = sides.map((s) => s.split('='))

const LONG_TASKS = `
  window.__tasks = [];
  new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__tasks.push([e.startTime, e.duration]) }).observe({ type: 'longtask', buffered: true });`

// Each page: how it is opened and what shows it is there (the newest item of its list).
const PAGES = [
  ['library', (p, nav) => nav('Library').click(), (p) => p.getByText('Lesson 1999:').first()],
  ['vocabulary', (p, nav) => nav('Vocabulary').click(), (p) => p.getByText('palabra29998', { exact: true }).first()],
  ['vocabulary search', (p) => p.getByPlaceholder(/search/i).first().fill('palabra1234'), (p) => p.getByText('palabra12349', { exact: true }).first()],
  ['queue', (p, nav) => nav('Queue').click(), (p) => p.getByText('Lesson 1999:').first()],
  [
    'settings, dictionaries',
    async (p) => {
      await p.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Settings' }).click()
      await p.getByRole('dialog', { name: 'Settings' }).getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: /Dictionar/ }).first().click()
    },
    (p) => p.getByText('Dictionary 39').first(),
  ],
  ['home', async (p, nav) => {
    await p.keyboard.press('Escape')
    await nav('New lesson').click()
  }, (p) => p.getByLabel('Video address')],
]

async function oneRun(binary) {
  const root = mkdtempSync(path.join(os.tmpdir(), 'varnook-year-'))
  const env = profileEnv(root)
  delete env.TAVESH_TEST_HOOKS
  seedSetUpProfile(env, { remembered: true })
  const ytdlp = path.join(env.TAVESH_BIN_DIR, 'yt-dlp')
  writeFileSync(ytdlp, '#!/bin/sh\necho 2025.01.01\n')
  chmodSync(ytdlp, 0o755)
  copyFileSync(db, path.join(appDataDir(env), 'tavesh.db'))
  const app = await startApp(binary, env)
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] })
  const figures = {}
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
    await context.route(/^(?!http:\/\/(localhost|127\.0\.0\.1)[:/])/, (r) => r.abort())
    await context.addInitScript(LONG_TASKS)
    const page = await context.newPage()
    const nav = (name) => page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name, exact: true })
    await page.goto(app.url)
    await within(page.getByLabel('Video address').waitFor({ timeout: 0 }), 'the home page')
    for (const [name, open, shown] of PAGES) {
      const mark = await page.evaluate(() => performance.now())
      const started = Date.now()
      await open(page, nav)
      await within(shown(page).waitFor({ timeout: 0 }), name)
      const ready = Date.now() - started
      // Tasks that the page's arrival set going, after its content shows, count too.
      await page.evaluate(() => new Promise((r) => setTimeout(r, 500)))
      const [longest, elements] = await page.evaluate(
        (from) => [Math.max(0, ...window.__tasks.filter(([at]) => at >= from).map(([, d]) => d)), document.getElementsByTagName('*').length],
        mark,
      )
      figures[name] = { ready, longest, elements }
    }
  } finally {
    await browser.close()
    await app.stop()
    rmSync(root, { recursive: true, force: true })
  }
  return figures
}

const all = Object.fromEntries(binaries.map(([label]) => [label, []]))
for (let run = 0; run < runs; run++) for (const [label, binary] of binaries) all[label].push(await oneRun(binary))

console.log(`year profile (2,000 lessons, 30,000 words, 40 dictionaries, 200 books), ${runs} runs each, interleaved; median (min–max)`)
console.log(['page', ...binaries.flatMap(([label]) => [`${label}: ready`, `${label}: longest task`, `${label}: elements`])].join(' | '))
for (const [name] of PAGES) {
  const cells = binaries.flatMap(([label]) => {
    const xs = all[label].map((f) => f[name])
    return [fmt(xs.map((x) => x.ready), 'ms'), fmt(xs.map((x) => x.longest), 'ms'), fmt(xs.map((x) => x.elements), '')]
  })
  console.log([name, ...cells].join(' | '))
}
console.log(`load average: ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`)
