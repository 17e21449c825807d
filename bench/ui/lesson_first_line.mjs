// The lesson's first line beside a plain page, in one Chromium: lessons of 200, 2,000 and 10,000
// lines (13 timed words a line), each opened from its queue card, and a plain page holding the same
// lines that puts them all into its DOM on a click. Per size, the time from the press of the click
// (its pointerdown: the learner's wait starts there, and our card starts asking for its lesson
// there) to the first painted line:
//   cold  the first open after the page loaded;
//   warm  the same lesson opened again from its card in that page.
// The sides run interleaved, a fresh page for each run, the order of the sides rotated every run;
// median and spread (min–max) over the runs, and the ratio of the medians (ours / plain). Two builds
// given together (before and after a change) run interleaved in the same Chromium, each with its
// own app and profile, beside the same plain page.
//   node lesson_first_line.mjs <build dir> [<other build dir>]   (BENCH_RUNS, default 9;
//   BENCH_SIZES, default 200,2000,10000)
import { createRequire } from 'node:module'
import { rmSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { startBenchApp } from './bench_app.mjs'
import { TIMER, fmt, median, withAppPage, within } from './page_timing.mjs'
import { makeLesson, storeLesson } from './long_lesson.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const top = path.resolve(here, '../..')
const require = createRequire(path.join(top, 'ui/package.json'))
const { chromium } = require('playwright-core')

const SIZES = (process.env.BENCH_SIZES ?? '200,2000,10000').split(',').map(Number)
const RUNS = Number(process.env.BENCH_RUNS ?? 9)
const progress = (m) => process.stderr.write(`[lesson-first-line] ${m}\n`)
const builds = (process.argv.length > 2 ? process.argv.slice(2) : [path.join(top, 'build-bench')]).map((b) => path.resolve(b))

const title = (lines) => `Lesson of ${lines} lines`
const lessons = Object.fromEntries(SIZES.map((lines) => [lines, makeLesson(lines)]))

// One build's app, on a profile of its own holding the lessons.
async function startBuild(build) {
  const { root, env, app, ipc } = await startBenchApp(build)
  for (const lines of SIZES) await storeLesson(ipc, env, title(lines), lessons[lines])
  return {
    build,
    app,
    async stop() {
      ipc.close()
      await app.stop()
      rmSync(root, { recursive: true, force: true })
    },
  }
}
const apps = []
for (const build of builds) apps.push(await startBuild(build))
progress('seeded')

// Nothing leaves the machine: every name but the local ones fails to resolve. The page's requests
// are not intercepted, as an intercepted one waits for a round trip through the driver and only
// our side makes any.
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1'],
})
const newContext = () => browser.newContext({ viewport: { width: 1280, height: 800 } })
const plainContext = await newContext()

// The plain page: the lines are in the page already; a click puts every one of them into the DOM,
// each with its time and its text.
function plainHtml(segments) {
  const lines = JSON.stringify(segments.map((s) => [s.start, s.original])).replace(/</g, '\\u003c')
  return `<!doctype html><html><head><meta charset="utf-8"><style>body{font:16px sans-serif;margin:0}.line{display:flex;gap:12px;padding:8px 16px}</style></head>
<body><button id="open">Open</button><div id="list"></div><script>
const lines = ${lines};
const clock = (t) => Math.floor(t / 60) + ':' + String(Math.floor(t % 60)).padStart(2, '0');
document.getElementById('open').addEventListener('click', () => {
  const list = document.getElementById('list');
  list.textContent = '';
  const frag = document.createDocumentFragment();
  for (const [start, text] of lines) {
    const row = document.createElement('div');
    row.className = 'line';
    const time = document.createElement('span');
    time.textContent = clock(start);
    const p = document.createElement('p');
    p.textContent = text;
    row.append(time, p);
    frag.append(row);
  }
  list.append(frag);
});
</script></body></html>`
}

