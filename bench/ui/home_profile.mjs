// Where the home page's main thread spends its time before its first paint, by function: V8's CPU
// samples of each load (the trace's "disabled-by-default-v8.cpu_profiler" category), from the
// navigation's start until painted (as home_paint.mjs times it), a fresh page for each run, medians
// over the runs. A trace's event sums cannot tell compiling from running: code compiled ahead on a
// background thread moves work from "script" events into the engine's own time ("(program)"),
// which the samples show. Function names and places come from source maps of ui/ built into a
// temporary folder; a script the served build does not share with ui/ shows as file:line.
// Also by module (our source files, the framework's packages), our own functions apart, and when
// each step of the start (the entry, the app's code, the first store, the page's set-up) is first
// sampled.
//   node home_profile.mjs <build dir>          (BENCH_RUNS, default 7; BENCH_TOP, default 30)
import { execFileSync } from 'node:child_process'
import { createRequire } from 'node:module'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { PAINTED, startHomePages } from './home_pages.mjs'
import { median, within } from './page_timing.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const top = path.resolve(here, '../..')
// source-map-js comes with Vue's single-file-component compiler, a dependency of vue.
const require = createRequire(path.join(top, 'ui/node_modules/@vue/compiler-sfc/package.json'))
const { SourceMapConsumer } = require('source-map-js')

const RUNS = Number(process.env.BENCH_RUNS ?? 7)
const TOP = Number(process.env.BENCH_TOP ?? 30)
const build = path.resolve(process.argv[2] ?? path.join(top, 'build-bench'))

// Source maps of the front end as ui/ holds it, by served file name.
const mapDir = fs.mkdtempSync(path.join(os.tmpdir(), 'varnook-maps-'))
execFileSync('npx', ['vite', 'build', '--sourcemap', 'hidden', '--outDir', mapDir, '--emptyOutDir', '--logLevel', 'error'], { cwd: path.join(top, 'ui'), stdio: 'inherit' })
const maps = new Map()
for (const file of fs.readdirSync(path.join(mapDir, 'assets')).filter((f) => f.endsWith('.js.map')))
  maps.set(file.slice(0, -'.map'.length), new SourceMapConsumer(JSON.parse(fs.readFileSync(path.join(mapDir, 'assets', file), 'utf8'))))
fs.rmSync(mapDir, { recursive: true, force: true })

