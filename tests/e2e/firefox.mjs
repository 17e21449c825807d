// The page in a browser other than Chromium: Firefox ESR opens the printed address of an app of
// its own (a fresh profile) and goes through a learner's first steps there, from the address
// typed with the loopback address by number to the tab that says the app has stopped.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { profileEnv, seedSetUpProfile, startApp } from './support/app.mjs'
import { connectIpc } from './support/ipc.mjs'
import { assert, assertEqual } from './support/harness.mjs'
import { epubFile, writeStarDict } from './support/fixtures.mjs'
import { hasFirefox, launchFirefox } from './support/firefox.mjs'
import { pngLightness } from './support/lightness.mjs'

const FRENCH_CHAPTER =
  '<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml" lang="fr"><head><title>Le pain</title></head>' +
  '<body><h1>Le pain</h1><p>Le meunier porte le pain au village chaque matin.</p></body></html>'

const SHOWN = `() => document.querySelector('[data-testid=session-ended]') ? 'ended' : document.querySelector('[data-testid=setup]') ? 'set-up' : document.querySelector('nav[aria-label=Main]') ? 'app' : null`
const sidebarEntry = (name) => `() => [...document.querySelectorAll('nav[aria-label=Main] a, nav[aria-label=Main] button')].find((a) => a.textContent.trim().endsWith(${JSON.stringify(name)}))`

// How light Firefox draws the box `source` finds, from 0 (black) to 1 (white).
async function drawnLightness({ page, send }, source) {
  const box = await page.run(source)
  const { data } = await send('browsingContext.captureScreenshot', { context: page.context, clip: { type: 'box', ...box } })
  return page.run(`() => (${pngLightness})(${JSON.stringify(data)})`)
}

// How light Firefox draws the scroll bar of a part of the page that scrolls (a panel of the
// page's own surface, as the lesson tools are): a strip of the screenshot at the bar.
async function scrollBarLightness(browser) {
  const lightness = await drawnLightness(browser, `() => {
    const panel = document.createElement('div')
    panel.id = 'scrolling-panel'
    panel.style.cssText = 'position: fixed; left: 40px; top: 40px; width: 120px; height: 120px; overflow-y: scroll; background: var(--surface); z-index: 10000'
    panel.innerHTML = '<div style="height: 600px"></div>'
    document.body.append(panel)
    const r = panel.getBoundingClientRect()
    return { x: r.left + panel.clientWidth, y: r.top, width: r.width - panel.clientWidth, height: r.height }
  }`)
  await browser.page.run(`() => document.getElementById('scrolling-panel').remove()`)
  return lightness
}