async function plain(lines) {
  const page = await plainContext.newPage()
  try {
    await page.setContent(plainHtml(lessons[lines]))
    await page.evaluate(TIMER)
    const click = async () => {
      await page.evaluate(() => {
        document.getElementById('list').textContent = ''
        window.__painted = window.__timeFrom('pointerdown', () => document.querySelector('.line'))
      })
      await page.click('#open')
      return await within(page.evaluate(() => window.__painted), 'the plain page')
    }
    return { cold: await click(), warm: await click() }
  } finally {
    await page.close()
  }
}

// A build's side: its lesson page in a browser context of its own (its own caches).
const oursOf = (app, context) => (lines) =>
  withAppPage(context, app.url, progress, async (page) => {
    const open = async () => {
      await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Queue', exact: true }).click()
      const card = page.getByTestId('queue-card').filter({ hasText: title(lines) }).first()
      await card.waitFor()
      // The lesson page code is fetched once the first page is idle; let that happen, as it does
      // while a learner looks at the cards.
      await page.waitForTimeout(300)
      await page.evaluate(() => {
        window.__painted = window.__timeFrom('pointerdown', () => document.querySelector('.dialogue-line, .chunk'))
      })
      await card.click()
      return await within(page.evaluate(() => window.__painted), 'the first line')
    }
    return { cold: await open(), warm: await open() }
  })

const sides = [{ name: 'plain', measure: plain }]
for (const [i, app] of apps.entries()) sides.push({ name: `ours${i}`, build: app.build, measure: oursOf(app.app, await newContext()) })
const figures = Object.fromEntries(SIZES.map((n) => [n, Object.fromEntries(sides.map((s) => [s.name, { cold: [], warm: [] }]))]))

const loadBefore = os.loadavg().map((x) => x.toFixed(1)).join(' ')
// A first open of each lesson, unmeasured: the database's pages and the lesson page's code are read once.
for (const side of sides.slice(1)) for (const lines of SIZES) await side.measure(lines)
for (let run = 0; run < RUNS; run++) {
  // Every side takes every place in the order as often as the others.
  const turn = run % sides.length
  for (const lines of SIZES) {
    for (const side of [...sides.slice(turn), ...sides.slice(0, turn)]) {
      const { cold, warm } = await side.measure(lines)
      figures[lines][side.name].cold.push(cold)
      figures[lines][side.name].warm.push(warm)
    }
    progress(`run ${run}: ${lines} lines`)
  }
}

const load = (l) => l.map((x) => x.toFixed(1)).join(' ')
console.log(`lesson first line from its card, beside a plain page putting the same lines into its DOM; ${RUNS} runs interleaved: median (min–max); load average ${loadBefore} before, ${load(os.loadavg())} after`)
for (const side of sides.slice(1)) {
  if (sides.length > 2) console.log(side.build)
  let met = true
  for (const lines of SIZES) {
    const f = figures[lines]
    for (const when of ['cold', 'warm']) {
      const ratio = median(f[side.name][when]) / median(f.plain[when])
      met &&= ratio <= 1.5
      console.log(`  ${String(lines).padStart(6)} lines ${when}: ours ${fmt(f[side.name][when], 'ms')}, plain page ${fmt(f.plain[when], 'ms')}, ratio ${ratio.toFixed(2)}`)
    }
  }
  console.log(`goal: the first line within 1.5 times the plain page at every size, cold and warm: ${met ? 'met' : 'NOT met'}`)
}
if (sides.length === 3) {
  console.log('second build against the first (ratio to the plain page):')
  for (const lines of SIZES)
    for (const when of ['cold', 'warm']) {
      const f = figures[lines]
      const ratio = (name) => median(f[name][when]) / median(f.plain[when])
      console.log(`  ${String(lines).padStart(6)} lines ${when}: ${ratio('ours0').toFixed(2)} → ${ratio('ours1').toFixed(2)}, ours ${(median(f.ours1[when]) - median(f.ours0[when])).toFixed(1)} ms`)
    }
}

await browser.close()
for (const app of apps) await app.stop()
