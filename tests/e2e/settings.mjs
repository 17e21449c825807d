// End-to-end flows of the first-run set-up and the Settings window, against stand-ins of the model
// host, the hosted model service and the release server. These flows need a profile of their own
// (the first run starts empty) and an app whose folder is a self-contained install, so that an
// update reaches its signature check; they run in a browser context of their own.
import { createHash } from 'node:crypto'
import { appendFileSync, chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { appDataDir, profileEnv, seedSetUpProfile, skipTours, startApp } from './support/app.mjs'
import { assert, assertEqual } from './support/harness.mjs'
import { connectIpc } from './support/ipc.mjs'
import { binaryServesUi, distResponse } from './support/serve_dist.mjs'
import { writeStarDict, writeWav } from './support/fixtures.mjs'
import { GOOD_KEY, UPDATE_VERSION, startStandins, ytdlpScript } from './support/standins.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const top = path.resolve(here, '../..')
const require = createRequire(path.join(top, 'ui/package.json'))
const { chromium } = require('playwright-core')

const LOCAL_MEDIUM = 'qwen2.5-7b-instruct-q4_k_m'
const fileHash = (file) => createHash('sha256').update(readFileSync(file)).digest('hex')

export function registerSettingsTests({ test, screenshot, assertAccessible, eventually, buildDir, outDir }) {
  let session = null
  const running = new Set()
  // Nothing outlives the suite, whichever way it ends: the apps, their profiles and the install
  // folder go when the process exits (the browser and the stand-ins end with it).
  process.on('exit', () => {
    for (const app of running) app.child.kill('SIGKILL')
    if (session) rmSync(session.root, { recursive: true, force: true })
  })

  async function start() {
    if (session) return session
    const root = mkdtempSync(path.join(os.tmpdir(), 'varnook-e2e-settings-'))
    const standins = await startStandins()
    // A self-contained install: the binary in a folder carrying the install marker.
    const install = path.join(root, 'install')
    mkdirSync(install)
    copyFileSync(path.join(path.resolve(buildDir), 'varnook'), path.join(install, 'varnook'))
    writeFileSync(path.join(install, '.varnook-install'), '')
    const browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-features=LocalNetworkAccessChecks,LocalNetworkAccessChecksWebSockets'],
    })
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } })
    const ports = new Map()
    await context.route('**/*', async (route) => {
      const url = new URL(route.request().url())
      const served = ports.get(Number(url.port))
      if (url.hostname !== 'localhost' || served === undefined) return route.abort()
      if (served || url.pathname.startsWith('/asset/') || url.pathname === '/__ipc') return route.continue()
      return route.fulfill(distResponse(path.join(top, 'ui/dist'), url.pathname, Number(url.port)))
    })
    const consoleLines = []
    const logFile = path.join(outDir, 'settings-console.log')
    writeFileSync(logFile, '')
    session = {
      root,
      standins,
      install,
      consoleLines,
      profiles: new Map(),
      profile(name, extraEnv = {}) {
        if (!this.profiles.has(name)) {
          const env = { ...profileEnv(path.join(root, name)), ...standins.env, ...extraEnv }
          skipTours(env)
          this.profiles.set(name, env)
        }
        return this.profiles.get(name)
      },
      async launch(name) {
        const app = await startApp(path.join(install, 'varnook'), this.profile(name))
        running.add(app)
        ports.set(app.port, await binaryServesUi(app.origin))
        const ipc = await connectIpc(app)
        return {
          app,
          ipc,
          async stop() {
            ipc.close()
            await app.stop()
            running.delete(app)
          },
        }
      },
      // Opens the app's page and waits until either the set-up or the application is shown.
      // `boot`: as the window opens it (the tokens handed over before any script runs, so the
      // page uses the shell's dialogs); else as a browser opens the address the app printed.
      // `prepare`: runs on the new page before it loads.
      async open(app, { boot = false, prepare } = {}) {
        const page = await context.newPage()
        if (prepare) await prepare(page)
        page.on('console', (m) => {
          consoleLines.push(m.text())
          appendFileSync(logFile, `[${m.type()}] ${m.text()}\n`)
        })
        await page.addInitScript(() => {
          window.__setupSeen = false
          new MutationObserver(() => {
            if (!window.__setupSeen && document.querySelector('[data-testid=setup]')) window.__setupSeen = true
          }).observe(document, { childList: true, subtree: true })
        })
        if (boot) {
          await page.addInitScript((t) => {
            if (window.top === window && location.origin.startsWith('http://localhost:')) window.__VARNOOK_BOOT__ = t
          }, { token: app.token, assetToken: app.assetToken })
          await page.goto(`${app.origin}/`)
        } else {
          await page.goto(app.url)
        }
        await page.locator('[data-testid=setup], nav[aria-label=Main]').first().waitFor({ timeout: 20000 })
        return page
      },
    }
    return session
  }

  // The set-up profile carries on into the Settings flows: "first run" must run first (its name
  // holds "settings:", so every choice of these flows by that prefix takes it in).
  let setUp = null
  let firstRunStarted = false
  async function setUpApp({ firstRun = false } = {}) {
    firstRunStarted ||= firstRun
    if (!firstRunStarted) throw new Error('this flow carries on from "settings: first run", which did not run (E2E_ONLY must let it in)')
    const s = await start()
    if (!setUp) setUp = await s.launch('first-run')
    return { s, run: setUp }
  }

  async function restart() {
    const s = await start()
    await setUp?.stop()
    setUp = await s.launch('first-run')
    return setUp
  }

  async function pick(page, testId, label) {
    await page.getByTestId(testId).getByRole('button').click()
    await page.getByRole('option', { name: label, exact: true }).click()
  }

  async function openSettings(page, section) {
    const dialog = page.getByRole('dialog', { name: 'Settings' })
    if ((await dialog.count()) === 0) await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Settings' }).click()
    await dialog.waitFor()
    if (section) await dialog.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: section, exact: true }).click()
    return dialog
  }

  test('settings: first run: welcome, download progress and cancel, a failed download, the key step, the language, then the app; a restart goes straight in', async () => {
    const { s, run } = await setUpApp({ firstRun: true })
    const page = await s.open(run.app)
    try {
      await page.getByRole('heading', { name: 'Welcome to Varnook' }).waitFor()
      const firstQuote = await page.getByTestId('quote').textContent()
      await page.getByRole('button', { name: 'Quote 2' }).click()
      assert((await page.getByTestId('quote').textContent()) !== firstQuote, 'the second dot shows the other quotation')
      await screenshot(page, 'first-run-welcome.png')
      await assertAccessible(page, 'the welcome step')
      // Each step takes the focus from the one it replaces: the keyboard carries on from there.
      const focusedStep = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName)
      await page.getByRole('button', { name: /Let's get started/ }).focus()
      await page.keyboard.press('Enter')

      await page.getByText('Transcription runs fully offline on this computer').waitFor()
      assertEqual(await focusedStep(), 'Speech model', 'the focus after the welcome step')
      const turbo = page.locator('[data-model="large-v3-turbo"]')
      const medium = page.locator('[data-model="medium"]')
      s.standins.state.modelMode = 'slow'
      await turbo.getByRole('button', { name: 'Download' }).click()
      const progress = page.getByTestId('whisper-progress')
      await progress.waitFor()
      assert(/^\d+% — [\d.]+ \/ [\d.]+ MB$/.test((await progress.textContent()).trim()), `progress text, got ${await progress.textContent()}`)
      assert(await medium.getByRole('button', { name: 'Download' }).isDisabled(), 'other downloads wait')
      await screenshot(page, 'first-run-download.png')
      await turbo.getByRole('button', { name: 'Cancel' }).click()
      await turbo.getByRole('button', { name: 'Download' }).waitFor()
      assertEqual(await page.getByRole('alert').count(), 0, 'alerts after a cancel')
      assert(await medium.getByRole('button', { name: 'Download' }).isEnabled(), 'downloads offered again after a cancel')

      // A failed download says what happened and what to do, the app's own text behind Details;
      // the focus stays on the row's button, which the download swapped twice.
      const focusedRow = () => page.evaluate(() => `${document.activeElement?.closest('[data-model]')?.getAttribute('data-model')} ${document.activeElement?.textContent}`)
      // (The stand-in's cut body reaches the client as no answer at all: both read as no connection.)
      for (const mode of ['truncated', 'unreachable']) {
        s.standins.state.modelMode = mode
        await turbo.getByRole('button', { name: 'Download' }).click()
        const failure = page.getByRole('alert')
        await failure.waitFor({ timeout: 20000 })
        const says = '✗ No internet connection: the model could not be downloaded. Check your connection, then try again.'
        assertEqual((await failure.locator('.failure-message').textContent()).trim(), says, `the failure shown for a ${mode} download`)
        assertEqual(await focusedRow(), 'large-v3-turbo Download', `the focus after a ${mode} download`)
        if (mode === 'truncated') await screenshot(page, 'first-run-download-failed.png')
      }

      s.standins.state.modelMode = 'ok'
      await turbo.getByRole('button', { name: 'Download' }).click()
      await page.getByText('Set up translation for subtitles — use the cloud or a downloaded model.').waitFor({ timeout: 20000 })
      assertEqual(await focusedStep(), 'Translation', 'the focus after the speech model step')
      // A set-up that opens on this step (the model on disk, the window opened again) starts here too.
      const reopened = await s.open(run.app)
      try {
        await reopened.getByText('Set up translation for subtitles — use the cloud or a downloaded model.').waitFor({ timeout: 20000 })
        const focusedThere = () => reopened.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName)
        await eventually(async () => (await focusedThere()) === 'Translation', 'the focus on the translation step when the set-up opens on it')
      } finally {
        await reopened.close()
      }
      const key = page.getByLabel('OpenRouter API key')
      const cont = page.getByRole('button', { name: /^Continue/ })
      await key.fill('sk-or-v1-refused-by-the-service')
      await page.getByRole('button', { name: 'Save', exact: true }).click()
      await page.getByTestId('key-message').waitFor()
      assertEqual((await page.getByTestId('key-message').textContent()).trim(), '✗ Invalid API key — check it and try again.', 'a refused key')
      assert(await cont.isDisabled(), 'Continue waits for a translation path')
      await key.fill(GOOD_KEY)
      await page.getByRole('button', { name: 'Save', exact: true }).click()
      await page.getByRole('button', { name: 'Verified ✓' }).waitFor()
      assertEqual(await key.inputValue(), '', 'the field is emptied once the key is stored')
      await screenshot(page, 'first-run-key.png')
      await assertAccessible(page, 'the translation step')
      await cont.click()

      await page.getByText('Pick your native language so dictionary lookups show definitions you can read.').waitFor()
      assertEqual(await focusedStep(), 'Native language', 'the focus after the translation step')
      await pick(page, 'select-setup-language', '🇫🇷 French')
      await page.getByRole('button', { name: /^Finish/ }).focus()
      await page.keyboard.press('Enter')
      await page.getByRole('navigation', { name: 'Main' }).waitFor()
      await eventually(async () => (await focusedStep()) === 'H1', 'the focus on the home page after Finish')
      assertEqual(await page.evaluate(() => document.activeElement.textContent.trim()), 'New lesson', 'the focused heading')
      assertEqual(
        await Promise.all(['is_native_language_confirmed', 'load_native_language', 'has_openrouter_key', 'load_llm_provider', 'load_whisper_model'].map((c) => run.ipc.call(c))),
        [true, 'fr', true, 'openrouter', 'large-v3-turbo'],
        'what the set-up stored',
      )
    } finally {
      await page.close()
    }

    const again = await restart()
    const next = await s.open(again.app)
    try {
      await next.getByRole('navigation', { name: 'Main' }).waitFor()
      assertEqual(await next.evaluate(() => window.__setupSeen), false, 'the set-up shown after a restart')
    } finally {
      await next.close()
    }
  }, { needs: ['download_model', 'validate_openrouter_key', 'confirm_native_language'] })

  test('settings: every control persists across a restart', async () => {
    const { s, run } = await setUpApp()
    let page = await s.open(run.app)
    try {
      const dialog = await openSettings(page)
      assertEqual(await dialog.getAttribute('data-section'), 'appearance', 'the first section')
      const dark = dialog.getByRole('switch', { name: 'Toggle dark mode' })
      const wasDark = (await dark.getAttribute('aria-checked')) === 'true'
      await dark.click()
      await openSettings(page, 'Language')
      await pick(page, 'select-native-language', '🇩🇪 German')
      await openSettings(page, 'Server')
      await dialog.getByLabel('Use full GPU power during translation (faster)').check()
      // A drag passes through every value on its way; each one is saved.
      await dialog.locator('input[type=range]').evaluate((el) => {
        for (const v of ['2', '3', '4', '5']) {
          el.value = v
          el.dispatchEvent(new Event('input', { bubbles: true }))
        }
      })
      assertEqual((await dialog.getByTestId('parallel-value').textContent()).trim(), '5', 'slider value')
      await screenshot(page, 'settings-server.png')
      await assertAccessible(page, 'the Server section')
      await openSettings(page, 'Notifications')
      await dialog.getByLabel('Show in-app notifications for transcription status').uncheck()
      await openSettings(page, 'Dictionaries')
      await dialog.getByLabel('Use Google Translate when no offline dictionary entry is found').uncheck()
      await openSettings(page, 'Updates')
      await dialog.getByLabel('Keep yt-dlp up to date automatically, and retry failed imports').uncheck()
      // The preference file is written behind the controls; the restart must find it saved.
      const prefsFile = path.join(appDataDir(s.profile('first-run')), 'prefs.json')
      await eventually(() => {
        const prefs = existsSync(prefsFile) ? JSON.parse(readFileSync(prefsFile, 'utf8')) : {}
        return prefs.theme === (wasDark ? 'light' : 'dark') && prefs['in-app-notifications-enabled'] === false
      }, 'prefs.json to hold the theme and the notifications switch')
      // The page's saves are not awaited and this channel is another one: wait for the last.
      const stored = () => Promise.all(['load_native_language', 'load_llm_background_mode', 'load_llm_n_parallel', 'load_online_lookup', 'load_ytdlp_auto_update'].map((c) => run.ipc.call(c)))
      await eventually(async () => JSON.stringify(await stored()) === JSON.stringify(['de', false, 5, false, false]), 'the native settings to hold the changes')
      await page.close()
      page = null

      const again = await restart()
      page = await s.open(again.app)
      assertEqual(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), wasDark ? 'light' : 'dark', 'theme after a restart')
      const after = await openSettings(page)
      assertEqual(await after.getByRole('switch', { name: 'Toggle dark mode' }).getAttribute('aria-checked'), String(!wasDark), 'dark mode switch')
      await openSettings(page, 'Language')
      assert((await page.getByTestId('select-native-language').textContent()).includes('German'), 'native language shown')
      await openSettings(page, 'Server')
      assert(await after.getByLabel('Use full GPU power during translation (faster)').isChecked(), 'GPU box')
      await after.getByTestId('parallel-value').filter({ hasText: '5' }).waitFor()
      await openSettings(page, 'Notifications')
      assert(!(await after.getByLabel('Show in-app notifications for transcription status').isChecked()), 'notifications box')
      await openSettings(page, 'Dictionaries')
      await page.waitForFunction(() => ![...document.querySelectorAll('input[type=checkbox]')].some((c) => c.checked))
      await openSettings(page, 'Updates')
      await page.waitForFunction(() => ![...document.querySelectorAll('input[type=checkbox]')].some((c) => c.checked))
      await screenshot(page, 'settings-updates.png')
    } finally {
      await page?.close()
    }
  }, { needs: ['save_llm_n_parallel', 'plugin:store|load'] })

  test('settings: model downloads show progress and hold the other buttons; removals ask first', async () => {
    const { s, run } = await setUpApp()
    const page = await s.open(run.app)
    try {
      const dialog = await openSettings(page, 'Local Models')
      const localRow = dialog.locator(`[data-model="${LOCAL_MEDIUM}"]`)
      s.standins.state.modelMode = 'slow'
      await localRow.getByRole('button', { name: 'Download' }).click()
      await localRow.getByText(/^\d+%$/).waitFor()
      const buttons = dialog.locator('.model-row button')
      const states = await buttons.evaluateAll((list) => list.map((b) => b.disabled))
      assert(states.length >= 4 && states.every(Boolean), `every other Download and Remove waits, got ${JSON.stringify(states)}`)
      await screenshot(page, 'settings-model-download.png')
      await localRow.getByRole('button', { name: 'Remove' }).waitFor({ timeout: 60000 })
      assertEqual(await run.ipc.call('load_local_model'), LOCAL_MEDIUM, 'the downloaded tier is the chosen one')

      s.standins.state.modelMode = 'ok'
      const whisperRow = dialog.locator('[data-model="medium"]')
      await whisperRow.getByRole('button', { name: 'Download' }).click()
      await whisperRow.getByRole('button', { name: 'Remove' }).waitFor({ timeout: 20000 })
      page.once('dialog', (d) => d.dismiss())
      await whisperRow.getByRole('button', { name: 'Remove' }).click()
      assertEqual(await run.ipc.call('check_model', { model: 'medium' }), true, 'a dismissed removal keeps the model')
      page.once('dialog', (d) => {
        assertEqual(d.message(), 'Remove the Medium transcription model to free disk space? You can re-download it anytime.', 'confirmation')
        d.accept()
      })
      await whisperRow.getByRole('button', { name: 'Remove' }).click()
      await whisperRow.getByRole('button', { name: 'Download' }).waitFor()
      assertEqual(await run.ipc.call('check_model', { model: 'medium' }), false, 'the accepted removal')

      page.once('dialog', (d) => d.accept())
      await localRow.getByRole('button', { name: 'Remove' }).click()
      await localRow.getByRole('button', { name: 'Download' }).waitFor()
      assertEqual(await run.ipc.call('list_local_models'), [], 'local models after the removal')
    } finally {
      await page.close()
    }
  }, { needs: ['download_local_model', 'delete_local_model', 'delete_whisper_model'] })

  test('settings: a key is validated before it is stored, leaves the field, is never logged, and its removal asks first', async () => {
    const { s, run } = await setUpApp()
    const page = await s.open(run.app)
    try {
      const dialog = await openSettings(page, 'Cloud Providers')
      const field = dialog.getByLabel('OpenRouter API Key')
      assertEqual(await field.getAttribute('placeholder'), 'Key saved in your OS keychain — type to replace', 'placeholder with a stored key')
      await field.fill('sk-or-v1-refused-by-the-service')
      await field.press('Enter')
      await dialog.getByRole('alert').filter({ hasText: 'Invalid API key — check it and try again.' }).waitFor()
      await field.fill(GOOD_KEY)
      await dialog.getByRole('button', { name: 'Save', exact: true }).click()
      await dialog.getByRole('button', { name: 'Saved ✓' }).waitFor()
      assertEqual(await field.inputValue(), '', 'the field after saving')
      await screenshot(page, 'settings-key-saved.png')
      page.once('dialog', (d) => {
        assertEqual(d.message(), 'Remove the saved OpenRouter API key from this device?', 'confirmation')
        d.accept()
      })
      await dialog.getByRole('button', { name: 'Remove saved key' }).click()
      await page.waitForFunction(() => document.querySelector('#openrouter-key')?.getAttribute('placeholder')?.startsWith('sk-or-v1-'))
      assertEqual(await run.ipc.call('has_openrouter_key'), false, 'a key after the removal')
      const leaks = s.consoleLines.filter((l) => l.includes(GOOD_KEY) || l.includes('refused-by-the-service'))
      assertEqual(leaks, [], 'console lines holding a key')
      assert(!run.app.stderr().includes(GOOD_KEY), 'the app log holds no key')
      // Without a key the next start would ask for a translation path again.
      await run.ipc.call('save_openrouter_key', { key: GOOD_KEY })
    } finally {
      await page.close()
    }
  }, { needs: ['validate_openrouter_key', 'save_openrouter_key'] })

  test('settings: a dictionary installs from the catalogue stand-in and from a file; an unknown format is refused', async () => {
    const { s, run } = await setUpApp()
    const page = await s.open(run.app, { boot: true })
    try {
      const dialog = await openSettings(page, 'Dictionaries')
      await pick(page, 'select-learning', '🇬🇧 English')
      const hero = dialog.getByTestId('catalog-hero')
      await hero.filter({ hasText: '3 entries' }).waitFor()
      assert((await hero.textContent()).includes('English → 🇩🇪 German'), `hero pair, got ${await hero.textContent()}`)
      await dialog.getByRole('button', { name: 'Other dictionaries for this pair (1)' }).click()
      await dialog.locator('.alt-row').getByRole('button', { name: 'Install' }).click()
      await dialog.getByRole('alert').filter({ hasText: 'Install failed: unsupported format mdx' }).waitFor()
      assert(!s.standins.state.requests.includes('/rel/e2e-archive.mdx'), 'nothing downloaded for a refused entry')

      await hero.getByRole('button', { name: 'Install' }).click()
      const installed = dialog.getByRole('list', { name: 'Your Dictionaries' })
      await installed.getByText('English → 🇩🇪 German').waitFor({ timeout: 20000 })
      assert((await installed.textContent()).includes('3 entries'), 'installed entry count')

      const folder = path.join(s.profile('first-run').HOME, 'Documents')
      mkdirSync(folder, { recursive: true })
      const ifo = writeStarDict(folder, 'e2e-en-fr', 'English - French', [
        ['bread', 'pain'],
        ['cheese', 'fromage'],
        ['wine', 'vin'],
      ])
      await run.ipc.call('test_dialog_push', { answer: ifo })
      await dialog.getByRole('tab', { name: 'From a file' }).click()
      await dialog.getByRole('button', { name: /Import Dictionary/ }).click()
      const waiting = dialog.getByTestId('dict-waiting')
      await waiting.waitFor()
      assert((await waiting.textContent()).includes('3 entries · English - French'), `detected file, got ${await waiting.textContent()}`)
      // From the keyboard: the Import button gives way to progress, then to the import button.
      await waiting.getByRole('button', { name: 'Import' }).focus()
      await page.keyboard.press('Enter')
      await installed.getByText('English → 🇫🇷 French').waitFor({ timeout: 20000 })
      await screenshot(page, 'settings-dictionaries.png')
      await assertAccessible(page, 'the Dictionaries section')
      assert(await dialog.evaluate((el) => el.contains(document.activeElement)), 'the focus stays in Settings after the import')
      await page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
      const pairs = (await run.ipc.call('list_installed_dicts')).map((d) => `${d.source_lang}-${d.target_lang}`).sort()
      assertEqual(pairs, ['en-de', 'en-fr'], 'installed dictionaries')
    } finally {
      await page.close()
    }
  }, { needs: ['fetch_dict_catalog', 'download_catalog_file', 'import_stardict_zip_dictionary', 'detect_stardict_languages', 'test_dialog_push'] })

  // In a plain browser the dictionary's files are chosen in the browser's chooser, all three
  // together, and sent to the app.
  test('settings: in a plain browser a dictionary chosen through the browser installs', async () => {
    const { s, run } = await setUpApp()
    const page = await s.open(run.app)
    try {
      const folder = path.join(s.profile('first-run').HOME, 'Documents')
      mkdirSync(folder, { recursive: true })
      const ifo = writeStarDict(folder, 'e2e-en-it', 'English - Italian', [
        ['bread', 'pane'],
        ['wine', 'vino'],
      ])
      const dialog = await openSettings(page, 'Dictionaries')
      await dialog.getByRole('tab', { name: 'From a file' }).click()
      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), dialog.getByRole('button', { name: /Import Dictionary/ }).click()])
      assert(chooser.isMultiple(), 'the chooser takes the dictionary with its parts')
      await chooser.setFiles([ifo, ifo.replace(/\.ifo$/, '.idx'), ifo.replace(/\.ifo$/, '.dict')])
      const waiting = dialog.getByTestId('dict-waiting')
      await waiting.waitFor({ timeout: 15000 })
      assert((await waiting.textContent()).includes('2 entries · English - Italian'), `detected file, got ${await waiting.textContent()}`)
      await waiting.getByRole('button', { name: 'Import' }).click()
      const installed = dialog.getByRole('list', { name: 'Your Dictionaries' })
      await installed.getByText('English → 🇮🇹 Italian').waitFor({ timeout: 20000 })
      await screenshot(page, 'settings-dictionary-from-browser.png')
    } finally {
      await page.close()
    }
    // The later flows count the dictionaries installed before this one.
    for (const d of await run.ipc.call('list_installed_dicts'))
      if (d.target_lang === 'it') await run.ipc.call('delete_dictionary', { filename: d.filename })
  }, { needs: ['import_stardict_dictionary', 'detect_stardict_languages'] })

  // A learner of English with German as the native language, no dictionary and no online
  // translator: the panel offers the catalogue's English → German dictionary in one click.
  test('dictionary panel: the recommended dictionary installs in one click with its progress, then the word is looked up in it', async () => {
    const s = await start()
    const env = s.profile('panel')
    seedSetUpProfile(env)
    const run = await s.launch('panel')
    let page = null
    let release = () => {}
    s.standins.state.dictionaryGate = new Promise((r) => (release = r))
    try {
      await run.ipc.call('confirm_native_language', { lang: 'de' })
      await run.ipc.call('save_online_lookup', { enabled: false })
      const audio = path.join(env.XDG_MUSIC_DIR, 'e2e-panel.wav')
      writeWav(audio, 3)
      const id = createHash('sha256').update(audio).digest('hex')
      const words = ['The', ' cat', ' sat.'].map((word, i) => ({ word, start: i * 0.5, end: i * 0.5 + 0.5 }))
      await run.ipc.call('save_lesson_metadata', { lesson: { id, url: audio, title: 'E2E Panel Lesson', sourceLang: 'en', targetLang: null, mediaType: 'audio' } })
      await run.ipc.call('save_segments', { videoId: id, segments: [{ idx: 0, start: 0, end: 1.5, speechStart: 0, original: 'The cat sat.', translation: null, words }] })
      // A finished history row: the queue page opens the lesson from it.
      const now = Date.now()
      await run.ipc.call('save_transcription_history', {
        entry: { id: 'history-panel', videoId: id, title: 'E2E Panel Lesson', thumbnail: null, videoDuration: 3, source: audio, whisperModel: 'large-v3-turbo', targetLang: null, status: 'done', error: null, durationSecs: 1, addedAt: now - 1000, startedAt: now - 900, completedAt: now },
      })
      page = await s.open(run.app)
      await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Queue', exact: true }).click()
      await page.locator('.page-enter-active, .page-leave-active').first().waitFor({ state: 'detached' })
      await page.getByRole('link').and(page.getByTestId('queue-card')).filter({ hasText: 'E2E Panel Lesson' }).first().click()
      await page.getByRole('complementary', { name: /^Lesson tools/ }).waitFor({ timeout: 20000 })
      const lookup = page.getByRole('switch', { name: 'Toggle word lookup' })
      if ((await lookup.getAttribute('aria-checked')) !== 'true') await lookup.click()
      await page.locator('#seg-0 .wl-token').filter({ hasText: /^cat$/ }).first().click()

      const panel = page.getByTestId('dict-panel')
      await panel.getByText('No offline dictionary for this pair.').waitFor()
      const install = panel.getByRole('button', { name: 'Install English → German · 1.5 MB' })
      await install.waitFor()
      await panel.getByRole('button', { name: 'More dictionaries →' }).waitFor()
      await screenshot(page, 'dictionary-panel-offer.png')
      await assertAccessible(page, 'the dictionary panel with its install offer')

      // "More dictionaries →" opens the dictionary settings with this lesson's pair chosen.
      await panel.getByRole('button', { name: 'More dictionaries →' }).click()
      const settings = page.getByRole('dialog', { name: 'Settings' })
      await settings.waitFor()
      assertEqual(await settings.getAttribute('data-section'), 'dictionaries', 'the section More dictionaries opens')
      assertEqual((await settings.getByTestId('select-learning').locator('.value').textContent()).trim(), '🇬🇧 English', 'the language chosen there')
      assertEqual((await settings.getByTestId('catalog-hero').locator('.pair').textContent()).replace(/\s+/g, ' ').trim(), '🇬🇧 English → 🇩🇪 German', 'the pair offered there')
      await screenshot(page, 'dictionary-settings-for-the-lesson.png')
      await page.keyboard.press('Escape')
      await settings.waitFor({ state: 'detached' })

      await install.click()
      const progress = panel.getByTestId('dict-install-progress')
      await progress.getByRole('progressbar').waitFor()
      await eventually(async () => /^Downloading [1-9]\d*%$/.test((await progress.textContent()).trim()), 'the download to show its progress')
      await screenshot(page, 'dictionary-panel-installing.png')
      release()

      await panel.getByText('Katze').waitFor({ timeout: 20000 })
      await panel.getByText('No offline dictionary for this pair.').waitFor({ state: 'detached' })
      assertEqual(await panel.getByRole('button', { name: /^Install/ }).count(), 0, 'install buttons once the dictionary is there')
      await screenshot(page, 'dictionary-panel-installed.png')
      const pairs = (await run.ipc.call('list_installed_dicts')).map((d) => `${d.source_lang}-${d.target_lang}`)
      assertEqual(pairs, ['en-de'], 'installed dictionaries')
    } finally {
      release()
      s.standins.state.dictionaryGate = null
      await page?.close()
      await run.stop()
    }
  }, { needs: ['fetch_dict_catalog', 'download_catalog_file', 'import_stardict_zip_dictionary', 'check_dict_installed', 'save_lesson_metadata', 'save_segments', 'save_transcription_history'] })

  test('settings: yt-dlp check shows the installed and the latest version; a wrong checksum changes nothing; the update installs', async () => {
    const s = await start()
    // A profile of its own, past the set-up, with a bundled yt-dlp older than the latest release
    // by number though not by text, and the automatic update off (it would install on its own).
    const env = s.profile('ytdlp', s.standins.githubEnv)
    seedSetUpProfile(env)
    const settingsFile = path.join(appDataDir(env), 'settings.json')
    writeFileSync(settingsFile, JSON.stringify({ ...JSON.parse(readFileSync(settingsFile, 'utf8')), ytdlp_auto_update: false }))
    const bundled = path.join(env.TAVESH_BIN_DIR, 'yt-dlp')
    writeFileSync(bundled, ytdlpScript('2025.9.5'))
    chmodSync(bundled, 0o755)
    s.standins.state.ytdlpLatest = '2025.10.22'
    const copy = path.join(appDataDir(env), 'yt-dlp-x86_64-unknown-linux-gnu')

    const run = await s.launch('ytdlp')
    const page = await s.open(run.app)
    try {
      const dialog = await openSettings(page, 'Updates')
      const section = dialog.getByRole('region', { name: 'yt-dlp updates' })
      const status = section.getByTestId('ytdlp-status')
      await section.getByText('Current version: 2025.9.5').waitFor()
      await section.getByRole('button', { name: 'Check for updates' }).click()
      await status.filter({ hasText: 'An update is available. (2025.10.22 available)' }).waitFor()
      await screenshot(page, 'settings-ytdlp-available.png')

      s.standins.state.ytdlpSums = 'wrong'
      const folderBefore = readdirSync(appDataDir(env)).sort()
      await section.getByRole('button', { name: 'Update to 2025.10.22' }).click()
      const error = section.getByRole('alert')
      await error.waitFor({ timeout: 20000 })
      assert((await error.textContent()).includes('SHA-256 mismatch for yt-dlp_linux'), `the refusal, got ${await error.textContent()}`)
      await screenshot(page, 'settings-ytdlp-mismatch.png')
      assert(!existsSync(copy), 'no copy of an unverified download')
      assertEqual(readdirSync(appDataDir(env)).sort(), folderBefore, 'the data folder after the refusal')
      assertEqual(await run.ipc.call('get_installed_ytdlp_version'), '2025.9.5', 'the version in force after the refusal')
      await section.getByText('Current version: 2025.9.5').waitFor()

      s.standins.state.ytdlpSums = 'right'
      await section.getByRole('button', { name: 'Try again' }).click()
      await section.getByRole('button', { name: 'Update to 2025.10.22' }).click()
      await status.filter({ hasText: 'yt-dlp updated. (now on 2025.10.22)' }).waitFor({ timeout: 20000 })
      await section.getByText('Current version: 2025.10.22').waitFor()
      await screenshot(page, 'settings-ytdlp-updated.png')
      assert((statSync(copy).mode & 0o111) !== 0, 'the installed copy runs')
      assertEqual(await run.ipc.call('get_installed_ytdlp_version'), '2025.10.22', 'the version in force after the update')
      await section.getByRole('button', { name: 'Check for updates' }).click()
      await status.filter({ hasText: "You're on the latest yt-dlp." }).waitFor()
      await assertAccessible(page, 'the yt-dlp section')
    } finally {
      await page.close()
      await run.stop()
    }
  }, { needs: ['get_installed_ytdlp_version', 'get_latest_ytdlp_version', 'download_ytdlp_update'] })

  test('settings: a higher manifest brings the update prompt; its foreign signature makes Install fail and changes nothing', async () => {
    const { s, run } = await setUpApp()
    const binary = path.join(s.install, 'varnook')
    const before = fileHash(binary)
    const page = await s.open(run.app)
    try {
      await page.getByText(`Update available — Varnook ${UPDATE_VERSION}`).waitFor({ timeout: 20000 })
      await screenshot(page, 'update-prompt.png')
      const dialog = await openSettings(page, 'Updates')
      await dialog.getByText(`An update is ready to install. (v${UPDATE_VERSION} available)`).waitFor()
      await dialog.getByRole('button', { name: `Install v${UPDATE_VERSION}` }).click()
      const error = dialog.getByRole('alert')
      await error.waitFor({ timeout: 20000 })
      assert((await error.textContent()).includes('the update signature is not valid'), `the refusal, got ${await error.textContent()}`)
      await screenshot(page, 'settings-update-refused.png')
      assertEqual(fileHash(binary), before, 'the installed binary')
      assertEqual(readdirSync(s.root).filter((n) => n.startsWith('install')), ['install'], 'install folders')
      assertEqual(await run.ipc.call('plugin:app|version'), '1.3.0', 'the running version')
    } finally {
      await page.close()
    }
  }, { needs: ['plugin:updater|check'] })

  // Release notes are the update server's text: a long changelog with a link longer than the
  // prompt is wide scrolls inside the prompt, whose title and buttons stay in the window.
  test('settings: long release notes keep the update prompt, its title and its buttons inside the window', async () => {
    const { s, run } = await setUpApp()
    const notes = [...Array.from({ length: 60 }, (_, i) => `- Fixed issue ${i + 1} on the lesson page`), 'Full changelog: https://example.org/varnook/compare/v1.3.0...v9.9.9-with-every-change-listed'].join('\n')
    const longNotes = async (page) => {
      await page.routeWebSocket(/\/__ipc$/, (socket) => {
        const app = socket.connectToServer()
        const checks = new Set()
        socket.onMessage((message) => {
          const frame = JSON.parse(message)
          if (frame.t === 'call' && frame.cmd === 'plugin:updater|check') checks.add(frame.id)
          app.send(message)
        })
        app.onMessage((message) => {
          const frame = JSON.parse(message)
          if (frame.t === 'res' && checks.has(frame.id) && frame.v) socket.send(JSON.stringify({ ...frame, v: { ...frame.v, body: notes } }))
          else socket.send(message)
        })
      })
    }
    const page = await s.open(run.app, { prepare: longNotes })
    try {
      for (const [width, height] of [
        [1280, 800],
        [640, 400],
      ]) {
        await page.setViewportSize({ width, height })
        const prompt = page.getByRole('status').filter({ hasText: `Update available — Varnook ${UPDATE_VERSION}` })
        await prompt.getByText('Fixed issue 60').waitFor({ state: 'attached', timeout: 20000 })
        const faults = await prompt.evaluate((box) => {
          const found = []
          const inWindow = (el) => {
            const r = el.getBoundingClientRect()
            return r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth
          }
          if (!inWindow(box)) found.push('the prompt runs out of the window')
          for (const el of box.querySelectorAll('strong, button')) if (!inWindow(el)) found.push(`"${el.textContent.trim()}" is out of the window`)
          const notesBox = box.querySelector('.notes')
          if (notesBox.scrollWidth > notesBox.clientWidth) found.push(`the notes scroll sideways by ${notesBox.scrollWidth - notesBox.clientWidth} px`)
          if (document.documentElement.scrollWidth > window.innerWidth) found.push('the page scrolls sideways')
          return found
        })
        await screenshot(page, `update-prompt-long-notes-${width}x${height}.png`)
        assertEqual(faults, [], `the prompt at ${width}x${height}`)
      }
    } finally {
      await page.close()
    }
  }, { needs: ['plugin:updater|check'] })

  // The update is taken as installed (no build can sign one for this key); the restart is the
  // app's own. A tab in a browser cannot follow the app to its new address, so it must say that
  // the app restarted and where the address is, not that it stopped; so must the run's other tabs.
  test('settings: Relaunch now in a browser restarts the app at a new address, and its tabs say so', async () => {
    const { s, run } = await setUpApp()
    const installed = async (page) => {
      await page.routeWebSocket(/\/__ipc$/, (socket) => {
        const app = socket.connectToServer()
        socket.onMessage((message) => {
          const frame = JSON.parse(message)
          if (frame.t === 'call' && frame.cmd === 'plugin:updater|download_and_install') socket.send(JSON.stringify({ t: 'res', id: frame.id, ok: true, v: null }))
          else app.send(message)
        })
      })
    }
    const page = await s.open(run.app, { prepare: installed })
    const otherTab = await s.open(run.app)
    const logged = s.consoleLines.length
    try {
      const prompt = page.getByRole('status').filter({ hasText: `Update available — Varnook ${UPDATE_VERSION}` })
      await prompt.waitFor({ timeout: 20000 })
      await prompt.getByRole('button', { name: 'Install now' }).click()
      await page.getByText('Update ready — relaunch to apply').waitFor()
      await page.getByRole('button', { name: 'Relaunch now' }).click()
      const address = await run.app.nextAddress()
      assert(new URL(address).origin !== run.app.origin, `the new start serves at a new address, got ${address}`)
      assertEqual((await fetch(new URL(address).origin, { method: 'HEAD' })).status, 200, 'the new address answering')
      await page.getByRole('heading', { name: 'Varnook has restarted' }).waitFor({ timeout: 10000 })
      const shown = await page.getByTestId('session-ended').textContent()
      assert(shown.includes('open the new address it printed') && !shown.includes('stopped'), `what the tab says, got ${shown}`)
      assertEqual(await page.title(), 'Varnook has restarted', 'the tab title')
      await otherTab.getByRole('heading', { name: 'Varnook has restarted' }).waitFor({ timeout: 10000 })
      await assertAccessible(page, 'the page after a relaunch')
      await screenshot(page, 'relaunched.png')
      const failures = s.consoleLines.slice(logged).filter((line) => line.includes('relaunch failed'))
      assertEqual(failures, [], 'relaunch failures logged')
    } finally {
      await page.close()
      await otherTab.close()
      // The process the suite knows has moved to another address: the next flow starts it afresh.
      await restart()
    }
  }, { needs: ['plugin:updater|check'] })
}
