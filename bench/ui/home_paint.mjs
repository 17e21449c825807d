// The home page beside a static copy of itself, in one Chromium, on a profile past the first-run
// set-up: the time from the start of the page's navigation to the first frame painted with its
// drop zone in place, and the commands the page sent over its channel before that frame (how many,
// how many of them repeated, how many settings writes). The static copy is the painted home page
// itself (its DOM and styles, no script), served by a small static server on 127.0.0.1 that also
// serves the app's own files (fonts, images) for it, so that they load the same way; both pages are
// asked for by the same host name. Neither page's requests are intercepted: an intercepted request
// waits for a round trip through the driver, and our page waits for five requests before it can
// paint, the copy for one. The profile is one a learner has after the first start (its set-up
// remembered), so every run takes the same path.
// Every page opens in a fresh tab, so each pays a renderer's start, its fonts' first shaping and
// the first frame's layout; those dominate the copy's time and vary from load to load with what
// else the machine runs, independently of the page before (adjacent loads do not move together),
// so the figures settle only with many runs: the ratio is printed with a 90% interval (bootstrap
// over the runs), and two builds given together run interleaved in one Chromium, each beside its
// own copy, with the interval of the difference. Three unmeasured rounds come first: the app's files
// are read once and the copy is taken.
// Runs interleaved, a fresh page for each, the order of the pages rotated every run; median and
// spread (min–max) over the runs and the ratio of the medians (ours / static).
// By default every page opens in one browser profile, as a learner's later opens do; with
// BENCH_OPEN=first each page opens in a profile of its own, with an empty cache, as a first open
// does. The app draws its port afresh at every start, so a learner's later open asks a new origin
// and finds nothing of the last one's in the cache either.
//   node home_paint.mjs <build dir> [<other build dir>]   (BENCH_RUNS, default 60; BENCH_OPEN=first;
//   BENCH_COMMANDS=1 also prints the commands of one run)
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { PAINTED, startHomePages, takeCopy } from './home_pages.mjs'
import { fmt, median, within } from './page_timing.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const top = path.resolve(here, '../..')

const RUNS = Number(process.env.BENCH_RUNS ?? 60)
const FIRST_OPEN = process.env.BENCH_OPEN === 'first'
const WARM_UP = 3
const builds = (process.argv.length > 2 ? process.argv.slice(2) : [path.join(top, 'build-bench')]).map((b) => path.resolve(b))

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