export function registerFirefoxTests({ test, binary, outDir, servesPage }) {
  test('firefox: the printed address opens in Firefox; a book chosen there is read, a word looked up, a setting kept, and the tab says when the app stops', async () => {
    const root = mkdtempSync(path.join(os.tmpdir(), 'varnook-firefox-'))
    const env = profileEnv(root)
    seedSetUpProfile(env)
    const app = await startApp(binary, env)
    const ipc = await connectIpc(app)
    let browser = null
    try {
      const folder = path.join(env.HOME, 'Documents')
      mkdirSync(folder, { recursive: true })
      await ipc.call('save_online_lookup', { enabled: false })
      const ifoPath = writeStarDict(folder, 'firefox-fr-en', 'French - English', [['pain', 'bread'], ['village', 'village']])
      await ipc.call('import_stardict_dictionary', { ifoPath, sourceLang: 'fr', targetLang: 'en' })
      const epub = path.join(folder, 'firefox-pain.epub')
      writeFileSync(epub, epubFile({ id: 'e2e-firefox-pain', title: 'Firefox Le Pain', language: 'fr', chapters: [['c1.xhtml', FRENCH_CHAPTER]] }))

      browser = await launchFirefox(path.join(root, 'firefox-profile'))
      const errors = []
      await browser.send('session.subscribe', { events: ['log.entryAdded'] })
      browser.onEvent((method, entry) => method === 'log.entryAdded' && entry.level === 'error' && errors.push(entry.text))
      const { page } = browser

      // Typed with 127.0.0.1, the address moves to localhost, where the app admits the channel.
      await page.navigate(app.url.replace('//localhost:', '//127.0.0.1:'))
      assertEqual(await page.wait(SHOWN, 'the first screen'), 'app', 'what the printed address shows')
      assertEqual(await page.run('() => location.origin'), app.origin, 'where the page is')
      await page.wait(`() => document.querySelector('.drop-zone')`, 'the drop zone')

      await page.click(`() => document.querySelector('.drop-zone .drop-target')`, 'the drop zone')
      await page.setFiles(`() => document.querySelector('input[type=file]')`, [epub], "the chooser's input")
      await page.wait(`() => document.body.innerText.includes('Imported “Firefox Le Pain”')`, 'the import')

      await page.click(sidebarEntry('Library'), 'the Library link')
      await page.click(`() => [...document.querySelectorAll('[data-testid=library-card]')].find((c) => c.textContent.includes('Firefox Le Pain'))?.querySelector('button')`, "the book's card")
      await page.wait(`() => document.querySelector('[data-testid=book-panel]:not([data-loading]) [data-testid=book-pager] .wl-token')`, "the book's words")
      await page.click(`() => [...document.querySelectorAll('[data-testid=book-pager] .wl-token')].find((w) => w.textContent === 'pain')`, 'the word "pain"')
      const answer = await page.wait(`() => document.querySelector('[role=dialog][aria-label="Word lookup"]')?.innerText`, 'the lookup')
      await page.wait(`() => document.querySelector('[role=dialog][aria-label="Word lookup"]').innerText.includes('bread')`, `the definition (the pop-up shows "${answer.replace(/\s+/g, ' ')}")`)
      await page.screenshot(path.join(outDir, 'firefox-lookup.png'))

      // The printed address opened again loads the page afresh, in the theme chosen before.
      await page.click(sidebarEntry('Settings'), 'the Settings link')
      await page.click(`() => document.querySelector('[aria-label="Toggle dark mode"]')`, 'the dark mode switch')
      await page.wait(`() => document.documentElement.getAttribute('data-theme') === 'dark'`, 'the dark theme')
      await page.run('() => { window.__beforeReload = true }')
      await page.navigate(app.url)
      await page.wait('() => !window.__beforeReload', 'the page to load again')
      assertEqual(await page.wait(SHOWN, 'the screen after the reload'), 'app', 'what the reloaded address shows')
      assertEqual(await page.run(`() => document.documentElement.getAttribute('data-theme')`), 'dark', 'the theme after the reload')
      const bar = await scrollBarLightness(browser)
      assert(bar < 0.5, `a scroll bar in the dark theme is drawn ${bar.toFixed(2)} light`)
      await page.click(sidebarEntry('Settings'), 'the Settings link')
      await page.click(`() => [...document.querySelectorAll('[role=dialog] nav button')].find((b) => b.textContent.trim() === 'Server')`, 'the Server section')
      await page.wait(`() => document.querySelector('[role=dialog] input[type=range]')`, "the Server section's slider")
      // A line through the slider's track, right of its thumb.
      const track = await drawnLightness(browser, `() => { const r = document.querySelector('[role=dialog] input[type=range]').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 - 1, width: r.width / 2 - 10, height: 2 } }`)
      assert(track < 0.5, `the slider's track in the dark theme is drawn ${track.toFixed(2)} light`)
      await page.click(`() => document.querySelector('[role=dialog] [aria-label=Close]')`, 'the close button')
      await page.wait(`() => !document.querySelector('[role=dialog]')`, 'the Settings window to close')
      await page.click(sidebarEntry('Library'), 'the Library link')
      await page.click(`() => [...document.querySelectorAll('[data-testid=library-card]')].find((c) => c.textContent.includes('Firefox Le Pain'))?.querySelector('button')`, "the book's card")
      await page.wait(`() => document.querySelector('[data-testid=book-panel]:not([data-loading]) [data-testid=book-pager] .wl-token')`, "the book's words")
      const progress = await drawnLightness(browser, `() => { const r = document.querySelector('.reading-progress').getBoundingClientRect(); return { x: r.left, y: r.top, width: r.width, height: r.height } }`)
      assert(progress < 0.5, `the reading progress bar in the dark theme is drawn ${progress.toFixed(2)} light`)
      assertEqual(errors, [], 'errors in the console')

      ipc.close()
      await app.stop()
      await page.wait(`() => document.querySelector('[data-testid=session-ended] h1')?.textContent === 'Varnook has stopped'`, 'the tab to say the app stopped', 20000)
      await page.screenshot(path.join(outDir, 'firefox-app-stopped.png'))
      assert(!(await page.run(`() => !!document.querySelector('nav[aria-label=Main]')`)), "the app's pages still on show")
    } finally {
      ipc.close()
      await app.stop()
      await browser?.close()
      rmSync(root, { recursive: true, force: true })
    }
  }, { needs: [{ name: 'firefox-esr', probe: async () => hasFirefox() }, { name: 'a binary that serves the page', probe: servesPage }] })
}
