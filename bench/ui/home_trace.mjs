// Where the home page's time goes, beside its static copy (see home_pages.mjs): both pages traced
// the same way in one Chromium (devtools timeline, loading, V8, Blink and compositor events), runs
// interleaved, a fresh page for each, every time from the navigation's start. Per page, the median
// over the runs of:
//   - its milestones: the document in, the first HTML parsed, rendering no longer deferred, the
//     first main frame, the app's code in, parsed (off the main thread), compiled and run (and how
//     much of the wait between those two the main thread was busy), the drop zone in the DOM, the
//     frame that draws it (begun, done), and painted (as home_paint.mjs times it);
//   - its main thread's work until painted, by kind: navigation commit, window set-up, HTML
//     parse, script, style, layout, paint and commit, and the time the thread was idle;
//   - the same kinds in the thread's own time (CPU), which a busy machine does not stretch: its
//     wall times grow with every time the thread is taken off the processor, its CPU times do not,
//     so these are the figures to compare between loads; and of the script's time, the part V8
//     spent compiling on the main thread (our page's: functions compiled on their first call);
//   - its requests (queued -> request sent -> first byte -> last byte);
//   - the channel: ours' WebSocket created -> open -> first frame sent -> first answer, how much
//     of created -> open and of sent -> answer the main thread was busy, and, once each page has
//     painted, one more upgrade from it: to our server (ours) and to a trivial node WebSocket
//     server on 127.0.0.1 reached as localhost (the copy's page).
//   node home_trace.mjs <build dir>
import crypto from 'node:crypto'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { PAINTED, READY, startHomePages, takeCopy } from './home_pages.mjs'
import { median, within } from './page_timing.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const top = path.resolve(here, '../..')
const RUNS = Number(process.env.BENCH_RUNS ?? 9)
const build = path.resolve(process.argv[2] ?? path.join(top, 'build-bench'))

const WATCH = `
  window.__sockets = [];
  const Socket = window.WebSocket;
  window.WebSocket = function (...args) {
    const socket = new Socket(...args);
    const times = { created: performance.now() };
    window.__sockets.push(times);
    socket.addEventListener('open', () => { times.open = performance.now() });
    socket.send = (frame) => { times.sent ??= performance.now(); return Socket.prototype.send.call(socket, frame) };
    socket.addEventListener('message', () => { times.answer ??= performance.now() });
    return socket;
  };
  window.WebSocket.prototype = Socket.prototype;
  for (const k of ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED']) window.WebSocket[k] = Socket[k];
  new MutationObserver(() => { window.__dz ??= document.querySelector(${JSON.stringify(READY)}) ? performance.now() : undefined })
    .observe(document, { subtree: true, childList: true });
  ${PAINTED}`

