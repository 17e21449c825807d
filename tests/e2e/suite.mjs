// End-to-end flows of the application shell, the home page and the queue page in headless
// Chromium against the real binary. One profile (HOME and XDG folders) serves the whole run so
// that preferences and the queue can be checked across restarts of the app.
import { appendFileSync, chmodSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { createRequire } from 'node:module'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { appDataDir, binaryInFolder, startApp, profileEnv, seedSetUpProfile } from './support/app.mjs'
import { connectIpc } from './support/ipc.mjs'
import { createHarness, assert, assertEqual } from './support/harness.mjs'
import { binaryServesUi, distResponse } from './support/serve_dist.mjs'
import { writeEpub, writeFakeYtdlp, writeWav } from './support/fixtures.mjs'
import { registerLessonTests } from './lesson.mjs'
import { registerBookTests } from './book.mjs'
import { registerSettingsTests } from './settings.mjs'
import { registerExportTests } from './export.mjs'
import { registerJapaneseTests } from './japanese.mjs'
import { registerLookupTests } from './lookup.mjs'
import { registerFirefoxTests } from './firefox.mjs'
import { pngLightness } from './support/lightness.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const top = path.resolve(here, '../..')
const require = createRequire(path.join(top, 'ui/package.json'))
const { chromium } = require('playwright-core')

const [buildDir, outDir] = process.argv.slice(2)
const out = path.resolve(outDir)
const dist = path.join(top, 'ui/dist')
mkdirSync(out, { recursive: true })
const consoleLog = path.join(out, 'browser-console.log')
writeFileSync(consoleLog, '')

const root = mkdtempSync(path.join(os.tmpdir(), 'varnook-e2e-'))
// The app runs from a copy without the lemma packs and dictionaries the build folder may hold
// after `make run`: the flows count words as a build without that data does.
const binary = binaryInFolder(path.join(path.resolve(buildDir), 'varnook'), path.join(root, 'app'))
const env = profileEnv(root)
seedSetUpProfile(env)
const music = env.XDG_MUSIC_DIR
const VIDEO_URL = 'https://www.youtube.com/watch?v=e2eVideo001'
const FAKE_VIDEO = { id: 'e2eVideo001', title: 'E2E Video Title', duration: 75, uploader: 'E2E Channel', view_count: 1500, language: 'en', thumbnail: '' }
writeFakeYtdlp(env.TAVESH_BIN_DIR, FAKE_VIDEO)

let app = null
let ipc = null
let servedBySuite = false

async function launchApp(from = binary) {
  app = await startApp(from, env)
  ipc = await connectIpc(app)
  servedBySuite = !(await binaryServesUi(app.origin))
}

// Restarts the app, from another copy of the binary when one is given (the suite's otherwise).
async function restartApp(from = binary) {
  ipc?.close()
  await app?.stop()
  await launchApp(from)
}

const context = await chromium.launchPersistentContext(path.join(root, 'chromium-profile'), {
  executablePath: '/usr/bin/chromium',
  headless: true,
  viewport: { width: 1280, height: 800 },
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    // A page fulfilled by the suite (ui/dist before the binary embeds it) has no address of its
    // own, so Chromium would count it as public and refuse its socket to localhost.
    '--disable-features=LocalNetworkAccessChecks,LocalNetworkAccessChecksWebSockets',
  ],
})

// Nothing leaves the machine: our port only (served by the binary or from ui/dist).
async function ownOriginOnly(route) {
  const url = new URL(route.request().url())
  if (!['localhost', '127.0.0.1', '[::1]'].includes(url.hostname) || !app || Number(url.port) !== app.port) return route.abort()
  if (!servedBySuite || url.pathname.startsWith('/asset/') || url.pathname === '/__ipc' || url.pathname === '/upload') return route.continue()
  return route.fulfill(distResponse(dist, url.pathname, app.port))
}
await context.route('**/*', ownOriginOnly)

// A browser of its own, started when a test first needs it: a page there shares no storage and no
// BroadcastChannel with the suite's pages, as the app's window (another engine) shares none with
// a browser tab.
let apartBrowser = null
async function apartContext() {
  apartBrowser ??= await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'] })
  const apart = await apartBrowser.newContext({ viewport: { width: 1280, height: 800 } })
  await apart.route('**/*', ownOriginOnly)
  return apart
}

// Records whether the splash was ever on screen, from the first paint on.
const SPLASH_WATCH = `
  window.__splashSeen = false;
  new MutationObserver(() => {
    if (!window.__splashSeen && document.body && document.body.textContent.includes('Loading…')) window.__splashSeen = true;
  }).observe(document, { childList: true, subtree: true, characterData: true });
`

async function openApp({ boot = false, token, within = context, init } = {}) {
  const page = await within.newPage()
  page.on('console', (m) => appendFileSync(consoleLog, `[${m.type()}] ${m.text()}\n`))
  page.on('pageerror', (e) => appendFileSync(consoleLog, `[pageerror] ${e.message}\n`))
  await page.addInitScript(SPLASH_WATCH)
  if (init) await page.addInitScript(init)
  if (boot) {
    await page.addInitScript((t) => {
      if (window.top === window && location.origin.startsWith('http://localhost:')) window.__VARNOOK_BOOT__ = t
    }, { token: app.token, assetToken: app.assetToken })
    await page.goto(`${app.origin}/`)
  } else {
    await page.goto(token ? `${app.origin}/#token=${token}` : app.url)
  }
  // The seeded profile opens the application; a page the app does not admit says its session ended.
  await page.locator('nav[aria-label=Main], [data-testid=setup], [data-testid=session-ended]').first().waitFor()
  return page
}

// Whatever page a test ends on is checked for accessibility as well, and for a local file's
// address on show: such an address carries this run's asset token.
async function withPage(options, fn) {
  const page = await openApp(options)
  try {
    await fn(page)
    await assertAccessible(page, 'the page a test ended on')
    await assertNoAssetAddressShown(page, 'the page a test ended on')
  } catch (e) {
    await keepFailedPage(page)
    throw e
  } finally {
    await page.close()
  }
}

// Text and the attributes that are read out or shown (closed disclosures included), never where
// the page loads from (src, href).
async function assertNoAssetAddressShown(page, where) {
  const shown = await page.evaluate(() => {
    const texts = [document.body.textContent ?? '']
    for (const el of document.querySelectorAll('[title], [aria-label], [alt], [placeholder], input, textarea'))
      texts.push(el.getAttribute('title') ?? '', el.getAttribute('aria-label') ?? '', el.getAttribute('alt') ?? '', el.getAttribute('placeholder') ?? '', el.value ?? '')
    return texts.join('\n')
  })
  assert(!shown.includes('/asset/'), `${where}: a local file's address is shown`)
  assert(!app.assetToken || !shown.includes(app.assetToken), `${where}: the asset token is shown`)
}

// A page fades in when it is routed to: picture it once the fade has ended.
// A failed flow leaves its last screen and the page's markup beside the screenshots.
let failedPages = 0
async function keepFailedPage(page) {
  const name = `failed-${++failedPages}`
  try {
    await page.screenshot({ path: path.join(out, `${name}.png`) })
    writeFileSync(path.join(out, `${name}.html`), await page.content())
  } catch {
    // The page may be gone with the failure; the test's own error says enough then.
  }
}

async function screenshot(page, name) {
  await settled(page)
  await page.screenshot({ path: path.join(out, name) })
}

// axe-core runs in the page through the debugging protocol, which the page's script policy does
// not govern; nothing is added to the page itself.
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8')
const settled = (page) =>
  page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity))

// No serious or critical accessibility violation in the light theme nor in the dark one.
async function assertAccessible(page, where) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(axeSource)
  const stored = await page.evaluate(() => document.documentElement.getAttribute('data-theme'))
  try {
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme)
      await settled(page)
      const found = await page.evaluate(async () => {
        const result = await window.axe.run(document, { resultTypes: ['violations'] })
        return result.violations
          .filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .map((v) => `${v.id} at ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`)
      })
      assertEqual(found, [], `${where}, ${theme} theme: accessibility violations`)
    }
  } finally {
    await page.evaluate((t) => (t ? document.documentElement.setAttribute('data-theme', t) : document.documentElement.removeAttribute('data-theme')), stored)
  }
}

// Drops are delivered to the home page only once its subscription to them is in place.
async function emitDrop(page, paths) {
  await page.locator('[data-drop-ready=true]').waitFor()
  await ipc.call('test_emit', { event: 'window:drag-drop', payload: { paths, position: { x: 10, y: 10 } } })
}

const nav = (page, name) => page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name, exact: true })