// "source:line name" of a sampled frame; the engine's own entries ("(program)", "(garbage
// collector)", native functions) by their names.
function placeOf(frame) {
  if (!frame.url) return frame.functionName || '(native)'
  const file = frame.url.replace(/^.*\//, '')
  const at = maps.get(file)?.originalPositionFor({ line: frame.lineNumber + 1, column: frame.columnNumber + 1 })
  if (!at?.source) return `${file}:${frame.lineNumber + 1} ${frame.functionName}`
  return `${at.source.replace(/^.*node_modules\//, '').replace(/^.*\/src\//, 'src/')}:${at.line} ${at.name ?? frame.functionName}`
}

const CATEGORIES = ['blink.user_timing', 'loading', 'devtools.timeline', 'disabled-by-default-v8.cpu_profiler']

const pages = await startHomePages(build)
const { app, browser, context } = pages

// Sampled milliseconds of one load, by place: its own ("self"), under it ("total"), and under each
// task's outermost frame ("task").
async function load() {
  const page = await context.newPage()
  try {
    await page.addInitScript(PAINTED)
    await browser.startTracing(page, { categories: CATEGORIES })
    await page.goto(app.url)
    const painted = await within(page.evaluate(() => window.__painted), 'the home page')
    const events = JSON.parse(String(await browser.stopTracing())).traceEvents
    const parse = events.find((e) => e.name === 'ParseHTML' && /^http/.test(e.args?.beginData?.url ?? ''))
    const { pid, tid } = parse
    const t0 = events.filter((e) => e.name === 'navigationStart' && e.pid === pid && e.ts <= parse.ts).sort((a, b) => b.ts - a.ts)[0].ts
    const end = t0 + painted * 1000
    const self = new Map()
    const total = new Map()
    const task = new Map()
    const first = new Map()
    const add = (m, k, ms) => m.set(k, (m.get(k) ?? 0) + ms)
    for (const profile of events.filter((e) => e.name === 'Profile' && e.pid === pid && e.tid === tid)) {
      const nodes = new Map()
      let t = profile.args.data.startTime
      for (const chunk of events.filter((e) => e.name === 'ProfileChunk' && e.pid === pid && e.id === profile.id)) {
        const { cpuProfile = {}, timeDeltas = [] } = chunk.args.data
        for (const n of cpuProfile.nodes ?? []) nodes.set(n.id, { ...n, place: placeOf(n.callFrame) })
        const samples = cpuProfile.samples ?? []
        for (let i = 0; i < samples.length; i++) {
          t += timeDeltas[i]
          const node = nodes.get(samples[i])
          if (t < t0 || t > end || !node || node.place === '(idle)') continue
          const ms = (timeDeltas[i + 1] ?? timeDeltas[i]) / 1000
          add(self, node.place, ms)
          const seen = new Set()
          let outer = node
          for (let n = node; n; n = nodes.get(n.parent)) {
            if (n.parent !== undefined && nodes.get(n.parent)?.parent !== undefined) outer = nodes.get(n.parent)
            if (!seen.has(n.place)) add(total, n.place, ms)
            seen.add(n.place)
          }
          add(task, outer.place, ms)
          for (let n = node; n; n = nodes.get(n.parent)) if (!first.has(n.place)) first.set(n.place, (t - t0) / 1000)
        }
      }
    }
    return { painted, self, total, task, first }
  } finally {
    await page.close()
  }
}

await load() // unmeasured: the app's files are read once
const loadBefore = os.loadavg().map((x) => x.toFixed(1)).join(' ')
const runs = []
for (let run = 0; run < RUNS; run++) runs.push(await load())

const spread = (xs) => `${median(xs).toFixed(1)} (${Math.min(...xs).toFixed(1)}–${Math.max(...xs).toFixed(1)})`
const ENGINE = new Set(['(program)', '(garbage collector)', '(root)'])
const sum = (m, keep) => [...m].filter(([k]) => keep(k)).reduce((s, [, v]) => s + v, 0)
console.log(`home page, main thread sampled until painted; ${RUNS} runs: median (min–max) ms; load average ${loadBefore} before, ${os.loadavg().map((x) => x.toFixed(1)).join(' ')} after`)
console.log(`  painted                      ${spread(runs.map((r) => r.painted))}`)
console.log(`  busy (sampled, not idle)     ${spread(runs.map((r) => sum(r.self, () => true)))}`)
console.log(`  script (functions)           ${spread(runs.map((r) => sum(r.self, (k) => !ENGINE.has(k))))}`)
console.log(`  engine ("(program)")         ${spread(runs.map((r) => r.self.get('(program)') ?? 0))}`)
console.log(`  garbage collector            ${spread(runs.map((r) => r.self.get('(garbage collector)') ?? 0))}`)
// The module of a place: our source file, or the package of a framework's one.
const moduleOf = (place) => {
  const file = place.replace(/:\d+ .*$/, '')
  return file.startsWith('src/') ? file : file.replace(/^(@[^/]+\/[^/]+|[^/]+)\/.*$/, '$1')
}
console.log('by module (self), median ms:')
const byModule = runs.map((r) => {
  const m = new Map()
  for (const [p, ms] of r.self) m.set(moduleOf(p), (m.get(moduleOf(p)) ?? 0) + ms)
  return m
})
const modules = new Set(byModule.flatMap((m) => [...m.keys()]))
const moduleRows = [...modules].map((k) => [k, median(byModule.map((m) => m.get(k) ?? 0))]).filter(([, ms]) => ms >= 0.05)
for (const [k, ms] of moduleRows.sort((a, b) => b[1] - a[1])) console.log(`  ${ms.toFixed(1).padStart(7)}  ${k}`)
// When each step of the start first shows in the samples, from the navigation's start.
const STEPS = [
  ['entry evaluated', /^src\/main\.ts:/],
  ['app code evaluated', /^src\/app_start\.ts:/],
  ['app mounted (mountApp)', / mountApp$/],
  ['first store made', /^src\/stores\//],
  ['sidebar set up', /^src\/components\/AppSidebar\.vue:/],
  ['home page set up', / useNewLesson$/],
]
console.log('first sampled, median ms from navigation start:')
for (const [label, re] of STEPS) {
  const at = runs.map((r) => Math.min(...[...r.first].filter(([p]) => re.test(p)).map(([, t]) => t))).filter(Number.isFinite)
  if (at.length) console.log(`  ${label.padEnd(28)} ${spread(at)}  (${at.length} runs)`)
}
const ours = (p) => p.startsWith('src/')
for (const [name, key, n, keep] of [['by task (outermost frame)', 'task', 12], ['self', 'self', TOP], ['total (self and callees)', 'total', TOP], ['our functions, total', 'total', TOP, ours]]) {
  console.log(`${name}, median ms:`)
  const places = new Set(runs.flatMap((r) => [...r[key].keys()]))
  const rows = [...places].filter((p) => !keep || keep(p)).map((p) => [p, median(runs.map((r) => r[key].get(p) ?? 0))]).filter(([p]) => p !== '(root)')
  for (const [p, ms] of rows.sort((a, b) => b[1] - a[1]).slice(0, n)) console.log(`  ${ms.toFixed(1).padStart(7)}  ${p}`)
}
await pages.close()