// One build's two pages: its app's home page and its static copy.
async function sideOf(build, browser) {
  const pages = await startHomePages(build, { browser })
  const { app, context } = pages
  // A page in the side's one profile, or for a first open in a profile of its own.
  async function newPage() {
    if (!FIRST_OPEN) return context.newPage()
    return (await pages.browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage()
  }
  async function closePage(page) {
    await page.close()
    if (FIRST_OPEN) await page.context().close()
  }

  async function ours() {
    const page = await newPage()
    try {
      await page.addInitScript(WATCH)
      await page.goto(app.url)
      const painted = await within(page.evaluate(() => window.__painted), 'the home page')
      const calls = await page.evaluate((t) => window.__calls.filter((c) => c.at <= t), painted)
      if (!pages.hasCopy()) pages.setCopy(await takeCopy(page))
      return { ms: painted, calls }
    } finally {
      await closePage(page)
    }
  }

  async function copy() {
    const page = await newPage()
    try {
      await page.addInitScript(WATCH)
      await page.goto(pages.copyUrl)
      return { ms: await within(page.evaluate(() => window.__painted), 'the static copy') }
    } finally {
      await closePage(page)
    }
  }
  return { build, pages, ours, copy, figures: { ours: [], copy: [], calls: [], repeated: [], writes: [] }, sample: [] }
}

const sides = [await sideOf(builds[0])]
for (const build of builds.slice(1)) sides.push(await sideOf(build, sides[0].pages.browser))

// A side's copy is taken from its first page, so each side's own page loads first.
for (let round = 0; round < WARM_UP; round++)
  for (const side of sides) {
    await side.ours()
    await side.copy()
  }

function record(side, { ms, calls }) {
  const f = side.figures
  f.ours.push(ms)
  f.calls.push(calls.length)
  const seen = new Set()
  let repeated = 0
  for (const c of calls) {
    const key = `${c.cmd} ${c.args}`
    if (seen.has(key)) repeated++
    seen.add(key)
  }
  f.repeated.push(repeated)
  f.writes.push(calls.filter((c) => /^(save|set|update|confirm|write)_|^plugin:store\|set/.test(c.cmd)).length)
  side.sample = calls
}

const loadBefore = os.loadavg()
const loads = sides.flatMap((side) => [
  { side, kind: 'ours' },
  { side, kind: 'copy' },
])
for (let run = 0; run < RUNS; run++) {
  // Every page takes every place in the order as often as the others.
  const turn = run % loads.length
  for (const { side, kind } of [...loads.slice(turn), ...loads.slice(0, turn)]) {
    if (kind === 'copy') side.figures.copy.push((await side.copy()).ms)
    else record(side, await side.ours())
  }
}

// A 90% interval of `stat` over the runs, by resampling whole runs (a run holds one load of every
// page), with a fixed seed so that one set of figures always prints the same.
function interval(stat) {
  let seed = 1
  const random = () => {
    seed = (seed + 0x6d2b79f5) | 0
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed)
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
  const values = []
  for (let i = 0; i < 2000; i++) {
    const picks = Array.from({ length: RUNS }, () => Math.floor(random() * RUNS))
    values.push(stat(picks))
  }
  values.sort((a, b) => a - b)
  return [values[Math.floor(values.length * 0.05)], values[Math.floor(values.length * 0.95)]]
}
const pick = (xs, picks) => picks.map((i) => xs[i])
const ratioOf = (side, picks) => median(pick(side.figures.ours, picks)) / median(pick(side.figures.copy, picks))
const all = [...Array(RUNS).keys()]

const load = (l) => l.map((x) => x.toFixed(1)).join(' ')
console.log(`home page painted (drop zone in place), from the navigation's start, ${FIRST_OPEN ? 'every page a first open (a profile of its own)' : 'every page opened in one profile'}; ${RUNS} runs interleaved: median (min–max); load average ${load(loadBefore)} before, ${load(os.loadavg())} after`)
for (const side of sides) {
  const f = side.figures
  if (sides.length > 1) console.log(side.build)
  console.log(`  ours        ${fmt(f.ours, 'ms', 1)}; commands before the paint ${fmt(f.calls, '')}, repeated ${fmt(f.repeated, '')}, writes ${fmt(f.writes, '')}`)
  console.log(`  static copy ${fmt(f.copy, 'ms', 1)}`)
  const ratio = ratioOf(side, all)
  const [low, high] = interval((picks) => ratioOf(side, picks))
  console.log(`  ratio ours / static copy: ${ratio.toFixed(2)} (90% interval ${low.toFixed(2)}–${high.toFixed(2)})`)
  console.log(`goal: painted within 1.5 times the static copy, no repeated command and no write before the paint: ${ratio <= 1.5 && median(f.repeated) === 0 && median(f.writes) === 0 ? 'met' : 'NOT met'}${high <= 1.5 ? '' : ratio <= 1.5 ? ' (not firmly: the interval reaches past 1.5)' : ''}`)
  if (process.env.BENCH_COMMANDS) for (const c of side.sample) console.log(`    ${c.at.toFixed(1).padStart(7)} ms ${c.cmd} ${c.args.slice(0, 100)}`)
}
if (sides.length === 2) {
  const [a, b] = sides
  const ratioGap = (picks) => ratioOf(b, picks) - ratioOf(a, picks)
  const oursGap = (picks) => median(pick(b.figures.ours, picks)) - median(pick(a.figures.ours, picks))
  const [rl, rh] = interval(ratioGap)
  const [ol, oh] = interval(oursGap)
  console.log(`second build against the first: ours ${oursGap(all).toFixed(1)} ms (90% interval ${ol.toFixed(1)}–${oh.toFixed(1)}), ratio ${ratioGap(all).toFixed(2)} (${rl.toFixed(2)}–${rh.toFixed(2)})`)
}

for (const side of sides.slice(1)) await side.pages.close()
await sides[0].pages.close()
