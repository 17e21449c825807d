// Opens the Anki export dialog from a lesson whose 5,000 saved words each carry an example
// sentence, several times, and prints the median and the spread (min–max) over the runs of:
//   open    ms from the click on "Export vocabulary to Anki" to the first painted frame that
//           shows the list's count of 5,000 and its rows;
//   nodes   DOM nodes of the open dialog;
//   command ms of `get_vocab_export_candidates` alone, called from outside the page: the part of
//           the opening that is the native query and its JSON.
import { createRequire } from 'node:module'
import { mkdtempSync, rmSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { createHash } from 'node:crypto'
import { profileEnv, seedSetUpProfile, startApp } from '../../tests/e2e/support/app.mjs'
import { connectIpc } from '../../tests/e2e/support/ipc.mjs'
import { fmt, within } from './page_timing.mjs'
import { writeWav } from '../../tests/e2e/support/fixtures.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const top = path.resolve(here, '../..')
const require = createRequire(path.join(top, 'ui/package.json'))
const { chromium } = require('playwright-core')

const WORDS = 5000
const RUNS = Number(process.env.BENCH_RUNS ?? 7)
const progress = (m) => process.stderr.write(`[export-bench] ${m}\n`)
const build = path.resolve(process.argv[2] ?? path.join(top, 'build-bench'))

const root = mkdtempSync(path.join(os.tmpdir(), 'varnook-bench-'))
const env = profileEnv(root)
// Past the first-run set-up, and no guided tour: its tooltip would stand above the dialog.
seedSetUpProfile(env)
const app = await startApp(path.join(build, 'varnook'), env)
const ipc = await connectIpc(app)
const address = path.join(env.XDG_MUSIC_DIR, 'export-lesson.wav')
writeWav(address)
const id = createHash('sha256').update(address).digest('hex')
const title = 'Export bench lesson'
await ipc.call('confirm_native_language', { lang: 'en' })
await ipc.call('save_lesson_metadata', { lesson: { id, url: address, title, sourceLang: 'es', targetLang: 'en', mediaType: 'audio' } })
await ipc.call('save_segments', { videoId: id, segments: [{ idx: 0, start: 0, end: 1, speechStart: 0, original: 'Una frase.', translation: 'A sentence.', words: null }] })
const now = Date.now()
await ipc.call('save_transcription_history', {
  entry: { id: 'bench-history', videoId: id, title, thumbnail: null, videoDuration: 2, source: address, whisperModel: 'large-v3-turbo', targetLang: 'en', status: 'done', error: null, durationSecs: 1, addedAt: now, startedAt: now, completedAt: now },
})
progress(`seeding ${WORDS} words`)
const definition = (i) => JSON.stringify([{ dict: i % 2 ? 'ES-EN A' : 'ES-EN B', senses: [{ glosses: [`meaning number ${i}`, 'another meaning'] }] }])
for (let from = 0; from < WORDS; from += 50) {
  await Promise.all(
    Array.from({ length: Math.min(50, WORDS - from) }, (_, k) => {
      const i = from + k
      return ipc.call('upsert_vocab_word', {
        word: `palabra${i}`,
        sourceLang: 'es',
        targetLang: 'en',
        status: 1 + (i % 2),
        definition: definition(i),
        phonetic: null,
        lessonId: id,
        example: { sentence: `Una frase con palabra${i}.`, sentenceTranslation: null, sourceKind: 'lesson', sourceId: id, chapterIdx: null, segmentIdx: 0 },
      })
    }),
  )
}
progress('seeded')

const figures = { open: [], nodes: [], command: [], failed: [] }
for (let run = 0; run < RUNS; run++) {
  const t0 = performance.now()
  await ipc.call('get_vocab_export_candidates', { filter: { sourceLang: 'es', targetLang: 'en', scope: { kind: 'lesson', videoId: id }, statuses: [1, 2] } })
  figures.command.push(performance.now() - t0)
}

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'] })
const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
await context.route('**/*', (route) => (new URL(route.request().url()).hostname === 'localhost' ? route.continue() : route.abort()))

// Times, in the page, from the next click to the first frame painted after `ready()` holds.
const TIMER = `
  window.__timeFrom = (ready) => new Promise((resolve) => {
    addEventListener('click', () => {
      const t0 = performance.now();
      const check = () => ready() ? requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0)) : requestAnimationFrame(check);
      check();
    }, { once: true, capture: true });
  });`

const page = await context.newPage()
await page.addInitScript(TIMER)
await page.goto(app.url)
await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Queue', exact: true }).click()
await page.getByTestId('queue-card').filter({ hasText: title }).first().click()
const opener = page.getByRole('button', { name: 'Export vocabulary to Anki' })
await opener.waitFor()

for (let run = 0; run < RUNS; run++) {
  try {
    const painted = page.evaluate(
      (n) => window.__timeFrom(() => document.querySelector('[data-testid=export-count]')?.textContent === String(n) && !!document.querySelector('label.word-row')),
      WORDS,
    )
    await opener.click()
    figures.open.push(await within(painted, 'the painted list'))
    const dialog = page.getByRole('dialog', { name: 'Export vocabulary to Anki' })
    figures.nodes.push(await dialog.evaluate((el) => el.getElementsByTagName('*').length))
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
    progress(`run ${run}: ${figures.open.at(-1).toFixed(0)} ms`)
  } catch (e) {
    figures.failed.push(String(e.message ?? e).split('\n')[0])
  }
}

console.log(`export dialog, ${WORDS} candidates, ${RUNS} runs: median (min–max)`)
for (const failure of figures.failed) console.log(`  a run failed: ${failure}`)
if (figures.open.length > 0) console.log(`  open to painted list ${fmt(figures.open, 'ms')} (goal under 300 ms); dialog DOM nodes ${fmt(figures.nodes, '')}`)
console.log(`  get_vocab_export_candidates alone ${fmt(figures.command, 'ms')}`)

ipc.close()
await browser.close()
await app.stop()
rmSync(root, { recursive: true, force: true })
