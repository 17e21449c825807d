// Opens a seeded lesson of 3,000 segments and 40,000 words several times in each layout and
// prints, per figure, the median and the spread (min–max) over the runs:
//   paint   ms from the click that opens the lesson to the first painted transcript row;
//   lookup  ms from the word lookup switch to the painted word tokens;
//   heap    JS heap in MB and DOM nodes with word lookup on;
//   K       ms from pressing K on a selected word to its marker changing on screen.
import { createRequire } from 'node:module'
import { rmSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { createHash } from 'node:crypto'
import { startBenchApp } from './bench_app.mjs'
import { TIMER, fmt, within } from './page_timing.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const top = path.resolve(here, '../..')
const require = createRequire(path.join(top, 'ui/package.json'))
const { chromium } = require('playwright-core')

const SEGMENTS = 3000
const WORDS = 40000
const RUNS = Number(process.env.BENCH_RUNS ?? 5)
const progress = (m) => process.stderr.write(`[lesson-bench] ${m}\n`)
const build = path.resolve(process.argv[2] ?? path.join(top, 'build-bench'))

// Deterministic pseudo-words from syllables, so every run sees the same text.
const SYLLABLES = ['ka', 'lo', 'mi', 'ter', 'sun', 'ba', 're', 'din', 'po', 'la', 've', 'shu', 'ti', 'mor', 'an', 'qui']
function makeLesson() {
  let seed = 7
  // Park–Miller: its products stay exact in doubles, so the low bits vary and the vocabulary is wide.
  const next = () => (seed = (seed * 48271) % 2147483647)
  const word = () => Array.from({ length: 1 + (next() % 3) }, () => SYLLABLES[next() % SYLLABLES.length]).join('')
  const segments = []
  let made = 0
  for (let idx = 0; idx < SEGMENTS; idx++) {
    const count = Math.round(((idx + 1) * WORDS) / SEGMENTS) - made
    made += count
    const start = idx * 3
    const words = Array.from({ length: count }, (_, i) => ({ word: (i ? ' ' : '') + word(), start: start + (i * 2.5) / count, end: start + ((i + 1) * 2.5) / count }))
    const original = words.map((w) => w.word).join('') + '.'
    segments.push({ idx, start, end: start + 2.5, speechStart: start, original, translation: null, words })
  }
  return segments
}

const { root, env, app, ipc } = await startBenchApp(build)
const address = path.join(env.XDG_MUSIC_DIR, 'long-lesson.webm')
const id = createHash('sha256').update(address).digest('hex')
await ipc.call('save_lesson_metadata', { lesson: { id, url: address, title: 'Long lesson', sourceLang: 'en', targetLang: null, mediaType: 'audio' } })
progress('seeding')
await ipc.call('save_segments', { videoId: id, segments: makeLesson() })
progress('seeded')
const now = Date.now()
await ipc.call('save_transcription_history', {
  entry: { id: 'bench-history', videoId: id, title: 'Long lesson', thumbnail: null, videoDuration: SEGMENTS * 3, source: address, whisperModel: 'large-v3-turbo', targetLang: null, status: 'done', error: null, durationSecs: 1, addedAt: now, startedAt: now, completedAt: now },
})

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--enable-precise-memory-info'] })
const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
await context.route('**/*', (route) => (new URL(route.request().url()).hostname === 'localhost' ? route.continue() : route.abort()))


async function openLesson(page) {
  await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Queue', exact: true }).click()
  const card = page.getByTestId('queue-card').filter({ hasText: 'Long lesson' }).first()
  await card.waitFor()
  await page.evaluate(() => {
    window.__painted = window.__timeFrom('click', () => document.querySelector('.dialogue-line, .chunk'))
  })
  await card.click()
  return page.evaluate(() => window.__painted)
}

const loadBefore = os.loadavg().map((x) => x.toFixed(1)).join(' ')
const results = {}
for (const layout of (process.env.BENCH_LAYOUTS ?? 'lines,transcript').split(',')) {
  const figures = { paint: [], lookup: [], heap: [], nodes: [], k: [], failed: [] }
  for (let run = 0; run < RUNS; run++) {
    const page = await context.newPage()
    try {
    page.on('crash', () => progress('the page crashed'))
    page.on('close', () => progress('the page closed'))
    page.on('console', (m) => m.type() === 'error' && progress(`console: ${m.text()}`))
    page.on('pageerror', (e) => progress(`page error: ${e.message}`))
    await page.addInitScript(TIMER)
    await page.goto(app.url)
    await page.getByRole('navigation', { name: 'Main' }).waitFor()
    if (run === 0) {
      await openLesson(page)
      await page.getByRole('button', { name: layout === 'lines' ? 'Lines' : 'Transcript', exact: true }).click()
    }
    progress(`${layout} run ${run}: opening`)
    figures.paint.push(await within(openLesson(page), 'the first paint'))
    progress(`${layout} run ${run}: painted`)
    // Word lookup is remembered between runs: start each one with it off, then time its switch.
    const lookup = page.getByRole('switch', { name: 'Toggle word lookup' })
    if ((await lookup.getAttribute('aria-checked')) === 'true') await lookup.click()
    await page.waitForFunction(() => !document.querySelector('.wl-token'))
    await page.evaluate(() => {
      window.__tokens = window.__timeFrom('click', () => document.querySelector('.wl-token'))
    })
    await lookup.click()
    figures.lookup.push(await within(page.evaluate(() => window.__tokens), 'word tokens after the switch'))
    progress(`${layout} run ${run}: tokens`)
    const cdp = await context.newCDPSession(page)
    await cdp.send('HeapProfiler.collectGarbage')
    const metrics = Object.fromEntries((await cdp.send('Performance.enable').then(() => cdp.send('Performance.getMetrics'))).metrics.map((m) => [m.name, m.value]))
    figures.heap.push(metrics.JSHeapUsedSize / 1048576)
    figures.nodes.push(await page.evaluate(() => document.getElementsByTagName('*').length))
    // A word still unknown, selected, then K: the time until its marker is gone on screen.
    const target = page.locator('.wl-token[data-vocab-status="0"]').nth(run + 3)
    await target.click()
    await page.getByRole('button', { name: /^Known/ }).waitFor()
    // Found again by its line and place in it on every frame: the list may draw it anew.
    const where = await target.evaluate((el) => {
      const line = el.closest('[id]')
      return { line: line.id, nth: [...line.querySelectorAll('.wl-token')].indexOf(el) }
    })
    // The listener is in place before the key goes: a key pressed while the page was still being
    // asked to listen would never be seen, and the run would wait for nothing.
    await page.evaluate(({ line, nth }) => {
      window.__marked = window.__timeFrom('keydown', () => !document.getElementById(line).querySelectorAll('.wl-token')[nth].hasAttribute('data-vocab-status'))
    }, where)
    await page.keyboard.press('k')
    figures.k.push(await within(page.evaluate(() => window.__marked), 'the marker change after K'))
    progress(`${layout} run ${run}: marked`)
    await page.keyboard.press('k')
    } catch (e) {
      // A run that breaks is reported with the step it reached; the others still count.
      figures.failed.push(String(e.message ?? e).split('\n')[0])
      if (process.env.BENCH_SHOTS) await page.screenshot({ path: path.join(process.env.BENCH_SHOTS, `${layout}-${run}.png`) }).catch(() => {})
    }
    await page.close().catch(() => {})
  }
  results[layout] = figures
}

const load = (l) => l.map((x) => x.toFixed(1)).join(' ')
console.log(`lesson page, ${SEGMENTS} segments / ${WORDS} words, ${RUNS} runs each: median (min–max); load average ${loadBefore} before, ${load(os.loadavg())} after`)
for (const [layout, f] of Object.entries(results)) {
  for (const failure of f.failed) console.log(`  ${layout.padEnd(10)} a run failed: ${failure}`)
  if (f.k.length === 0) continue
  console.log(`  ${layout.padEnd(10)} first paint ${fmt(f.paint, 'ms')}; word lookup on ${fmt(f.lookup, 'ms')}; JS heap ${fmt(f.heap, 'MB', 1)}; DOM nodes ${fmt(f.nodes, '')}; K to marker ${fmt(f.k, 'ms', 1)}`)
}

ipc.close()
await browser.close()
await app.stop()
rmSync(root, { recursive: true, force: true })