// Types a video address and waits for its outcome: a preview or the error banner.
async function addressOutcome(page) {
  await page.getByLabel('Video address').fill(VIDEO_URL)
  const outcome = page.locator('[data-testid=preview-card], [data-testid=error-banner]').first()
  await outcome.waitFor({ timeout: 15000 })
  return (await outcome.getAttribute('data-testid')) === 'preview-card' ? 'preview' : await outcome.textContent()
}

function findFile(dir, name) {
  for (const entry of readdirSync(dir)) {
    const full = path.join(dir, entry)
    if (entry === name) return full
    if (lstatSync(full).isDirectory()) {
      const found = findFile(full, name)
      if (found) return found
    }
  }
  return null
}

async function eventually(check, what, timeoutMs = 10000) {
  const until = Date.now() + timeoutMs
  for (;;) {
    if (await check()) return
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 100))
  }
}

const { test, run } = createHarness()

test('channel: the READY address connects and its token leaves the address bar', async () => {
  await withPage({}, async (page) => {
    assertEqual(await page.evaluate(() => /token/i.test(location.href)), false, 'a token in the address after start')
    const outcome = await addressOutcome(page)
    assert(outcome === 'preview' || !/ipc (unavailable|connection lost)/.test(outcome), `the native side answered, got ${outcome}`)
  })
})

test("channel: the window's boot token connects", async () => {
  await withPage({ boot: true }, async (page) => {
    const outcome = await addressOutcome(page)
    assert(outcome === 'preview' || !/ipc (unavailable|connection lost)/.test(outcome), `the native side answered, got ${outcome}`)
  })
})

// A message past the channel's cap, as a text too large to save would be: the browser is told why
// its socket closed (not that it dropped, as when the app is gone), and the page's next call is
// served on a new socket.
test('channel: a message larger than the app accepts closes the socket saying why, and the page goes on', async () => {
  await withPage({ init: KEEP_SOCKETS }, async (page) => {
    const closed = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const socket = window.__sockets.find((s) => s.readyState === WebSocket.OPEN)
          socket.addEventListener('close', (e) => resolve([e.code, e.reason]))
          socket.send('x'.repeat(128 * 1024 * 1024 + 1))
        }),
    )
    assertEqual(closed, [1009, 'a message was larger than the 128 MiB the app accepts'], 'the close the browser saw')
    assertEqual(await addressOutcome(page), 'preview', 'the outcome of a call after the close')
  })
})

test('channel: a wrong token gets no channel, and the tab says its session ended instead of starting the set-up', async () => {
  await withPage({ token: 'ab'.repeat(32) }, async (page) => {
    await page.getByRole('heading', { name: "This tab's session with Varnook has ended" }).waitFor()
    assertEqual(await page.locator('[data-testid=setup]').count(), 0, 'the set-up shown to a refused tab')
  })
})

// A browser tab is admitted once, through the printed address, whose token the page reads and
// clears: after a reload it has none. It says so, and what to do, in one page: no set-up, no
// stream of failed calls.
test('channel: a reloaded tab says its session ended and to open the printed address again', async () => {
  await withPage({}, async (page) => {
    await page.getByRole('navigation', { name: 'Main' }).waitFor()
    const messages = []
    page.on('console', (m) => messages.push(`[${m.type()}] ${m.text()}`))
    const sockets = []
    page.on('websocket', (ws) => sockets.push(ws.url()))
    await page.reload()
    const heading = page.getByRole('heading', { name: "This tab's session with Varnook has ended" })
    await heading.waitFor()
    const text = await page.getByTestId('session-ended').textContent()
    assert(text.includes('open the address Varnook printed again') && text.includes('READY url=http://localhost:'), `what to do, got ${text}`)
    // Give a page that would still call the app the time to do so.
    await page.waitForTimeout(1000)
    assertEqual(await page.locator('[data-testid=setup], nav[aria-label=Main]').count(), 0, 'the set-up or the app shown after a reload')
    assertEqual(await page.getByRole('alert').count(), 0, 'alerts after a reload')
    assertEqual(messages.filter((m) => /ipc (unavailable|connection lost)/.test(m)), [], 'failed calls logged after a reload')
    assertEqual(sockets, [], 'sockets opened by a tab without a session')
    assertEqual(await page.evaluate(() => document.activeElement?.tagName), 'H1', 'the focus on the message')
    await screenshot(page, 'session-ended.png')
    // The address the app printed still admits a tab.
    await page.goto(app.url)
    await page.getByRole('navigation', { name: 'Main' }).waitFor()
  })
})

test('shell: a start after a set-up one shows no splash; the sidebar visits its four pages (screenshots of home and queue)', async () => {
  // The first start that finds the profile set up remembers it; the next one opens at once.
  await withPage({}, async (page) => {
    await page.getByRole('navigation', { name: 'Main' }).waitFor()
  })
  await eventually(() => {
    const file = findFile(env.HOME, 'prefs.json')
    return file && JSON.parse(readFileSync(file, 'utf8'))['onboarding.setUp'] === true
  }, 'prefs.json to remember the set-up profile')
  await withPage({}, async (page) => {
    assert(!(await page.evaluate(() => window.__splashSeen)), 'the splash "Loading…" was not shown')
    const names = await page.getByRole('navigation', { name: 'Main' }).getByRole('link').allTextContents()
    assertEqual(names.map((n) => n.trim()), ['New lesson', 'Library', 'Vocabulary', 'Queue'], 'sidebar entries')
    const visits = [
      ['Library', () => page.getByRole('heading', { name: 'Library' })],
      ['Vocabulary', () => page.getByRole('heading', { name: 'Vocabulary' })],
      ['Queue', () => page.getByRole('heading', { name: 'Transcriptions Queue' })],
      ['New lesson', () => page.getByRole('button', { name: 'Drop a video, audio, or book file or click to browse' })],
    ]
    for (const [name, landmark] of visits) {
      await nav(page, name).click()
      await landmark().waitFor()
      assertEqual(await nav(page, name).getAttribute('aria-current'), 'page', `${name} marked active`)
      await assertAccessible(page, name)
      if (name === 'Queue') await screenshot(page, 'queue.png')
    }
    await screenshot(page, 'home.png')
  })
})

test('shell: "?" opens the shortcuts reference, Escape and the overlay close it, text fields keep "?"', async () => {
  await withPage({}, async (page) => {
    const dialog = page.getByRole('dialog', { name: 'Keyboard shortcuts' })
    await page.locator('body').press('?')
    await dialog.waitFor()
    assert(await dialog.getByText('Mark every word in the active segment as known').isVisible(), 'reference rows shown')
    await assertAccessible(page, 'the shortcuts dialog')
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
    await page.getByLabel('Video address').press('?')
    assertEqual(await dialog.count(), 0, 'dialog count after typing ? in a field')
    assertEqual(await page.getByLabel('Video address').inputValue(), '?', 'the field kept the character')
    await page.getByRole('button', { name: 'Shortcuts' }).click()
    await dialog.waitFor()
    await page.mouse.click(5, 5)
    await dialog.waitFor({ state: 'detached' })
  })
})

test('shell: Japanese text gets the bundled Japanese font from our own origin', async () => {
  await withPage({}, async (page) => {
    const loaded = await page.evaluate(async () => {
      const faces = await document.fonts.load('400 16px "Noto Sans JP"', 'こんにちは世界')
      const files = performance.getEntriesByType('resource').filter((e) => /noto-sans-jp-japanese-400/.test(e.name))
      return { faces: faces.map((f) => f.status), origins: files.map((e) => new URL(e.name).origin) }
    })
    assertEqual(loaded.faces, ['loaded'], 'faces of Noto Sans JP for Japanese text')
    assertEqual(loaded.origins, [app.origin], 'where the font came from')
  })
})

test('shell: a collapsed sidebar stays collapsed after a restart', async () => {
  await withPage({}, async (page) => {
    await page.getByRole('button', { name: 'Collapse sidebar' }).click()
    await page.getByRole('button', { name: 'Expand sidebar' }).waitFor()
  })
  await eventually(() => {
    const file = findFile(env.HOME, 'prefs.json')
    return file && JSON.parse(readFileSync(file, 'utf8'))['sidebar-open'] === false
  }, 'prefs.json to hold the collapsed sidebar')
  await restartApp()
  await withPage({}, async (page) => {
    await page.getByRole('button', { name: 'Expand sidebar' }).waitFor()
    await page.getByRole('button', { name: 'Expand sidebar' }).click()
  })
}, { needs: ['plugin:store|load'] })

