// What a learner waits for while the rest of a long lesson is still coming, beside the same step
// with nothing on its way, in one Chromium. A lesson of 10,000 lines (13 timed words a line) is
// opened from its queue card; DELAY ms after its first line is painted:
//   lookup  a word of its first line is clicked: the time to its dictionary entry in the panel;
//   open    the queue is shown and a lesson of 200 lines opened from its card: the time from the
//           click on the card to its first line;
//   whole   (no click) the time from the click on the long lesson's card to its last line shown.
// The peers: the same lookup in the 200-line lesson once it is whole, and the same open from a
// fresh page. Each build given runs its own app; builds, steps and peers run interleaved, a fresh
// page for each; median and spread (min–max) over the runs.
//   node lesson_rest_wait.mjs <build dir> [<build dir> ...]
import { createRequire } from 'node:module'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { startBenchApp } from './bench_app.mjs'
import { writeStarDict } from '../../tests/e2e/support/fixtures.mjs'
import { fmt, withAppPage, within } from './page_timing.mjs'
import { makeLesson, storeLesson } from './long_lesson.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const top = path.resolve(here, '../..')
const require = createRequire(path.join(top, 'ui/package.json'))
const { chromium } = require('playwright-core')

const LONG = 10000
const SHORT = 200
const RUNS = Number(process.env.BENCH_RUNS ?? 7)
const DELAY = Number(process.env.BENCH_DELAY ?? 100)
const progress = (m) => process.stderr.write(`[lesson-rest-wait] ${m}\n`)
const builds = (process.argv.length > 2 ? process.argv.slice(2) : [path.join(top, 'build-bench')]).map((b) => path.resolve(b))

const title = (lines) => `Lesson of ${lines} lines`
const lessons = { [LONG]: makeLesson(LONG, 11), [SHORT]: makeLesson(SHORT, 29) }
// The word clicked: the second of the first line, with an entry of its own.
const clicked = (lines) => lessons[lines][0].words[1].word.trim()
const meaning = (word) => `meaning of ${word}`

const root = mkdtempSync(path.join(os.tmpdir(), 'varnook-bench-'))
const apps = []
for (const [n, build] of builds.entries()) {
  const { env, app, ipc } = await startBenchApp(build, { root: path.join(root, String(n)) })
  await ipc.call('save_online_lookup', { enabled: false })
  const dicts = path.join(env.HOME, 'dicts')
  mkdirSync(dicts, { recursive: true })
  const entries = [...new Set([clicked(LONG), clicked(SHORT)])].map((w) => [w, meaning(w)])
  await ipc.call('import_stardict_dictionary', { ifoPath: writeStarDict(dicts, 'bench-en-de', 'English - German', entries), sourceLang: 'en', targetLang: 'de' })
  for (const lines of [LONG, SHORT]) await storeLesson(ipc, env, title(lines), lessons[lines])
  ipc.close()
  apps.push({ name: path.relative(process.cwd(), build) || build, app })
}
progress('seeded')

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1'],
})
const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })

const firstLine = (lines) => lessons[lines][0].original
const lastLine = (lines) => lessons[lines][lines - 1].original

const withPage = (app, body) => withAppPage(context, app.url, progress, body)

async function card(page, lines) {
  await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Queue', exact: true }).click()
  const c = page.getByTestId('queue-card').filter({ hasText: title(lines) }).first()
  await c.waitFor()
  return c
}

// Opens a lesson from its card; resolves once its first line is painted.
async function openLesson(page, lines) {
  const c = await card(page, lines)
  // The lesson page code is fetched once the first page is idle, as while a learner reads the cards.
  await page.waitForTimeout(300)
  await page.evaluate((text) => {
    window.__painted = window.__timeFrom('click', () => document.querySelector('#seg-0')?.textContent.includes(text))
  }, firstLine(lines))
  await c.click()
  return await within(page.evaluate(() => window.__painted), 'the first line')
}