// A WebSocket server that accepts every upgrade and ignores what it is sent.
function acceptUpgrade(req, socket) {
  const accept = crypto.createHash('sha1').update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64')
  socket.on('error', () => {})
  socket.on('data', () => {})
  socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`)
}

const pages = await startHomePages(build, { upgrade: acceptUpgrade })
const { app, browser, context } = pages

// The compile category holds V8.CompileCode: code compiled on the main thread (a function on its
// first call, or a classic script).
const CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'disabled-by-default-v8.compile', 'loading', 'v8', 'blink', 'blink.user_timing', 'cc', 'toplevel']

// A thread's begin and end events (a long span is traced as the two) as complete events; they nest.
function pairedSpans(events) {
  const open = []
  const spans = []
  for (const e of events.filter((x) => x.ph === 'B' || x.ph === 'E').sort((a, b) => a.ts - b.ts)) {
    if (e.ph === 'B') open.push(e)
    else {
      const begin = open.pop()
      if (begin) spans.push({ ...begin, ph: 'X', dur: e.ts - begin.ts, tdur: e.tts !== undefined && begin.tts !== undefined ? e.tts - begin.tts : undefined })
    }
  }
  return spans
}

// The figures of one traced load.
function figuresOf(trace, page) {
  const events = trace.traceEvents
  const parse = events.find((e) => e.name === 'ParseHTML' && /^http/.test(e.args?.beginData?.url ?? ''))
  const { pid, tid } = parse
  const t0 = events.filter((e) => e.name === 'navigationStart' && e.pid === pid && e.ts <= parse.ts).sort((a, b) => b.ts - a.ts)[0].ts
  const at = (e) => (e.ts - t0) / 1000
  const span = (e) => (e.dur ?? 0) / 1000
  const inPage = events.filter((e) => e.pid === pid)
  const main = [...inPage.filter((e) => e.tid === tid && e.ph === 'X'), ...pairedSpans(inPage.filter((e) => e.tid === tid))].sort((a, b) => a.ts - b.ts)
  const until = (e) => at(e) >= -5 && at(e) < page.painted
  // The time spent in events of these names, an event inside another of them counted once.
  const spent = (names) => {
    let end = -Infinity
    let sum = 0
    for (const e of main.filter((x) => names.includes(x.name) && until(x))) {
      const from = Math.max(e.ts, end)
      if (e.ts + e.dur > from) sum += (e.ts + e.dur - from) / 1000
      end = Math.max(end, e.ts + e.dur)
    }
    return sum
  }
  // The thread's own time in events of these names that lie inside no other of them (events of
  // one thread nest; they do not overlap in part).
  const contains = (o, e) => o !== e && o.ts <= e.ts && o.ts + o.dur >= e.ts + e.dur && o.dur > e.dur
  const outermost = (names, among) => {
    const chosen = among.filter((x) => names.includes(x.name) && x.tdur !== undefined)
    return chosen.filter((e) => !chosen.some((o) => contains(o, e)))
  }
  const cpuOf = (events) => events.reduce((sum, e) => sum + e.tdur / 1000, 0)
  const cpu = (names) => cpuOf(outermost(names, main.filter(until)))
  // The same, counting only events inside one of `outerNames`.
  const cpuInside = (names, outerNames) => {
    const outer = outermost(outerNames, main.filter(until))
    return cpuOf(outermost(names, main.filter((e) => until(e) && outer.some((o) => contains(o, e)))))
  }
  // Script: modules and scripts run, callbacks called, and the promise reactions run after a task
  // (a page's continuations after an await: ours builds itself in one of them).
  const SCRIPT = ['v8.evaluateModule', 'v8.callFunction', 'v8.run', 'EvaluateScript', 'v8.compile', 'v8.compileModule', 'RunMicrotasks']
  const tasks = main.filter((e) => e.name === 'ThreadControllerImpl::RunTask')
  const busy = (a, b) => tasks.reduce((s, e) => s + Math.max(0, Math.min(at(e) + span(e), b) - Math.max(at(e), a)), 0)
  const frames = main.filter((e) => e.name === 'ProxyMain::BeginMainFrame')
  // The first frame that ends after the drop zone is in the DOM (it may have begun before: a frame's
  // animation callbacks may be where the page changes).
  const drawing = frames.find((e) => at(e) + span(e) >= page.dz)
  const undeferred = inPage.filter((e) => e.name === 'Scheduler::SetDeferBeginMainFrame' && e.args?.defer_begin_main_frame === false && at(e) < page.painted).at(-1)
  const appParse = inPage.filter((e) => e.name === 'v8.parseOnBackground' && /app_start/.test(e.args?.data?.url ?? ''))
  const appCompile = main.find((e) => e.name === 'v8.compileModule' && /app_start/.test(e.args?.fileName ?? ''))
  // The app code's evaluation names no file: it is the first module evaluated after the code is
  // compiled that is not the page's first script (run as the parse ends).
  const firstScript = main.filter((e) => e.name === 'PendingScript::ExecuteScriptBlock')
  const appRun = appCompile && main.find((e) => e.name === 'v8.evaluateModule' && e.ts > appCompile.ts && !firstScript.some((s) => s.ts <= e.ts && s.ts + s.dur >= e.ts + e.dur))
  const f = {
    'document in': page.docEnd,
    'first HTML parsed': at(parse),
    'rendering no longer deferred': undeferred ? at(undeferred) : NaN,
    'first main frame': frames[0] ? at(frames[0]) : NaN,
    "app code's first byte parsed": appParse.length ? Math.min(...appParse.map(at)) : NaN,
    'app code parsed': appParse.length ? Math.max(...appParse.map((e) => at(e) + span(e))) : NaN,
    'app code compiled': appCompile ? at(appCompile) : NaN,
    'app code run': appRun ? at(appRun) : NaN,
    'drop zone in the DOM': page.dz,
    'the frame that draws it: begun': drawing ? at(drawing) : NaN,
    'the frame that draws it: done': drawing ? at(drawing) + span(drawing) : NaN,
    painted: page.painted,
    'main: navigation commit': spent(['DocumentLoader::CommitNavigation']),
    '  of it, window set-up': spent(['LocalWindowProxy::Initialize']),
    'main: HTML parse': spent(['ParseHTML']),
    'main: script': spent(SCRIPT),
    'main: style': spent(['UpdateLayoutTree']),
    'main: layout': spent(['Layout']),
    'main: paint and commit': spent(['PrePaint', 'Paint', 'Commit']),
    'main CPU: navigation commit': cpu(['DocumentLoader::CommitNavigation']),
    'main CPU: HTML parse': cpu(['ParseHTML']),
    'main CPU: script': cpu(SCRIPT),
    '  of it, V8 compiling': cpuInside(['V8.CompileCode'], SCRIPT),
    'main CPU: style': cpu(['UpdateLayoutTree']),
    'main CPU: layout': cpu(['Layout']),
    'main CPU: paint and commit': cpu(['PrePaint', 'Paint', 'Commit']),
    'main: busy until the drop zone': busy(0, page.dz),
    'main: busy, drop zone -> painted': busy(page.dz, page.painted),
    'main: idle until painted': page.painted - busy(0, page.painted),
    'main: busy, app code compiled -> run': appRun ? busy(at(appCompile) + span(appCompile), at(appRun)) : NaN,
  }
  for (const r of page.requests) for (const [k, v] of Object.entries(r.times)) f[`req ${r.name} ${k}`] = v
  if (page.socket) {
    f['channel created'] = page.socket.created
    f['channel open'] = page.socket.open
    f['channel first frame sent'] = page.socket.sent
    f['channel first answer'] = page.socket.answer
    // The server answers the first calls within a few milliseconds of reading them; the page sees
    // an answer only once its main thread takes it, so the busy figure tells how much of a round
    // trip here is that thread's other work.
    f['main: busy, channel created -> open'] = busy(page.socket.created, page.socket.open)
    f['main: busy, first frame sent -> answer'] = busy(page.socket.sent, page.socket.answer)
  }
  f['later upgrade: created -> open'] = page.upgrade
  return f
}

async function load(url, side) {
  const page = await context.newPage()
  try {
    await page.addInitScript(WATCH)
    await browser.startTracing(page, { categories: CATEGORIES })
    await page.goto(url)
    const painted = await within(page.evaluate(() => window.__painted), side)
    const seen = await page.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0]
      const name = (u) => {
        const p = new URL(u).pathname
        return p === '/' ? 'document' : p.replace(/^.*\//, '').replace(/-[\w-]{8}\./, '.')
      }
      const times = (r) => ({ queued: r.startTime, sent: r.requestStart, 'first byte': r.responseStart, 'last byte': r.responseEnd })
      return {
        dz: window.__dz,
        docEnd: nav.responseEnd,
        socket: window.__sockets[0],
        requests: [nav, ...performance.getEntriesByType('resource')].filter((r) => /^\/$|index|app_start|inter-latin/.test(new URL(r.name).pathname)).map((r) => ({ name: name(r.name), times: times(r) })),
      }
    })
    const trace = JSON.parse(String(await browser.stopTracing()))
    if (side === 'ours' && !pages.hasCopy()) pages.setCopy(await takeCopy(page))
    // One more upgrade from the painted page: ours to its own server, the copy's to node's.
    const target = side === 'ours' ? `ws://localhost:${app.port}/__ipc` : `ws://localhost:${pages.copyPort}/`
    const upgrade = await page.evaluate(
      (u) =>
        new Promise((resolve) => {
          const t = performance.now()
          const s = new WebSocket(u)
          s.onopen = () => {
            resolve(performance.now() - t)
            s.close()
          }
          s.onerror = () => resolve(NaN)
        }),
      target,
    )
    return figuresOf(trace, { painted, upgrade, ...seen })
  } finally {
    await page.close()
  }
}

await load(app.url, 'ours')
await load(pages.copyUrl, 'copy')
const loadBefore = os.loadavg().map((x) => x.toFixed(1)).join(' ')
const runs = { ours: [], copy: [] }
for (let run = 0; run < RUNS; run++)
  for (const side of run % 2 ? ['copy', 'ours'] : ['ours', 'copy']) runs[side].push(await load(side === 'ours' ? app.url : pages.copyUrl, side))

const cell = (xs) => {
  const v = xs.filter((x) => Number.isFinite(x))
  return v.length ? median(v).toFixed(1) : '–'
}
console.log(`home page and its static copy, traced; ${RUNS} runs interleaved, medians in ms from the navigation's start; load average ${loadBefore} before, ${os.loadavg().map((x) => x.toFixed(1)).join(' ')} after`)
console.log(`  ${''.padEnd(44)}${'ours'.padStart(9)}${'copy'.padStart(9)}`)
const keys = [...new Set([...runs.ours, ...runs.copy].flatMap(Object.keys))]
for (const key of keys) console.log(`  ${key.padEnd(44)}${cell(runs.ours.map((f) => f[key])).padStart(9)}${cell(runs.copy.map((f) => f[key])).padStart(9)}`)
await pages.close()