test('queue: a job saved before a restart is offered after it, and its outcome is shown', async () => {
  const job = {
    id: 'e2e-interrupted-1',
    status: 'converting',
    progress: 35,
    addedAt: Date.now() - 60000,
    videoId: 'e'.repeat(64),
    title: 'E2E interrupted talk',
    thumbnail: '',
    duration: 2,
    mediaType: 'audio',
    source: path.join(music, 'missing.wav'),
    inputSource: 'local',
    whisperModel: 'large-v3-turbo',
    sourceLang: 'en',
    targetLang: '',
    llmProvider: 'openrouter',
    modelName: 'openai/gpt-4o-mini',
    temperature: 0.1,
  }
  await ipc.call('save_queue_job', { id: job.id, payload: JSON.stringify(job) })
  await restartApp()
  await withPage({}, async (page) => {
    await nav(page, 'Queue').click()
    const banner = page.getByTestId('interrupted-banner')
    await banner.waitFor()
    assert((await banner.textContent()).includes('1 job was interrupted The app closed before it finished.'), 'banner text')
    await page.getByRole('button', { name: 'Resume' }).click()
    await banner.waitFor({ state: 'detached' })
    const card = page.getByTestId('queue-card').filter({ hasText: 'E2E interrupted talk' })
    await card.waitFor()
    await eventually(async () => ['Failed', 'Done', 'Cancelled'].includes((await card.getByTestId('card-status').textContent()).trim()), 'the job to finish', 30000)
    if ((await card.getByTestId('card-status').textContent()).trim() === 'Failed') {
      assert((await card.getByTestId('card-error').textContent()).trim().length > 0, 'a failed job shows its failure')
    }
  })
}, { needs: ['save_queue_job', 'get_queue_jobs', 'delete_queue_job'] })

test('home: a video address previews and becomes a queue job', async () => {
  await withPage({}, async (page) => {
    await page.getByLabel('Video address').fill('https://www.youtube.com/watch?v=short')
    await page.getByText('Not a valid YouTube URL').waitFor()
    assertEqual(await addressOutcome(page), 'preview', 'preview of the address')
    assert((await page.getByTestId('preview-card').textContent()).includes('E2E Video Title'), 'preview title')
    await assertAccessible(page, 'the preview of an address')
    await page.getByRole('button', { name: 'Create lesson' }).click()
    await page.getByRole('heading', { name: 'Transcriptions Queue' }).waitFor()
    await page.getByTestId('queue-card').filter({ hasText: 'E2E Video Title' }).first().waitFor()
  })
}, { needs: ['get_video_info'] })

// yt-dlp as it reports a site it cannot reach (its own words, taken from a run without a
// network): the address's preview and the queue card say so in the app's words. With `answers`,
// the address's details come back and only the download meets the failure.
// A yt-dlp stand-in: it tells its version, the address's details when `details` is given, and
// for anything else runs the shell lines `rest`.
function writeYtdlpStandIn(details, rest) {
  const file = path.join(env.TAVESH_BIN_DIR, 'yt-dlp')
  const dump = details ? `  [ "$a" = "--dump-json" ] && { echo '${JSON.stringify(details)}'; exit 0; }\n` : ''
  writeFileSync(file, `#!/bin/sh\nfor a in "$@"; do\n  [ "$a" = "--version" ] && { echo 2025.01.01; exit 0; }\n${dump}done\n${rest}`)
  chmodSync(file, 0o755)
}

// A yt-dlp stand-in for the video `details` whose download waits mid-way until the file it answers
// exists, then gives two seconds of speech; answers that file (the gate).
function gatedYtdlpOfSpeech(details) {
  const gate = path.join(env.TAVESH_BIN_DIR, `${details.id}.gate`)
  const speech = path.join(env.TAVESH_BIN_DIR, `${details.id}.wav`)
  writeWav(speech, 2)
  writeYtdlpStandIn(
    details,
    `out=""; prev=""
for a; do [ "$prev" = "-o" ] && out=$a; prev=$a; done
echo "[download]   1.0% of 3.00MiB"
while [ ! -f '${gate}' ]; do sleep 0.1; done
file=$(printf '%s' "$out" | sed 's/%(ext)s/m4a/')
cp '${speech}' "$file"
echo "[download] 100.0% of 3.00MiB"
echo "$file"
`,
  )
  return gate
}

// The profile's speech model becomes a tiny generated one, with which recognition succeeds (the
// empty file the profile holds fails it); answers its path, for the flow to empty it again.
function useRecognisingModel() {
  const model = path.join(appDataDir(env), 'models', 'ggml-large-v3-turbo.bin')
  execFileSync(path.join(path.resolve(buildDir), 'tools', 'make_test_whisper_model'), [model])
  return model
}

function writeOfflineYtdlp({ answers }) {
  writeYtdlpStandIn(
    answers && { id: 'e2eOffline01', title: 'E2E Offline Video', duration: 75, language: 'en', thumbnail: '' },
    `echo "WARNING: [youtube] Unable to download webpage: <urlopen error [Errno -2] Name or service not known>" >&2
echo "ERROR: [youtube] e2eOffline01: Unable to download API page: <urlopen error [Errno -2] Name or service not known> (caused by URLError(gaierror(-2, 'Name or service not known')))" >&2
exit 1
`,
  )
}

test("home: a video site that cannot be reached is said in the app's words, on the home page and on the queue card", async () => {
  const offline = "The video site can't be reached: check your internet connection, then try again."
  try {
    writeOfflineYtdlp({ answers: false })
    await withPage({}, async (page) => {
      await page.getByLabel('Video address').fill('https://www.youtube.com/watch?v=e2eOffline01')
      const banner = page.getByTestId('error-banner')
      await banner.waitFor({ timeout: 15000 })
      assertEqual((await banner.locator('.failure-message').textContent()).trim(), `✗ ${offline}`, 'the banner')
      assert((await banner.locator('details code').textContent()).includes('ERROR: [youtube] e2eOffline01'), "yt-dlp's report behind Details")
    })
    writeOfflineYtdlp({ answers: true })
    await withPage({}, async (page) => {
      await page.getByLabel('Video address').fill('https://www.youtube.com/watch?v=e2eOffline01')
      await page.getByTestId('preview-card').filter({ hasText: 'E2E Offline Video' }).waitFor({ timeout: 15000 })
      await page.getByRole('button', { name: 'Create lesson' }).click()
      const card = page.getByTestId('queue-card').filter({ hasText: 'E2E Offline Video' })
      await card.getByTestId('card-error').waitFor({ timeout: 20000 })
      assertEqual((await card.getByTestId('card-error').textContent()).trim(), offline, 'the card')
      await card.getByRole('button', { name: 'Dismiss transcription' }).click()
      await card.waitFor({ state: 'detached' })
    })
  } finally {
    writeFakeYtdlp(env.TAVESH_BIN_DIR, FAKE_VIDEO)
  }
}, { needs: ['get_video_info'] })

const DROPPED_WAV = path.join(music, 'E2E Dropped Clip.wav')
writeWav(DROPPED_WAV)

// Local media reach the page through /asset; a build that does not serve them yet answers 404.
const assetServing = {
  name: 'local files served under /asset',
  probe: async () => (await fetch(`${app.origin}/asset/${app.assetToken}/${encodeURIComponent(DROPPED_WAV)}`, { method: 'HEAD' })).ok,
}

test('home: a dropped local audio file previews and becomes a queue job', async () => {
  const wav = DROPPED_WAV
  await withPage({}, async (page) => {
    await emitDrop(page, [wav])
    const outcome = page.locator('[data-testid=preview-card], [data-testid=error-banner]').first()
    await outcome.waitFor()
    const text = await outcome.textContent()
    const preview = page.getByTestId('preview-card')
    assert(text.includes('E2E Dropped Clip') && text.includes('Local audio'), `preview of the dropped file, got ${text}`)
    await preview.getByRole('button', { name: 'Create lesson' }).click()
    await page.getByRole('heading', { name: 'Transcriptions Queue' }).waitFor()
    const card = page.getByTestId('queue-card').filter({ hasText: 'E2E Dropped Clip' }).first()
    await card.waitFor()
    // The job ends within moments (the suite's speech model is no real one), and a toast says so:
    // the page is checked once that toast has come and gone, never while it fades in half-seen.
    await eventually(async () => ['Failed', 'Done', 'Cancelled'].includes((await card.getByTestId('card-status').textContent()).trim()), 'the job to finish', 30000)
    const toast = page.getByText(/^Transcription (failed|completed)$/).first()
    await toast.waitFor({ timeout: 10000 })
    await toast.waitFor({ state: 'detached', timeout: 20000 })
  })
}, { needs: ['test_emit', assetServing] })

test('home: a dropped file of another type is refused with the supported list', async () => {
  const notes = path.join(music, 'notes.txt')
  writeFileSync(notes, 'not media')
  await withPage({}, async (page) => {
    await emitDrop(page, [notes])
    const banner = page.getByTestId('error-banner')
    await banner.waitFor()
    assertEqual(
      (await banner.textContent()).trim(),
      '✗ Unsupported file type ".txt". Supported: mp4, mov, m4v, mkv, webm, avi, mp3, m4a, wav, ogg, flac, aac, opus, epub',
      'banner',
    )
  })
}, { needs: ['test_emit'] })

