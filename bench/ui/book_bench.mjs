// The book reader, the library and the vocabulary page on large seeded data, in Debian's
// Chromium against the release binary. Prints, per figure, the median and the spread (min–max):
//   book first page  ms from the click on the book's card to the first painted page of a chapter
//                    of 2,000 paragraphs and 20 pictures;
//   book relayout    ms from the window's resize to the painted new page table (a pager that
//                    hides the page while it lays out also gives that layout work apart);
//   library reload   ms from a "library-changed" event to the painted grid with 500 lessons
//                    saved with 30 KB data-address thumbnails, and the bytes of get_lessons;
//   vocabulary       ms from a keystroke in the search to the painted list, 5,000 words.
import { createRequire } from 'node:module'
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { startBenchApp } from './bench_app.mjs'
import { TIMER, median, within } from './page_timing.mjs'
import { png } from '../../tests/e2e/book.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const top = path.resolve(here, '../..')
const require = createRequire(path.join(top, 'ui/package.json'))
const { chromium } = require('playwright-core')

const RUNS = Number(process.env.BENCH_RUNS ?? 5)
const progress = (m) => process.stderr.write(`[book-bench] ${m}\n`)
const build = path.resolve(process.argv[2] ?? path.join(top, 'build-bench'))
const fmt = (xs, unit, digits = 0) => (xs.length ? `${median(xs).toFixed(digits)} ${unit} (${Math.min(...xs).toFixed(digits)}–${Math.max(...xs).toFixed(digits)})` : 'no run finished')

const { root, env, app, ipc } = await startBenchApp(build, { root: mkdtempSync(path.join(os.tmpdir(), 'varnook-book-bench-')) })

// One chapter of 2,000 paragraphs with a picture every 100, made by pandoc.
function makeBook() {
  const dir = path.join(env.XDG_MUSIC_DIR, 'bench-book')
  mkdirSync(dir, { recursive: true })
  writeFileSync(path.join(dir, 'pic.png'), png([70, 130, 180]))
  const words = ['river', 'mill', 'baker', 'bread', 'stone', 'light', 'harbour', 'wind', 'field', 'market']
  const paragraphs = ['# A long chapter']
  for (let i = 0; i < 2000; i++) {
    paragraphs.push(Array.from({ length: 40 }, (_, j) => words[(i * 7 + j * 3) % words.length]).join(' ') + '.')
    if (i % 100 === 50) paragraphs.push('![](pic.png)')
  }
  writeFileSync(path.join(dir, 'book.md'), paragraphs.join('\n\n'))
  const file = path.join(dir, 'bench.epub')
  execFileSync('pandoc', ['book.md', '-o', file, '--metadata', 'title=Bench Book', '--metadata', 'lang=en'], { cwd: dir })
  return file
}

progress('seeding the book')
await ipc.call('import_epub', { path: makeBook() })
progress('seeding 500 lessons')
const thumbnail = `data:image/jpeg;base64,${Buffer.alloc(22500, 7).toString('base64')}`
for (let i = 0; i < 500; i++) {
  const id = i.toString(16).padStart(64, '0')
  await ipc.call('save_lesson_metadata', { lesson: { id, url: `https://www.youtube.com/watch?v=bench${i}`, title: `Bench lesson ${i}`, sourceLang: 'en', targetLang: 'de', mediaType: 'video', thumbnail } })
}
const lessonBytes = JSON.stringify(await ipc.call('get_lessons', {})).length
progress('seeding 5,000 words')
const definition = JSON.stringify([{ lemma: 'x', ipa: null, pos: 'noun', senses: [{ glosses: ['y'.repeat(2000)] }] }])
for (let i = 0; i < 5000; i++) {
  await ipc.call('upsert_vocab_word', { word: `w${i.toString(36)}word`, sourceLang: 'en', targetLang: 'de', status: 1 + (i % 2), definition, phonetic: null, lessonId: null, example: null })
}

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'] })
const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
await context.route('**/*', (route) => (new URL(route.request().url()).hostname === 'localhost' ? route.continue() : route.abort()))


const figures = { first: [], relayout: [], reload: [], vocab: [], failed: [] }
const nav = (page, name) => page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name, exact: true })