async function lookup(page, lines) {
  await page.keyboard.press('w')
  const token = page.locator('#seg-0 .wl-token:not(.inert)').filter({ hasText: new RegExp(`^${clicked(lines)}$`) }).first()
  await token.waitFor()
  await page.evaluate((text) => {
    window.__found = window.__timeFrom('click', () => document.querySelector('[data-testid=dict-panel]')?.textContent.includes(text))
  }, meaning(clicked(lines)))
  await token.click()
  return await within(page.evaluate(() => window.__found), 'the entry')
}

async function openOther(page) {
  const c = await card(page, SHORT)
  await page.evaluate((text) => {
    window.__painted = window.__timeFrom('click', () => document.querySelector('#seg-0')?.textContent.includes(text))
  }, firstLine(SHORT))
  await c.click()
  return await within(page.evaluate(() => window.__painted), 'the other lesson', 15000)
}

// From the click on the long lesson's card to its last line shown, the list kept at its end.
async function whole(page) {
  const c = await card(page, LONG)
  await page.waitForTimeout(300)
  const t0 = await page.evaluate(() => performance.now())
  await c.click()
  return await within(
    page.evaluate(
      ({ text, t0 }) =>
        new Promise((resolve) => {
          const check = () => {
            const panel = document.querySelector('.dialogue-panel')
            if (panel) panel.scrollTop = panel.scrollHeight
            if ([...document.querySelectorAll('[data-testid=dialogue-line]')].some((l) => l.textContent.includes(text))) resolve(performance.now() - t0)
            else requestAnimationFrame(check)
          }
          check()
        }),
      { text: lastLine(LONG), t0 },
    ),
    'the last line',
  )
}

const steps = {
  lookup: async (app) => withPage(app, async (page) => {
    await openLesson(page, LONG)
    await page.waitForTimeout(DELAY)
    return await lookup(page, LONG)
  }),
  'lookup, quiet': async (app) => withPage(app, async (page) => {
    await openLesson(page, SHORT)
    await page.waitForTimeout(1000)
    return await lookup(page, SHORT)
  }),
  open: async (app) => withPage(app, async (page) => {
    await openLesson(page, LONG)
    await page.waitForTimeout(DELAY)
    return await openOther(page)
  }),
  'open, quiet': async (app) => withPage(app, async (page) => openOther(page)),
  whole: async (app) => withPage(app, whole),
}

const loadBefore = os.loadavg().map((x) => x.toFixed(1)).join(' ')
const figures = apps.map(() => Object.fromEntries(Object.keys(steps).map((s) => [s, []])))
// A step that never ends (a click the page lost) is counted, not timed.
const lost = apps.map(() => Object.fromEntries(Object.keys(steps).map((s) => [s, 0])))
// A first round unmeasured: the database's pages and the lesson page's code are read once.
for (const { app } of apps) for (const step of Object.values(steps)) await step(app)
for (let run = 0; run < RUNS; run++) {
  const order = apps.map((_, i) => i)
  if (run % 2) order.reverse()
  for (const [name, step] of Object.entries(steps)) {
    for (const i of order) {
      try {
        figures[i][name].push(await step(apps[i].app))
      } catch (e) {
        lost[i][name]++
        progress(`${apps[i].name}, ${name}: ${e.message}`)
      }
    }
  }
  progress(`run ${run}`)
}

const load = os.loadavg().map((x) => x.toFixed(1)).join(' ')
console.log(`waits while the rest of a ${LONG}-line lesson comes (click ${DELAY} ms after its first line), beside the same step with nothing on its way; ${RUNS} runs interleaved: median (min–max); load average ${loadBefore} before, ${load} after`)
for (const [i, { name }] of apps.entries()) {
  console.log(`  ${name}`)
  for (const step of Object.keys(steps)) {
    const timed = figures[i][step].length ? fmt(figures[i][step], 'ms') : 'never'
    console.log(`    ${step.padEnd(14)} ${timed}${lost[i][step] ? `; ${lost[i][step]} of ${RUNS} never happened` : ''}`)
  }
}

await browser.close()
for (const { app } of apps) await app.stop()
rmSync(root, { recursive: true, force: true })