test('home: a dropped EPUB is imported and opens in the reader', async () => {
  const epub = path.join(music, 'e2e-book.epub')
  writeEpub(epub, 'E2E Book')
  await withPage({}, async (page) => {
    await emitDrop(page, [epub])
    await page.getByText('Imported “E2E Book”').waitFor({ timeout: 15000 })
    await page.getByTestId('book-lesson').filter({ hasText: 'E2E Book' }).waitFor()
    const active = await page.getByRole('navigation', { name: 'Main' }).locator('[aria-current=page]').count()
    assertEqual(active, 0, 'no sidebar entry is active on the lesson page')
  })
}, { needs: ['test_emit', 'import_epub'] })

test('home: a damaged EPUB is refused in words with a next step, its own text behind Details', async () => {
  const epub = path.join(music, 'e2e-damaged.epub')
  writeFileSync(epub, 'this is no zip archive')
  await withPage({}, async (page) => {
    await emitDrop(page, [epub])
    const banner = page.getByTestId('error-banner')
    await banner.waitFor({ timeout: 15000 })
    const message = (await banner.locator('.failure-message').textContent()).trim()
    assert(message.startsWith("✗ This file isn't a readable EPUB book") && message.includes('Download or export the book again'), `banner, got ${message}`)
    await banner.getByText('Details').click()
    assert((await banner.locator('code').textContent()).startsWith('read zip: '), 'the native text behind Details')
    await screenshot(page, 'epub-damaged.png')
  })
}, { needs: ['test_emit', 'import_epub'] })

// The number of lines a rendered element's text takes.
const lineCount = (locator) =>
  locator.evaluate((el) => {
    const range = document.createRange()
    range.selectNodeContents(el)
    return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size
  })

test('queue: in an 800x600 window the clearing buttons keep their labels on one line', async () => {
  const now = Date.now()
  const entry = (id, status) => ({
    id,
    videoId: null,
    title: `E2E history ${status}`,
    thumbnail: null,
    videoDuration: 2,
    source: path.join(music, `${id}.wav`),
    whisperModel: 'large-v3-turbo',
    targetLang: null,
    status,
    error: status === 'error' ? 'E2E failure text' : null,
    durationSecs: 1,
    addedAt: now - 2000,
    startedAt: now - 1000,
    completedAt: now,
  })
  await ipc.call('save_transcription_history', { entry: entry('e2e-history-done', 'done') })
  await ipc.call('save_transcription_history', { entry: entry('e2e-history-error', 'error') })
  await withPage({}, async (page) => {
    await page.setViewportSize({ width: 800, height: 600 })
    await nav(page, 'Queue').click()
    const buttons = [page.getByRole('button', { name: 'Clear completed' }), page.getByRole('button', { name: 'Clear failed/cancelled' })]
    for (const button of buttons) {
      await button.waitFor()
      assertEqual(await lineCount(button), 1, `lines of "${(await button.textContent()).trim()}"`)
    }
    await screenshot(page, 'queue-800x600.png')
  })
}, { needs: ['save_transcription_history', 'get_transcription_history'] })

test('shell: a dialog closes an open drop-down, holds the keyboard and gives the focus back', async () => {
  await withPage({}, async (page) => {
    const trigger = page.getByTestId('select-source').getByRole('button')
    await trigger.click()
    await page.getByRole('listbox').waitFor()
    await page.keyboard.press('?')
    const dialog = page.getByRole('dialog', { name: 'Keyboard shortcuts' })
    await dialog.waitFor()
    assertEqual(await page.getByRole('listbox').count(), 0, 'lists open above the dialog')
    for (let i = 0; i < 4; i++) await page.keyboard.press('Tab')
    assert(await dialog.evaluate((el) => el.contains(document.activeElement)), 'Tab stays inside the dialog')
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
    assert(await trigger.evaluate((el) => el === document.activeElement), 'the focus is back on the drop-down')
  })
})

// Tabs through a page and names every control whose look does not change when it takes the
// keyboard focus (outline, shadow or border of itself or of the box around it).
async function controlsWithoutFocusMark(page) {
  const look = () => {
    window.__focusLook = (el) =>
      [el, el.parentElement]
        .filter(Boolean)
        .map((e) => {
          const s = getComputedStyle(e)
          return [s.outlineStyle, s.outlineWidth, s.outlineColor, s.boxShadow, s.borderColor].join(' ')
        })
        .join('|')
    const controls = [...document.querySelectorAll('a[href], button, input, [tabindex="0"]')]
    controls.forEach((el) => delete el.__focusSeen)
    window.__unfocused = new Map(controls.map((el) => [el, window.__focusLook(el)]))
  }
  await page.evaluate(look)
  const bare = []
  let seen = 0
  for (; seen < 60; seen++) {
    await page.keyboard.press('Tab')
    const found = await page.evaluate(() => {
      const el = document.activeElement
      if (!el || el === document.body || el.__focusSeen) return null
      el.__focusSeen = true
      const name = el.getAttribute('aria-label') || el.textContent.trim() || el.getAttribute('placeholder') || el.tagName
      const before = window.__unfocused.get(el)
      return { name, bare: before !== undefined && before === window.__focusLook(el) }
    })
    if (!found) break
    if (found.bare) bare.push(found.name)
  }
  return { bare, seen }
}

test('shell: every control on the home and queue pages shows the keyboard focus', async () => {
  await withPage({}, async (page) => {
    for (const name of ['New lesson', 'Queue']) {
      await nav(page, name).click()
      if (name === 'Queue') await page.getByLabel('Search by title').waitFor()
      const { bare, seen } = await controlsWithoutFocusMark(page)
      assert(seen >= 5, `${name}: tabbed through ${seen} controls`)
      assertEqual(bare, [], `${name}: controls without a focus mark`)
    }
  })
}, { needs: ['save_transcription_history'] })

// How light an element is drawn on screen, from 0 (black) to 1 (white).
async function drawnLightness(page, locator) {
  return page.evaluate(pngLightness, (await locator.screenshot()).toString('base64'))
}

// The parts the browser draws itself (check boxes, a slider's track, scroll bars) follow the
// theme as the page's own colours do, never a white box on the dark page.
test('shell: in the dark theme the browser draws its own controls dark as well', async () => {
  await withPage({}, async (page) => {
    await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Settings' }).click()
    const dialog = page.getByRole('dialog', { name: 'Settings' })
    await dialog.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Server', exact: true }).click()
    const controls = { 'the check box': dialog.getByRole('checkbox'), 'the slider': dialog.locator('input[type=range]') }
    const drawn = {}
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme)
      await settled(page)
      for (const [name, control] of Object.entries(controls)) drawn[`${name}, ${theme}`] = await drawnLightness(page, control)
    }
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'))
    for (const name of Object.keys(controls)) {
      const [light, dark] = [drawn[`${name}, light`], drawn[`${name}, dark`]]
      assert(dark < light * 0.6, `${name}: drawn ${dark.toFixed(2)} light in the dark theme, ${light.toFixed(2)} in the light one`)
    }
    await page.keyboard.press('Escape')
  })
})

// In a plain browser (a headless run, no window) files are chosen with the browser's own
// chooser or dropped on the page, and sent to the app.
async function browseFor(page, files) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('button', { name: 'Drop a video, audio, or book file or click to browse' }).click()])
  await chooser.setFiles(files)
}

// Drops files made in the page (a DataTransfer cannot carry files from disk) on the home page.
async function dropInBrowser(page, name, bytes) {
  const transfer = await page.evaluateHandle(
    ([n, b64]) => {
      const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))
      const dt = new DataTransfer()
      dt.items.add(new File([data], n))
      return dt
    },
    [name, Buffer.from(bytes).toString('base64')],
  )
  const zone = page.locator('.drop-zone')
  await zone.dispatchEvent('dragover', { dataTransfer: transfer })
  await zone.dispatchEvent('drop', { dataTransfer: transfer })
}

