// The home page beside a static copy of itself, in one Chromium, on a profile past the first-run
// set-up: the time from the start of the page's navigation to the first frame painted with its
// drop zone in place, and the commands the page sent over its channel before that frame (how many,
// how many of them repeated, how many settings writes). The static copy is the painted home page
// itself (its DOM and styles, no script), served by a small static server on 127.0.0.1 that also
// serves the app's own files (fonts, images) for it, so that they load the same way. Neither page's
// requests are intercepted: an intercepted request waits for a round trip through the driver, and
// our page waits for five requests before it can paint, the copy for one. The profile is one a
// learner has after the first start (its set-up remembered), so every run takes the same path.
// Runs interleaved, a fresh page for each; median and spread (min–max) over the runs and the ratio
// of the medians (ours / static).
//   node home_paint.mjs <build dir>     (BENCH_COMMANDS=1 also prints the commands of one run)
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { PAINTED, startHomePages, takeCopy } from './home_pages.mjs'
import { fmt, median, within } from './page_timing.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const top = path.resolve(here, '../..')

const RUNS = Number(process.env.BENCH_RUNS ?? 9)
const build = path.resolve(process.argv[2] ?? path.join(top, 'build-bench'))

// From the document's start: the calls the page sends, and the time of the first frame painted
// once the home page's drop zone is in the DOM (from the navigation's start).
const WATCH = `
  window.__calls = [];
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (frame) {
    try {
      const f = JSON.parse(frame);
      if (f.t === 'call') window.__calls.push({ cmd: f.cmd, args: JSON.stringify(f.args ?? {}), at: performance.now() });
    } catch {}
    return send.call(this, frame);
  };
  ${PAINTED}`

const pages = await startHomePages(build)
const { app, context } = pages
const STATIC = pages.copyUrl

async function ours() {
  const page = await context.newPage()
  try {
    await page.addInitScript(WATCH)
    await page.goto(app.url)
    const painted = await within(page.evaluate(() => window.__painted), 'the home page')
    const calls = await page.evaluate((t) => window.__calls.filter((c) => c.at <= t), painted)
    if (!pages.hasCopy()) pages.setCopy(await takeCopy(page))
    return { ms: painted, calls }
  } finally {
    await page.close()
  }
}

async function copy() {
  const page = await context.newPage()
  try {
    await page.addInitScript(WATCH)
    await page.goto(STATIC)
    return await within(page.evaluate(() => window.__painted), 'the static copy')
  } finally {
    await page.close()
  }
}

// A first load of each, unmeasured: the app's files are read once and the copy is taken.
await ours()
await copy()
const loadBefore = os.loadavg().map((x) => x.toFixed(1)).join(' ')
const figures = { ours: [], copy: [], calls: [], repeated: [], writes: [] }
let sample = []
for (let run = 0; run < RUNS; run++) {
  for (const side of run % 2 ? ['copy', 'ours'] : ['ours', 'copy']) {
    if (side === 'copy') {
      figures.copy.push(await copy())
      continue
    }
    const { ms, calls } = await ours()
    figures.ours.push(ms)
    figures.calls.push(calls.length)
    const seen = new Set()
    let repeated = 0
    for (const c of calls) {
      const key = `${c.cmd} ${c.args}`
      if (seen.has(key)) repeated++
      seen.add(key)
    }
    figures.repeated.push(repeated)
    figures.writes.push(calls.filter((c) => /^(save|set|update|confirm|write)_|^plugin:store\|set/.test(c.cmd)).length)
    sample = calls
  }
}

const load = (l) => l.map((x) => x.toFixed(1)).join(' ')
console.log(`home page painted (drop zone in place), from the navigation's start; ${RUNS} runs interleaved: median (min–max); load average ${loadBefore} before, ${load(os.loadavg())} after`)
console.log(`  ours        ${fmt(figures.ours, 'ms', 1)}; commands before the paint ${fmt(figures.calls, '')}, repeated ${fmt(figures.repeated, '')}, writes ${fmt(figures.writes, '')}`)
console.log(`  static copy ${fmt(figures.copy, 'ms', 1)}`)
const ratio = median(figures.ours) / median(figures.copy)
console.log(`  ratio ours / static copy: ${ratio.toFixed(2)}`)
console.log(`goal: painted within 1.5 times the static copy, no repeated command and no write before the paint: ${ratio <= 1.5 && median(figures.repeated) === 0 && median(figures.writes) === 0 ? 'met' : 'NOT met'}`)
if (process.env.BENCH_COMMANDS) for (const c of sample) console.log(`    ${c.at.toFixed(1).padStart(7)} ms ${c.cmd} ${c.args.slice(0, 100)}`)

await pages.close()