for (let run = 0; run < RUNS; run++) {
  const page = await context.newPage()
  try {
    await page.addInitScript(TIMER)
    await page.goto(app.url)
    await nav(page, 'Library').click()
    const card = page.getByTestId('library-card').filter({ hasText: 'Bench Book' })
    await page.getByLabel('Search lessons').fill('Bench Book')
    await card.waitFor()
    const painted = page.evaluate(() =>
      window.__timeFrom('click', () => {
        const panel = document.querySelector('[data-testid=book-panel]')
        return panel && !panel.hasAttribute('data-loading')
      }),
    )
    await card.getByRole('button').first().click()
    figures.first.push(await within(painted, 'the first page'))

    // The relayout: from the resize to the new page table painted. The pager counts its
    // layouts in data-layout: the first page, then the table measured again once every picture
    // is in; a resize after that lays out without hiding the page. A pager that hides the page
    // while it lays out (data-loading) gives its layout work apart.
    await page.waitForFunction(() => Number(document.querySelector('[data-testid=book-panel]')?.dataset.layout ?? 2) >= 2)
    const relayout = page.evaluate(() => {
      const panel = document.querySelector('[data-testid=book-panel]')
      const before = panel.getAttribute('data-layout')
      return new Promise((resolve) => {
        const t0 = performance.now()
        let started = null
        new MutationObserver((_, obs) => {
          if (panel.hasAttribute('data-loading')) {
            started ??= performance.now()
            return
          }
          if (started === null && panel.getAttribute('data-layout') === before) return
          obs.disconnect()
          requestAnimationFrame(() => setTimeout(() => resolve({ total: performance.now() - t0, work: started === null ? null : performance.now() - started }), 0))
        }).observe(panel, { attributes: true })
      })
    })
    // Every new page starts at 1280 px: a narrower window is always a real resize.
    await page.setViewportSize({ width: run % 2 ? 1100 : 1000, height: 800 })
    const r = await within(relayout, 'the relayout')
    figures.relayout.push(r)

    await nav(page, 'Library').click()
    await page.getByTestId('library-card').first().waitFor()
    await page.getByLabel('Search lessons').fill('')
    const reloaded = page.evaluate(() => {
      return new Promise((resolve) => {
        let t0 = null
        let sawSpinner = false
        const tick = () => {
          const spinner = document.querySelector('.loading-spinner')
          if (spinner && t0 === null) t0 = performance.now()
          if (spinner) sawSpinner = true
          if (sawSpinner && !spinner && document.querySelector('[data-testid=library-card]')) return requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0))
          requestAnimationFrame(tick)
        }
        tick()
      })
    })
    await ipc.call('test_emit', { event: 'library-changed', payload: null })
    figures.reload.push(await within(reloaded, 'the library reload'))

    await nav(page, 'Vocabulary').click()
    await page.getByTestId('vocab-row').first().waitFor()
    const search = page.getByLabel('Search vocabulary')
    await search.fill('')
    await page.getByTestId('vocab-row').first().waitFor()
    const letter = String.fromCharCode(97 + run)
    await search.fill('w')
    await page.getByTestId('vocab-row').first().waitFor()
    // Timed from the second keystroke, once the list of the first one is in.
    const listed = page.evaluate(
      (l) => window.__timeFrom('keydown', () => [...document.querySelectorAll('[data-testid=vocab-row]')].every((r) => r.textContent.includes(l)) && document.querySelector('[data-testid=vocab-row]')),
      `w${letter}`,
    )
    await search.press(letter)
    figures.vocab.push(await within(listed, 'the vocabulary list'))
    progress(`run ${run} done`)
  } catch (e) {
    figures.failed.push(String(e.message ?? e).split('\n')[0])
  }
  await page.close().catch(() => {})
}

console.log(`book reader, library and vocabulary pages, ${RUNS} runs: median (min–max)`)
for (const failure of figures.failed) console.log(`  a run failed: ${failure}`)
console.log(`  book first page (2,000 paragraphs, 20 pictures) ${fmt(figures.first, 'ms')}  goal < 300 ms`)
const work = figures.relayout.map((r) => r.work).filter((w) => w !== null)
console.log(`  book relayout on resize ${work.length ? `${fmt(work, 'ms')} of layout work, ` : ''}${fmt(figures.relayout.map((r) => r.total), 'ms')} from the resize  goal < 100 ms`)
console.log(`  library reload (500 lessons, ${(lessonBytes / 1048576).toFixed(1)} MB of get_lessons) ${fmt(figures.reload, 'ms')}  goal < 200 ms`)
console.log(`  vocabulary keystroke to list (5,000 words) ${fmt(figures.vocab, 'ms')}  goal < 100 ms`)

ipc.close()
await browser.close()
await app.stop()
rmSync(root, { recursive: true, force: true })