test('browser: a book and a media file chosen or dropped in a plain browser are read; a file too large is refused', async () => {
  const epub = path.join(music, 'e2e-browser-book.epub')
  writeEpub(epub, 'E2E Browser Book')
  await withPage({}, async (page) => {
    await browseFor(page, [epub])
    await page.getByText('Imported “E2E Browser Book”').waitFor({ timeout: 15000 })
    await page.getByTestId('book-lesson').filter({ hasText: 'E2E Browser Book' }).waitFor()
  })
  // The library's flows count the books and lessons of the other flows.
  for (const b of await ipc.call('get_books')) if (b.title === 'E2E Browser Book') await ipc.call('delete_book', { id: b.id })
  await withPage({}, async (page) => {
    await browseFor(page, [DROPPED_WAV])
    const preview = page.getByTestId('preview-card')
    await preview.filter({ hasText: 'E2E Dropped Clip' }).waitFor({ timeout: 15000 })
    assert((await preview.textContent()).includes('Local audio'), 'the chosen audio file previews')
  })
  await withPage({}, async (page) => {
    await dropInBrowser(page, 'E2E Browser Drop.wav', readFileSync(DROPPED_WAV))
    const preview = page.getByTestId('preview-card')
    await preview.filter({ hasText: 'E2E Browser Drop' }).waitFor({ timeout: 15000 })
    assert((await preview.textContent()).includes('Local audio'), 'the dropped audio file previews')
  })
  // Larger than the app takes (a sparse file: nothing of it is read before the refusal).
  const huge = path.join(music, 'e2e-huge.mkv')
  execFileSync('truncate', ['-s', '5G', huge])
  try {
    await withPage({}, async (page) => {
      await browseFor(page, [huge])
      const banner = page.getByTestId('error-banner')
      await banner.waitFor({ timeout: 15000 })
      const text = (await banner.textContent()).trim()
      assert(text.includes('“e2e-huge.mkv” is too large to open here: it is 5 GiB, and the most the app takes is 4 GiB.'), `refusal, got ${text}`)
    })
  } finally {
    rmSync(huge, { force: true })
  }
}, { needs: ['import_epub', assetServing] })

// A file chosen in a plain browser reaches the app as an upload, which goes when the app quits: the
// lesson made from it plays from the copy the app keeps, after a restart too, and deleting the
// lesson removes that copy. The profile's speech model is a tiny generated one here, so that
// recognition succeeds.
// A file dragged from the desktop, as the browser delivers it (the debugging protocol's drag, not
// events made in the page). Answers what the page made of the last drag over it: whether it took
// the drag from the browser (which would otherwise open the file in place of the app, and the tab
// could not come back) and the drop effect it set.
async function dragFileOver(page, file, x, y) {
  await page.evaluate(() => {
    window.__lastDrag = null
    window.addEventListener('dragover', (e) => (window.__lastDrag = { taken: e.defaultPrevented, effect: e.dataTransfer.dropEffect }), { once: true })
  })
  const cdp = await page.context().newCDPSession(page)
  try {
    const data = { items: [], files: [file], dragOperationsMask: 1 }
    for (const type of ['dragEnter', 'dragOver', 'drop']) await cdp.send('Input.dispatchDragEvent', { type, x, y, data })
  } finally {
    await cdp.detach()
  }
  return page.evaluate(() => window.__lastDrag)
}

test('browser: a file dropped beside the drop zone or on another page is refused, never left to the browser to open', async () => {
  await withPage({}, async (page) => {
    const sidebar = await page.getByRole('navigation', { name: 'Main' }).boundingBox()
    assertEqual(await dragFileOver(page, DROPPED_WAV, sidebar.x + 20, sidebar.y + sidebar.height - 60), { taken: true, effect: 'none' }, 'a drag over the sidebar')
    await nav(page, 'Library').click()
    await page.getByRole('heading', { name: 'Library' }).waitFor()
    assertEqual(await dragFileOver(page, DROPPED_WAV, 700, 500), { taken: true, effect: 'none' }, 'a drag over the library')
    assert(page.url().startsWith(app.origin), `the tab left the app for ${page.url()}`)
    // The drop zone still takes the file.
    await nav(page, 'New lesson').click()
    const zone = await page.locator('.drop-zone').boundingBox()
    const overZone = await dragFileOver(page, DROPPED_WAV, zone.x + 20, zone.y + 20)
    assert(overZone.taken && overZone.effect !== 'none', `a drag over the drop zone, got ${JSON.stringify(overZone)}`)
    await page.getByTestId('preview-card').filter({ hasText: 'E2E Dropped Clip' }).waitFor({ timeout: 15000 })
  })
})

// The channel admits a page of http://localhost:<port> alone; the printed address typed with the
// loopback address by number serves the same page, which moves to localhost with its session.
test('browser: the printed address opened at 127.0.0.1 or [::1] moves to localhost and its session starts', async () => {
  for (const host of ['127.0.0.1', '[::1]']) {
    const page = await context.newPage()
    // A socket opened before the page moves is refused by the app, an error in the console.
    const socketErrors = []
    page.on('console', (m) => m.type() === 'error' && m.text().includes('/__ipc') && socketErrors.push(m.text()))
    try {
      await page.goto(app.url.replace('//localhost:', `//${host}:`))
      await page.locator('nav[aria-label=Main], [data-testid=setup], [data-testid=session-ended]').first().waitFor()
      assertEqual(await page.getByTestId('session-ended').count() + (await page.getByTestId('setup').count()), 0, `the session of a page opened at ${host}`)
      assertEqual(new URL(page.url()).origin, app.origin, `where the page opened at ${host} is`)
      assertEqual(/token/i.test(page.url()), false, `a token in the address after opening ${host}`)
      await nav(page, 'Library').click()
      await page.getByRole('heading', { name: 'Library' }).waitFor()
      assertEqual(socketErrors, [], `channel errors of the page opened at ${host}`)
    } catch (e) {
      await keepFailedPage(page)
      throw e
    } finally {
      await page.close()
    }
  }
})

test('browser: a lesson made from a file chosen in a plain browser still plays after the app restarts', async () => {
  const clip = path.join(music, 'E2E Kept Clip.wav')
  writeWav(clip, 2)
  const model = useRecognisingModel()
  let lesson = null
  try {
    await withPage({}, async (page) => {
      await browseFor(page, [clip])
      await page.getByTestId('preview-card').filter({ hasText: 'E2E Kept Clip' }).waitFor({ timeout: 15000 })
      await page.getByRole('button', { name: 'Create lesson' }).click()
      const card = page.getByTestId('queue-card').filter({ hasText: 'E2E Kept Clip' })
      await eventually(async () => ['Failed', 'Done', 'Cancelled'].includes((await card.getByTestId('card-status').textContent()).trim()), 'the job to finish', 90000)
      assertEqual((await card.getByTestId('card-status').textContent()).trim(), 'Done', "the job's end")
    })
    lesson = (await ipc.call('get_lessons', {})).find((l) => l.title === 'E2E Kept Clip')
    const kept = path.join(appDataDir(env), 'sent-media')
    assert(lesson && lesson.url.startsWith(kept + '/') && existsSync(lesson.url), `the lesson plays from the app's copy, got ${lesson?.url}`)
    await restartApp()
    await withPage({}, async (page) => {
      await nav(page, 'Queue').click()
      await page.getByRole('link').and(page.getByTestId('queue-card')).filter({ hasText: 'E2E Kept Clip' }).first().click()
      await page.getByTestId('lesson-media').waitFor({ timeout: 15000 })
      await eventually(async () => (await page.getByTestId('lesson-media').evaluate((m) => m.readyState)) >= 1, 'the audio to load after the restart', 15000)
      assertEqual(await page.getByTestId('media-error').count(), 0, 'a notice that the media is missing')
    })
    await ipc.call('delete_lesson', { id: lesson.id })
    assertEqual(existsSync(path.dirname(lesson.url)), false, "the app's copy once the lesson is deleted")
  } finally {
    writeFileSync(model, '')
    rmSync(clip, { force: true })
    for (const h of await ipc.call('get_transcription_history')) if (h.title === 'E2E Kept Clip') await ipc.call('delete_transcription_history', { id: h.id })
  }
}, { needs: ['keep_sent_media', assetServing] })

// A link in a plain browser opens in a tab of that browser: the machine that runs the app may
// have no browser, or none on the learner's screen. (The suite's route stops the tab's request
// from leaving the machine; the request is what shows the tab was opened at that address.)
test('browser: a link to a web page opens in a new tab of the browser, not through the app', async () => {
  await withPage({}, async (page) => {
    await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Settings' }).click()
    const dialog = page.getByRole('dialog', { name: 'Settings' })
    await dialog.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Cloud Providers', exact: true }).click()
    const errors = []
    page.on('console', (m) => m.type() === 'error' && errors.push(m.text()))
    const opened = context.waitForEvent('page', { timeout: 5000 })
    const asked = context.waitForEvent('request', { predicate: (r) => !r.url().startsWith(app.origin), timeout: 5000 })
    await dialog.getByText('Get a free key on OpenRouter →').click()
    const [tab, request] = await Promise.all([opened, asked])
    await tab.close()
    assertEqual(request.url(), 'https://openrouter.ai/keys', 'the address the new tab opened')
    assertEqual(errors, [], 'errors logged by the page')
    assertEqual(JSON.stringify(await ipc.call('test_opener_log')).includes('openrouter'), false, "the app's machine was asked to open it")
    await dialog.getByRole('button', { name: 'Close' }).first().click()
  })
}, { needs: ['test_opener_log'] })

// Two tabs of one run share the queue table: a job at work in one tab is not offered in the other
// as one a closed app left behind (a Resume there would run it twice), and the other tab shows how
// it ended when its queue is looked at again; a card deleted there stays deleted. The download
// waits on a gate file.
test('browser: a job at work in one tab is not offered in another as interrupted; its end shows there', async () => {
  const gate = path.join(env.TAVESH_BIN_DIR, 'two-tabs.gate')
  writeYtdlpStandIn(
    { id: 'e2eTwoTabs1', title: 'E2E Two Tabs', duration: 75, language: 'en', thumbnail: '' },
    `echo "[download]   1.0% of 3.00MiB"
while [ ! -f '${gate}' ]; do sleep 0.1; done
echo "ERROR: [youtube] e2eTwoTabs1: Sign in to confirm your age. This video may be inappropriate for some users." >&2
exit 1
`,
  )
  const said = 'The video downloader, yt-dlp, could not get this video. It said: “Sign in to confirm your age. This video may be inappropriate for some users.”'
  try {
    await withPage({}, async (first) => {
      await first.getByLabel('Video address').fill('https://www.youtube.com/watch?v=e2eTwoTabs1')
      await first.getByTestId('preview-card').filter({ hasText: 'E2E Two Tabs' }).waitFor({ timeout: 15000 })
      await first.getByRole('button', { name: 'Create lesson' }).click()
      const card = first.getByTestId('queue-card').filter({ hasText: 'E2E Two Tabs' })
      await eventually(async () => (await card.getByTestId('card-status').textContent()).trim().startsWith('Downloading'), 'the download to start', 15000)
      // The badge that counts the job leaves the entry's name as it is.
      assertEqual(await first.getByTestId('queue-badge').textContent(), '1', "the Queue entry's badge")
      assertEqual(await nav(first, 'Queue').count(), 1, 'the Queue entry found by its name while its badge counts a job')
      await withPage({}, async (second) => {
        await nav(second, 'Queue').click()
        await second.getByRole('heading', { name: 'Transcriptions Queue' }).waitFor()
        writeFileSync(gate, '')
        await card.getByTestId('card-error').waitFor({ timeout: 20000 })
        assertEqual((await card.getByTestId('card-error').textContent()).trim(), said, "the first tab's card")
        // Once the first tab has written the end to the history it tells the other pages: the
        // second tab's card shows the end where it is.
        const shownThere = second.getByTestId('queue-card').filter({ hasText: 'E2E Two Tabs' })
        await shownThere.getByTestId('card-error').waitFor({ timeout: 10000 })
        assertEqual((await shownThere.getByTestId('card-error').textContent()).trim(), said, "the second tab's card, not looked at again")
        // The first tab records the end in the history after its card shows it; the second tab
        // reads the history when its queue is looked at, so it looks once the row is there.
        await eventually(async () => (await ipc.call('get_transcription_history')).some((h) => h.title === 'E2E Two Tabs'), "the first tab's history row", 10000)
        // Library's page is loaded on its first visit: a click on Queue before it shows is a
        // navigation to the page already shown, which leaves the queue's history unread.
        await nav(second, 'Library').click()
        await second.getByRole('heading', { name: 'Library' }).waitFor()
        await nav(second, 'Queue').click()
        const seen = second.getByTestId('queue-card').filter({ hasText: 'E2E Two Tabs' })
        await seen.getByTestId('card-error').waitFor({ timeout: 10000 })
        assertEqual((await seen.getByTestId('card-error').textContent()).trim(), said, "the second tab's card, looked at again")
        // The rows the second tab read when it opened are long settled by now.
        assertEqual(await second.getByTestId('interrupted-banner').count(), 0, 'an interrupted banner in the second tab')
        await seen.getByRole('button', { name: 'Delete transcription' }).click()
        await seen.waitFor({ state: 'detached' })
        await eventually(async () => !(await ipc.call('get_transcription_history')).some((h) => h.title === 'E2E Two Tabs'), "the app's history row to go", 10000)
        // Library's page is loaded on its first visit: a click on Queue before it shows is a
        // navigation to the page already shown, which leaves the queue's history unread.
        await nav(second, 'Library').click()
        await second.getByRole('heading', { name: 'Library' }).waitFor()
        await nav(second, 'Queue').click()
        await second.getByRole('heading', { name: 'Transcriptions Queue' }).waitFor()
        assertEqual(await seen.count(), 0, 'the deleted card, the queue looked at again')
      })
    })
  } finally {
    rmSync(gate, { force: true })
    writeFakeYtdlp(env.TAVESH_BIN_DIR, FAKE_VIDEO)
  }
}, { needs: ['get_video_info'] })

// A tab closed while the app works on its job: the app goes on with it, and a tab opened meanwhile
// shows the job running, not interrupted; once the app ends it, the tab carries it on (a kept
// transcription becomes the lesson) or, as here where the profile's speech model is an empty file
// and recognition fails, offers it to run again. The download waits on a gate file.
test('browser: a job whose tab was closed mid-way shows running in a tab opened next, and is offered there once the app ends it', async () => {
  const gate = gatedYtdlpOfSpeech({ id: 'e2eClosed01', title: 'E2E Closed Tab', duration: 2, language: 'en', thumbnail: '' })
  try {
    const first = await openApp()
    await first.getByLabel('Video address').fill('https://www.youtube.com/watch?v=e2eClosed01')
    await first.getByTestId('preview-card').filter({ hasText: 'E2E Closed Tab' }).waitFor({ timeout: 15000 })
    await first.getByRole('button', { name: 'Create lesson' }).click()
    const firstCard = first.getByTestId('queue-card').filter({ hasText: 'E2E Closed Tab' })
    await eventually(async () => (await firstCard.getByTestId('card-status').textContent()).trim().startsWith('Downloading'), 'the download to start', 15000)
    await first.close()
    await withPage({}, async (next) => {
      await nav(next, 'Queue').click()
      const card = next.getByTestId('queue-card').filter({ hasText: 'E2E Closed Tab' })
      await card.waitFor({ timeout: 10000 })
      // The step its row was last saved at, until the app's next figure of the job.
      const shown = (await card.getByTestId('card-status').textContent()).trim()
      assert(/^(Downloading|Converting|Transcribing)/.test(shown), `the job reads as running in the new tab (it reads "${shown}")`)
      assertEqual(await next.getByTestId('interrupted-banner').count(), 0, 'an interrupted banner while the app works on it')
      assertEqual(await ipc.call('transcriptions_at_work', {}), [(await ipc.call('get_queue_jobs', {}))[0].id], 'the jobs at work')
      writeFileSync(gate, '')
      const banner = next.getByTestId('interrupted-banner')
      await banner.waitFor({ timeout: 60000 })
      await card.waitFor({ state: 'detached' })
      assertEqual(await ipc.call('transcriptions_at_work', {}), [], 'the jobs at work once it failed')
      await banner.getByRole('button', { name: 'Discard' }).click()
      await banner.waitFor({ state: 'detached' })
      // The page deletes the row without waiting for the app's answer.
      await eventually(async () => (await ipc.call('get_queue_jobs', {})).length === 0, 'the queue row to go', 10000)
    })
  } finally {
    rmSync(gate, { force: true })
    writeFakeYtdlp(env.TAVESH_BIN_DIR, FAKE_VIDEO)
  }
}, { needs: ['get_video_info', 'transcriptions_at_work'] })

// Keeps every socket the page opens in window.__sockets, so that a flow can cut the page's channel.
const KEEP_SOCKETS = `
  window.__sockets = [];
  window.WebSocket = class extends window.WebSocket {
    constructor(...args) { super(...args); window.__sockets.push(this); }
  };
`

// The tab's socket drops while the app transcribes for it: the app goes on and keeps the answer,
// and the tab, connected again, makes the lesson from it once, without recognising the media again.
// The profile's speech model is a tiny generated one here, so that recognition succeeds. The
// download waits on a gate file.
test('browser: a job whose socket dropped while the app transcribed makes its lesson once the app ends it', async () => {
  const gate = gatedYtdlpOfSpeech({ id: 'e2eDropped1', title: 'E2E Dropped Socket', duration: 2, language: 'en', thumbnail: '' })
  const model = useRecognisingModel()
  try {
    await withPage({ init: KEEP_SOCKETS }, async (page) => {
      await page.getByLabel('Video address').fill('https://www.youtube.com/watch?v=e2eDropped1')
      await page.getByTestId('preview-card').filter({ hasText: 'E2E Dropped Socket' }).waitFor({ timeout: 15000 })
      await page.getByRole('button', { name: 'Create lesson' }).click()
      const card = page.getByTestId('queue-card').filter({ hasText: 'E2E Dropped Socket' })
      await eventually(async () => (await card.getByTestId('card-status').textContent()).trim().startsWith('Downloading'), 'the download to start', 15000)
      const cut = await page.evaluate(() => window.__sockets.filter((s) => s.readyState === WebSocket.OPEN).map((s) => (s.close(), s.url)))
      assertEqual(cut.length, 1, 'open sockets cut')
      writeFileSync(gate, '')
      await eventually(async () => ['Failed', 'Done', 'Cancelled'].includes((await card.getByTestId('card-status').textContent()).trim()), 'the job to finish', 90000)
      const error = (await card.getByTestId('card-error').count()) ? await card.getByTestId('card-error').textContent() : ''
      assertEqual([(await card.getByTestId('card-status').textContent()).trim(), error], ['Done', ''], "the job's end")
      const lessons = (await ipc.call('get_lessons', {})).filter((l) => l.title === 'E2E Dropped Socket')
      assertEqual(lessons.length, 1, 'lessons made from the job')
      // The row and the kept answer go once the run has recorded its end.
      await eventually(async () => JSON.stringify([await ipc.call('get_queue_jobs', {}), await ipc.call('kept_transcription_jobs', {})]) === '[[],[]]', 'the row and the kept answer to go', 10000)
      await ipc.call('delete_lesson', { id: lessons[0].id })
      await card.getByRole('button', { name: 'Delete transcription' }).click()
      await card.waitFor({ state: 'detached' })
    })
  } finally {
    rmSync(gate, { force: true })
    writeFileSync(model, '')
    writeFakeYtdlp(env.TAVESH_BIN_DIR, FAKE_VIDEO)
  }
}, { needs: ['get_video_info', 'transcriptions_at_work', 'get_kept_transcription'] })

// Each tab keeps its own queue, and the app runs one job at a time over all of them: a job added in
// a second tab waits, saying why, until the first tab's job ends. The downloads wait on a gate file
// and note the address they were started for.
test('browser: jobs of two tabs run one at a time, the waiting one saying why', async () => {
  const gate = path.join(env.TAVESH_BIN_DIR, 'turns.gate')
  const startedFor = path.join(env.TAVESH_BIN_DIR, 'turns.started')
  // Each address previews under a title of its own: the queue page shows the other tab's finished job too.
  const file = path.join(env.TAVESH_BIN_DIR, 'yt-dlp')
  writeFileSync(
    file,
    `#!/bin/sh
for a; do v=$a; done
id=\${v##*=}
for a; do
  [ "$a" = "--version" ] && { echo 2025.01.01; exit 0; }
  [ "$a" = "--dump-json" ] && { echo "{\\"id\\":\\"$id\\",\\"title\\":\\"E2E Turns $id\\",\\"duration\\":75,\\"language\\":\\"en\\",\\"thumbnail\\":\\"\\"}"; exit 0; }
done
echo "$v" >> '${startedFor}'
echo "[download]   1.0% of 3.00MiB"
while [ ! -f '${gate}' ]; do sleep 0.1; done
echo "ERROR: [youtube] $id: Sign in to confirm your age." >&2
exit 1
`,
  )
  chmodSync(file, 0o755)
  const started = () => (existsSync(startedFor) ? readFileSync(startedFor, 'utf8').trim().split('\n') : [])
  const addJob = async (page, address) => {
    const title = `E2E Turns ${address.split('=')[1]}`
    await page.getByLabel('Video address').fill(address)
    await page.getByTestId('preview-card').filter({ hasText: title }).waitFor({ timeout: 15000 })
    await page.getByRole('button', { name: 'Create lesson' }).click()
    return page.getByTestId('queue-card').filter({ hasText: title })
  }
  try {
    await withPage({}, async (first) => {
      const running = await addJob(first, 'https://www.youtube.com/watch?v=e2eTurns0001')
      await eventually(async () => (await running.getByTestId('card-status').textContent()).trim().startsWith('Downloading'), 'the first download to start', 15000)
      await withPage({}, async (second) => {
        const waiting = await addJob(second, 'https://www.youtube.com/watch?v=e2eTurns0002')
        await eventually(async () => (await waiting.getByTestId('card-status').textContent()).trim() === 'Waits for another tab', "the second tab's job to say why it waits", 10000)
        assertEqual(started(), ['https://www.youtube.com/watch?v=e2eTurns0001'], 'downloads started while the first runs')
        writeFileSync(gate, '')
        await running.getByTestId('card-error').waitFor({ timeout: 20000 })
        await waiting.getByTestId('card-error').waitFor({ timeout: 20000 })
        assertEqual(started(), ['https://www.youtube.com/watch?v=e2eTurns0001', 'https://www.youtube.com/watch?v=e2eTurns0002'], 'downloads started, in turn')
        await waiting.getByRole('button', { name: 'Dismiss transcription' }).click()
        await waiting.waitFor({ state: 'detached' })
      })
      await running.getByRole('button', { name: 'Dismiss transcription' }).click()
      await running.waitFor({ state: 'detached' })
    })
  } finally {
    rmSync(gate, { force: true })
    rmSync(startedFor, { force: true })
    writeFakeYtdlp(env.TAVESH_BIN_DIR, FAKE_VIDEO)
  }
}, { needs: ['get_video_info'] })

// The app's window and a browser tab side by side (two engines: they share no storage and no
// BroadcastChannel): what the learner changes in one shows in the other at once, and the other,
// used after it, writes none of its old values back.
test('browser: the theme, the sidebar and the library filters changed in the window hold in a browser tab at once, and back, with nothing written back', async () => {
  writeEpub(path.join(music, 'e2e-two-tabs.epub'), 'E2E Two Tabs Book')
  await ipc.call('import_epub', { path: path.join(music, 'e2e-two-tabs.epub') })
  const prefs = () => JSON.parse(readFileSync(findFile(env.HOME, 'prefs.json'), 'utf8'))
  const theme = (page) => page.evaluate(() => document.documentElement.getAttribute('data-theme'))
  const windowEngine = await apartContext()
  try {
    await withPage({ boot: true, within: windowEngine }, async (first) => {
      await withPage({}, async (second) => {
        const was = await theme(second)
        await first.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Settings' }).click()
        const settings = first.getByRole('dialog', { name: 'Settings' })
        await settings.getByRole('switch', { name: 'Toggle dark mode' }).click()
        await second.locator(`html[data-theme=${was === 'dark' ? 'light' : 'dark'}]`).waitFor({ state: 'attached', timeout: 10000 })
        await first.keyboard.press('Escape')
        await settings.waitFor({ state: 'detached' })

        await first.getByRole('button', { name: 'Collapse sidebar' }).click()
        await second.getByRole('button', { name: 'Expand sidebar' }).waitFor()

        await nav(first, 'Library').click()
        await nav(second, 'Library').click()
        await second.getByTestId('library-sort').waitFor()
        await first.getByTestId('library-sort').getByRole('button').click()
        await first.getByRole('option', { name: 'Title (A–Z)', exact: true }).click()
        await second.getByTestId('library-sort').filter({ hasText: 'Title (A–Z)' }).waitFor({ timeout: 10000 })
        // Used after the change, the other tab keeps it: a search typed there writes back no older filters.
        await second.getByLabel('Search lessons').fill('Two Tabs')
        await second.getByTestId('library-card').filter({ hasText: 'E2E Two Tabs Book' }).first().waitFor()
        await second.getByRole('button', { name: 'Expand sidebar' }).click()
        await first.getByRole('button', { name: 'Collapse sidebar' }).waitFor()
        await eventually(() => prefs()['sidebar-open'] === true, 'prefs.json to hold the sidebar opened in the other tab')
        assertEqual(prefs()['library.filters']?.sort, 'title', 'the library order stored')
        assertEqual(prefs().theme, was === 'dark' ? 'light' : 'dark', 'the theme stored')
        // Back as it was for the tests that follow.
        await first.getByTestId('library-sort').getByRole('button').click()
        await first.getByRole('option', { name: 'Recently added', exact: true }).click()
        await second.getByTestId('library-sort').filter({ hasText: 'Recently added' }).waitFor({ timeout: 10000 })
        await first.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Settings' }).click()
        await settings.getByRole('switch', { name: 'Toggle dark mode' }).click()
        await second.locator(`html[data-theme=${was}]`).waitFor({ state: 'attached', timeout: 10000 })
      })
    })
  } finally {
    await windowEngine.close()
  }
}, { needs: ['import_epub', 'plugin:store|load'] })

// A word marked in the lesson open in the app's window shows marked in the same lesson open in a
// browser tab (two engines, no storage shared: only the app tells it), with its counts, without a
// reload.
test('browser: a word marked in one page shows marked in the other', async () => {
  await ipc.call('confirm_native_language', { lang: 'de' })
  const audio = path.join(music, 'e2e-two-tabs-words.wav')
  writeWav(audio, 2)
  const id = createHash('sha256').update(audio).digest('hex')
  const words = ['The', ' otter', ' swims.'].map((word, i) => ({ word, start: i * 0.5, end: i * 0.5 + 0.5 }))
  await ipc.call('save_lesson_metadata', { lesson: { id, url: audio, title: 'E2E Two Tabs Words', sourceLang: 'en', targetLang: null, mediaType: 'audio' } })
  await ipc.call('save_segments', { videoId: id, segments: [{ idx: 0, start: 0, end: 1.5, speechStart: 0, original: 'The otter swims.', translation: null, words }] })
  const otter = (page, marks = '') => page.locator(`#seg-0 .wl-token${marks}`).filter({ hasText: /^otter$/ }).first()
  const open = async (page) => {
    await nav(page, 'Library').click()
    await page.getByTestId('library-card').filter({ hasText: 'E2E Two Tabs Words' }).first().getByRole('button').first().click()
    // Word lookup starts off in every lesson (the line is plain text); W turns it on.
    await page.locator('#seg-0').getByText('The otter swims.').waitFor()
    await page.keyboard.press('w')
    await otter(page).waitFor()
  }
  const windowEngine = await apartContext()
  try {
    await withPage({ boot: true, within: windowEngine }, async (first) => {
      await withPage({}, async (second) => {
        await open(first)
        await open(second)
        // A word carries its marker once the vocabulary's states are read, which may come after
        // the line itself shows.
        await otter(second, '[data-vocab-status="0"]').waitFor({ timeout: 10000 })
        await otter(first).click()
        await first.keyboard.press('k')
        // A known word loses its unknown marker.
        await otter(first, ':not([data-vocab-status])').waitFor({ timeout: 10000 })
        await otter(second, ':not([data-vocab-status])').waitFor({ timeout: 10000 })
        await second.getByTestId('coverage').filter({ hasText: '1 known' }).waitFor({ timeout: 10000 })
      })
    })
  } finally {
    await windowEngine.close()
    await ipc.call('delete_vocab_word', { word: 'otter', sourceLang: 'en', targetLang: 'de' }).catch(() => {})
    await ipc.call('delete_lesson', { id })
  }
}, { needs: ['save_lesson_metadata', 'save_segments', 'upsert_vocab_word'] })

// A preview the learner has moved on from (another address typed) ends its yt-dlp at once rather
// than letting it fetch on; the address now typed is previewed.
test('home: a preview superseded by another address ends its yt-dlp', async () => {
  const pids = path.join(env.TAVESH_BIN_DIR, 'previews')
  mkdirSync(pids, { recursive: true })
  const file = path.join(env.TAVESH_BIN_DIR, 'yt-dlp')
  writeFileSync(
    file,
    `#!/bin/sh
for a; do v=$a; done
case "$v" in
  *e2eSlowPrev1) echo $$ > '${pids}/slow'; exec sleep 120 ;;
esac
echo '{"id":"e2eQuickPrv1","title":"E2E Quick Preview","duration":75,"language":"en","thumbnail":""}'
`,
  )
  chmodSync(file, 0o755)
  const alive = (pid) => {
    try {
      process.kill(pid, 0)
      return true
    } catch {
      return false
    }
  }
  try {
    await withPage({}, async (page) => {
      await page.getByLabel('Video address').fill('https://www.youtube.com/watch?v=e2eSlowPrev1')
      await eventually(async () => existsSync(path.join(pids, 'slow')), 'the first preview to start', 10000)
      const slow = Number(readFileSync(path.join(pids, 'slow'), 'utf8'))
      assert(alive(slow), 'the first preview runs')
      await page.getByLabel('Video address').fill('https://www.youtube.com/watch?v=e2eQuickPrv1')
      await page.getByTestId('preview-card').filter({ hasText: 'E2E Quick Preview' }).waitFor({ timeout: 15000 })
      await eventually(async () => !alive(slow), "the first preview's yt-dlp to end", 5000)
    })
  } finally {
    rmSync(pids, { recursive: true, force: true })
    writeFakeYtdlp(env.TAVESH_BIN_DIR, FAKE_VIDEO)
  }
}, { needs: ['get_video_info'] })

// The browser's Back and Forward move between the app's pages and keep the tab's session.
test("browser: Back and Forward move between the app's pages", async () => {
  await withPage({}, async (page) => {
    const heading = (name) => page.getByRole('heading', { name, exact: true })
    await nav(page, 'Library').click()
    await heading('Library').waitFor()
    await nav(page, 'Vocabulary').click()
    await heading('Vocabulary').waitFor()
    for (const [step, name] of [['back', 'Library'], ['back', 'New lesson'], ['forward', 'Library'], ['forward', 'Vocabulary']]) {
      await (step === 'back' ? page.goBack() : page.goForward())
      assert(page.url().startsWith(app.origin), `${step} to ${name} left the app for ${page.url()}`)
      await heading(name).or(page.getByTestId('session-ended')).first().waitFor()
      assertEqual(await page.getByTestId('session-ended').count(), 0, `the session after ${step} to ${name}`)
      await heading(name).waitFor()
    }
  })
})

// A tab open while the app stops: the page says so and what to do, and shows no empty pages
// (an empty library reads as if the lessons were gone). The new start serves at a new address.
test('browser: a tab open while the app stops says that it stopped and how to carry on', async () => {
  const page = await openApp()
  try {
    await nav(page, 'Library').click()
    const oldOrigin = app.origin
    await restartApp()
    assert(app.origin !== oldOrigin, 'the new start serves at a new address')
    const heading = page.getByRole('heading', { name: 'Varnook has stopped' })
    await heading.waitFor({ timeout: 10000 })
    assert((await page.getByTestId('session-ended').textContent()).includes('start Varnook again and open the new address it prints'), 'what to do')
    assertEqual(await page.getByRole('navigation', { name: 'Main' }).count(), 0, 'the app\'s pages still on show')
    await screenshot(page, 'app-stopped.png')
  } catch (e) {
    await keepFailedPage(page)
    throw e
  } finally {
    await page.close()
  }
})

// A book may carry an SVG with a script in it; opened at its own address, it must not run on
// the app's origin, nor find the channel's token there.
test('asset: an SVG opened at its address runs no script', async () => {
  const svg = path.join(music, 'e2e-scripted.svg')
  writeFileSync(
    svg,
    '<svg xmlns="http://www.w3.org/2000/svg"><script>document.documentElement.setAttribute("data-ran", location.href)</script></svg>',
  )
  assert(app.assetToken && app.assetToken !== app.token, 'the asset token is not the channel token')
  const page = await context.newPage()
  try {
    await page.goto(`${app.origin}/asset/${app.assetToken}/${encodeURIComponent(svg)}`)
    assertEqual(await page.evaluate(() => document.documentElement.getAttribute('data-ran')), null, 'what the script saw')
  } finally {
    await page.close()
  }
}, { needs: [assetServing] })

registerLessonTests({ test, withPage, screenshot, ipc: () => ipc, env, eventually, nav, buildDir })
registerBookTests({ test, withPage, screenshot, ipc: () => ipc, env, eventually, nav, restartApp })
registerSettingsTests({ test, screenshot, assertAccessible, eventually, buildDir, outDir: out })
registerExportTests({ test, withPage, screenshot, assertAccessible, ipc: () => ipc, env, eventually, nav, buildDir })
registerJapaneseTests({ test, withPage, screenshot, ipc: () => ipc, env, eventually, nav, buildDir, restartApp })
registerLookupTests({ test, withPage, screenshot, ipc: () => ipc, env, eventually, nav, buildDir, restartApp })
registerFirefoxTests({ test, binary, outDir: out, servesPage: () => binaryServesUi(app.origin) })

let result = { passed: 0, failed: 1, skipped: [] }
try {
  await launchApp()
  if (servedBySuite) console.log('[e2e] this binary does not embed the front end yet: ui/dist is served to the browser by the suite')
  result = await run({ hasCommand: (cmd) => ipc.has(cmd) })
} catch (e) {
  console.log(`[e2e] could not run: ${e?.stack ?? e}`)
} finally {
  ipc?.close()
  await app?.stop()
  await context.close()
  await apartBrowser?.close()
  rmSync(root, { recursive: true, force: true })
}
for (const s of result.skipped) console.log(`e2e skipped: ${s}`)
console.log(`e2e: ${result.passed} passed, ${result.failed} failed`)
process.exit(result.failed === 0 ? 0 : 1)
