// End-to-end flows of the Anki export dialog opened from a lesson (an .apkg written and revealed,
// the card preview following the selected row inside its sandboxed frame, an unreachable
// AnkiConnect shown in the banner, words sent to the AnkiConnect stand-in with the toast of the
// counts), the Anki deck import dialog against that stand-in, the guided tours and the Japanese
// support banner.
import { existsSync, readFileSync, rmSync, statSync } from 'node:fs'
import path from 'node:path'
import { createHash } from 'node:crypto'
import { appDataDir } from './support/app.mjs'
import { assert, assertEqual } from './support/harness.mjs'
import { writeWav } from './support/fixtures.mjs'
import { startFakeAnkiConnect } from './support/standins.mjs'

const lessonId = (address) => createHash('sha256').update(address).digest('hex')
const VIDEO_URL = 'https://www.youtube.com/watch?v=e2eVideo001'
const CANT_REACH = "Can't reach AnkiConnect. Make sure Anki is open and the AnkiConnect add-on is installed."

// The import dialog reaches Anki only at AnkiConnect's own port; the stand-in takes it.
const ANKICONNECT_PORT = 8765

export function registerExportTests({ test, withPage, screenshot, assertAccessible, ipc, env, eventually, nav, buildDir }) {
  const music = env.XDG_MUSIC_DIR
  const address = path.join(music, 'e2e-anki-lesson.wav')
  const id = lessonId(address)
  const title = 'E2E Anki Lesson'
  const lines = [
    ['El gato duerme.', 'The cat sleeps.'],
    ['La casa es grande.', 'The house is big.'],
    ['Sin traducción.', null],
  ]
  // A gloss with markup that would run a handler if it ever reached the page itself.
  const hostile = JSON.stringify([{ dict: 'E2E-Dict', senses: [{ glosses: ['<img src="x" onerror="top.__hostile = 1">house'] }] }])
  let seeded = false

  async function seed() {
    if (seeded) return
    writeWav(address)
    await ipc().call('confirm_native_language', { lang: 'en' })
    await ipc().call('save_lesson_metadata', { lesson: { id, url: address, title, sourceLang: 'es', targetLang: 'en', mediaType: 'audio' } })
    await ipc().call('save_segments', {
      videoId: id,
      segments: lines.map(([original, translation], idx) => ({ idx, start: idx * 2, end: idx * 2 + 1.5, speechStart: idx * 2, original, translation, words: null })),
    })
    const example = (segmentIdx) => ({ sentence: lines[segmentIdx][0], sentenceTranslation: lines[segmentIdx][1], sourceKind: 'lesson', sourceId: id, chapterIdx: null, segmentIdx })
    const word = (w, status, example, definition = null) =>
      ipc().call('upsert_vocab_word', { word: w, sourceLang: 'es', targetLang: 'en', status, definition, phonetic: null, lessonId: id, example })
    await word('gato', 1, example(0))
    await word('casa', 2, example(1), hostile)
    await word('grande', 1, null)
    const now = Date.now()
    await ipc().call('save_transcription_history', {
      entry: { id: 'history-anki', videoId: id, title, thumbnail: null, videoDuration: 6, source: address, whisperModel: 'large-v3-turbo', targetLang: 'en', status: 'done', error: null, durationSecs: 1, addedAt: now - 1000, startedAt: now - 900, completedAt: now },
    })
    seeded = true
  }

  async function openExport(page) {
    await nav(page, 'Queue').click()
    // A click while the page fades in can miss the card the page is about to lay out.
    await page.locator('.page-enter-active, .page-leave-active').first().waitFor({ state: 'detached' })
    // A card opens its lesson once the page knows the lesson exists; a click before that is lost.
    await page.getByRole('link').and(page.getByTestId('queue-card')).filter({ hasText: title }).first().click()
    await page.getByRole('button', { name: 'Export vocabulary to Anki' }).click()
    const dialog = page.getByRole('dialog', { name: 'Export vocabulary to Anki' })
    await dialog.waitFor()
    await dialog.getByText('gato', { exact: true }).waitFor()
    return dialog
  }

  async function choose(dialog, testId, label) {
    await dialog.getByTestId(testId).getByRole('button').click()
    await dialog.page().getByRole('option', { name: label, exact: true }).click()
  }

  const previewWord = async (dialog) => (await dialog.getByTestId('preview-word').textContent()).trim()
  const needs = ['upsert_vocab_word', 'get_vocab_export_candidates', 'preview_vocab_card', 'save_lesson_metadata', 'save_segments', 'save_transcription_history']

  test('export: the preview follows the selected row inside a sandboxed frame, and the .apkg is written and revealed', async () => {
    await seed()
    // In the window: the package goes where the save dialog says.
    await withPage({ boot: true }, async (page) => {
      const dialog = await openExport(page)
      assertEqual((await dialog.getByTestId('export-count').textContent()).trim(), '2', 'words with a sentence')
      assertEqual((await dialog.getByTestId('export-hidden').textContent()).trim(), '1 hidden (no sentence)', 'hidden words')
      const frame = dialog.getByTestId('card-frame')
      await frame.waitFor()
      const first = await previewWord(dialog)
      const other = first === 'gato' ? 'casa' : 'gato'
      await dialog.locator('label.word-row').filter({ hasText: other }).click()
      await eventually(async () => (await previewWord(dialog)) === other, `the preview to follow the row of ${other}`)
      assertEqual(await dialog.getByTestId('export-primary').textContent(), 'Export 1 card', 'the clicked row is unselected')
      await dialog.locator('label.word-row').filter({ hasText: other }).click()

      // The hostile gloss goes into the card as markup, but the frame runs nothing and the page sees nothing.
      await dialog.locator('label.word-row').filter({ hasText: 'casa' }).click()
      await eventually(async () => (await frame.getAttribute('title')) === 'Card preview for casa', 'the preview of casa')
      assertEqual(await frame.getAttribute('sandbox'), '', 'the frame has every restriction')
      assert((await frame.getAttribute('srcdoc')).includes('class="preview-divider"'), 'the card is fed through srcdoc')
      assertEqual(await page.evaluate(() => window.__hostile ?? null), null, 'what the gloss handler did in the page')
      await dialog.locator('label.word-row').filter({ hasText: 'casa' }).click()
      await screenshot(page, 'export-dialog.png')
      await assertAccessible(page, 'the export dialog')

      const out = path.join(music, 'e2e-deck.apkg')
      await ipc().call('test_dialog_push', { answer: out })
      await dialog.getByTestId('export-primary').click()
      await dialog.waitFor({ state: 'detached', timeout: 30000 })
      assert(existsSync(out) && statSync(out).size > 0, `the package at ${out}`)
      await eventually(async () => JSON.stringify(await ipc().call('test_opener_log')).includes('e2e-deck.apkg'), 'the package to be revealed')
    })
  }, { needs: [...needs, 'export_vocab_apkg', 'test_dialog_push', 'test_opener_log'] })

  test('export: Escape on an open drop-down closes the list, not the dialog', async () => {
    await seed()
    await withPage({}, async (page) => {
      const dialog = await openExport(page)
      await dialog.getByTestId('export-note-type').getByRole('button').click()
      const list = page.getByRole('listbox')
      await list.waitFor()
      await page.keyboard.press('Escape')
      await list.waitFor({ state: 'detached' })
      await page.waitForTimeout(200)
      assert(await dialog.isVisible(), 'the export dialog stays open when Escape closes its drop-down')
      await page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
    })
  }, { needs })

  // In a plain browser there is no save dialog: the app writes the package to a file of its
  // own, and the browser downloads it from there.
  test('export: in a plain browser the .apkg is saved as a download', async () => {
    await seed()
    await withPage({}, async (page) => {
      const dialog = await openExport(page)
      const [download] = await Promise.all([page.waitForEvent('download', { timeout: 30000 }), dialog.getByTestId('export-primary').click()])
      await dialog.waitFor({ state: 'detached', timeout: 30000 })
      assert(/^[a-z0-9-]+\.apkg$/.test(download.suggestedFilename()), `the package's name, got ${download.suggestedFilename()}`)
      const saved = path.join(music, 'downloaded.apkg')
      await download.saveAs(saved)
      const bytes = readFileSync(saved)
      assert(bytes.length > 0 && bytes.subarray(0, 2).toString() === 'PK', 'the download is the package, a ZIP archive')
    })
  }, { needs: [...needs, 'export_vocab_apkg'] })

  test('export: phrases of the lesson, and an unreachable AnkiConnect shown in the banner', async () => {
    await seed()
    await withPage({}, async (page) => {
      const dialog = await openExport(page)
      await choose(dialog, 'export-note-type', 'Phrases')
      await dialog.getByText('1 hidden (no translation)').waitFor()
      assertEqual((await dialog.getByTestId('export-count').textContent()).trim(), '2', 'translated segments')
      await eventually(async () => (await previewWord(dialog).catch(() => '')) === 'El gato duerme.', 'the phrase preview')
      await choose(dialog, 'export-destination', 'Send to Anki (AnkiConnect)')
      // A port where nothing listens: the deck list falls back to "Default" and the export fails.
      await dialog.getByLabel('AnkiConnect host').fill('http://127.0.0.1:9')
      await dialog.getByTestId('export-primary').click()
      const banner = dialog.getByTestId('export-error')
      await banner.waitFor({ timeout: 30000 })
      const text = (await banner.textContent()).trim()
      if (await ipc().has('export_phrases_anki_connect')) assertEqual(text, CANT_REACH, 'banner')
      else assert(text.length > 0, `a banner with the native failure, got "${text}"`)
      assertEqual((await dialog.getByTestId('export-deck').locator('.value').textContent()).trim(), 'Default', 'deck without a reachable Anki')
      assert(await dialog.isVisible(), 'the dialog stays open after a failed export')
      await screenshot(page, 'export-anki-unreachable.png')
      await assertAccessible(page, 'the export dialog with its error')
      await dialog.getByRole('button', { name: 'Cancel', exact: true }).click()
      await dialog.waitFor({ state: 'detached' })
    })
  }, { needs: [...needs, 'preview_phrase_card', 'get_segments'] })

  // One AnkiConnect stand-in for the run, with a deck to send to and a deck to import from.
  let anki = null
  async function ankiStandIn() {
    if (anki) return anki
    anki = await startFakeAnkiConnect(buildDir, ANKICONNECT_PORT)
    process.on('exit', () => anki.kill())
    await anki.call('createDeck', { deck: 'E2E Vocab' })
    await anki.call('createModel', {
      modelName: 'E2E Basic',
      inOrderFields: ['Front', 'Back'],
      cardTemplates: [{ Name: 'Card 1', Front: '{{Front}}', Back: '{{Back}}' }],
    })
    await anki.call('createDeck', { deck: 'E2E Import' })
    const note = (front, back) => ({ deckName: 'E2E Import', modelName: 'E2E Basic', fields: { Front: front, Back: back }, tags: [] })
    const added = await anki.call('addNotes', {
      notes: [note('perro', 'dog'), note('gato', 'cat'), note('casa', 'house'), note('<b>libro</b>', '<img src="x" onerror="top.__hostile = 2">book')],
    })
    assert(added.every((id) => typeof id === 'number'), `the import deck's notes, got ${JSON.stringify(added)}`)
    return anki
  }
  const notesIn = async (deck) => (await anki.state()).notes.filter((n) => n.deck === deck)
  const toastWith = (page, text) => page.locator('[data-sonner-toast]').filter({ hasText: text })

  test('export: words sent through AnkiConnect reach the deck, with the counts in the toast; a second send updates them', async () => {
    await seed()
    const stand = await ankiStandIn()
    await withPage({}, async (page) => {
      for (const [round, counts] of [[1, '(2 added)'], [2, '(2 updated)']]) {
        const dialog = await openExport(page)
        await choose(dialog, 'export-destination', 'Send to Anki (AnkiConnect)')
        await dialog.getByLabel('AnkiConnect host').fill(stand.base)
        // The deck list comes from the stand-in once the host has settled.
        await choose(dialog, 'export-deck', 'E2E Vocab')
        assertEqual(await dialog.getByTestId('export-primary').textContent(), 'Send 2 cards', `round ${round}: the primary button`)
        await dialog.getByTestId('export-primary').click()
        await dialog.waitFor({ state: 'detached', timeout: 30000 })
        const toast = toastWith(page, `Sent to Anki deck “E2E Vocab” ${counts}`)
        await toast.waitFor()
        if (round === 1) await screenshot(page, 'export-anki-sent.png')
        await toast.waitFor({ state: 'detached', timeout: 15000 })
      }
    })
    // A word without a sentence stays out of sentence-first cards.
    const sent = (await notesIn('E2E Vocab')).map((n) => n.fields.Word).sort()
    assertEqual(sent, ['casa', 'gato'], 'the words of the deck after two sends')
  }, { needs: [...needs, 'export_vocab_anki_connect', 'list_anki_connect_decks'] })

  test('import: an Anki deck comes into the vocabulary with its counts; its cells are plain text', async () => {
    await seed()
    await ankiStandIn()
    await withPage({}, async (page) => {
      await nav(page, 'Vocabulary').click()
      await page.getByRole('button', { name: 'Import from Anki' }).click()
      const dialog = page.getByRole('dialog', { name: 'Import from Anki' })
      await dialog.waitFor()
      // Decks by name with "Default" last: the import deck comes first and is previewed.
      await dialog.getByTestId('import-deck').getByRole('button').click()
      assertEqual((await page.getByRole('option').allTextContents()).map((t) => t.trim()), ['E2E Import', 'E2E Vocab', 'Default'], 'deck order')
      await page.getByRole('option', { name: 'E2E Import', exact: true }).click()
      const samples = dialog.getByTestId('import-samples')
      await samples.waitFor()
      assertEqual((await samples.locator('th').allTextContents()).map((t) => t.trim()), ['Front', 'Back'], 'sample columns')
      // Cells come as plain text: no element of a card's markup reaches the page.
      assertEqual((await samples.locator('tbody td:first-child').allTextContents()).map((t) => t.trim()), ['perro', 'gato', 'casa', 'libro'], 'the word column')
      assertEqual(await samples.locator('tbody img, tbody b').count(), 0, 'elements from the cards in the table')
      if (!(await dialog.getByTestId('import-language').textContent()).includes('Spanish')) await choose(dialog, 'import-language', '🇪🇸 Spanish')
      await screenshot(page, 'anki-import-deck.png')
      await assertAccessible(page, 'the Anki import dialog')
      await dialog.getByRole('button', { name: 'Import as Known' }).click()
      const done = dialog.getByTestId('import-done')
      await done.waitFor({ timeout: 30000 })
      assertEqual((await done.locator('p').nth(1).textContent()).replace(/\s+/g, ' ').trim(), 'Imported 4 unique lemmas from 4 cards.', 'summary')
      assertEqual((await done.locator('li').allTextContents()).map((t) => t.trim()).sort(), ['1 already Known', '1 upgraded from Learning'], 'report lines')
      await screenshot(page, 'anki-import-done.png')
      assertEqual(await page.evaluate(() => window.__hostile ?? null), null, 'what the cell handler did in the page')
      await dialog.getByRole('button', { name: 'Done' }).click()
      await dialog.waitFor({ state: 'detached' })
    })
    const filter = { sourceLang: 'es', targetLang: 'en', scope: { kind: 'allSources' }, statuses: [] }
    const status = Object.fromEntries((await ipc().call('get_vocab_export_candidates', { filter })).map((c) => [c.word, c.status]))
    assertEqual(['perro', 'gato', 'casa', 'libro', 'grande'].map((w) => status[w]), [2, 2, 2, 2, 1], 'statuses after the import')
  }, { needs: ['ankiconnect_ping', 'ankiconnect_preview_deck', 'import_vocab_from_ankiconnect'] })

  // Tours are off in this suite's profile: this test turns them on, and leaves them skipped.
  async function setPrefs(values) {
    const rid = await ipc().call('plugin:store|load', { path: 'prefs.json', options: {} })
    for (const [key, value] of Object.entries(values)) await ipc().call('plugin:store|set', { rid, key, value })
    await ipc().call('plugin:store|save', { rid })
  }

  test('tours: each shows once, one at a time; "Skip tour" stops them all', async () => {
    await setPrefs({ 'tour.skippedAll': false, 'home.tips.setup': false, 'home.tips.create': false })
    await withPage({}, async (page) => {
      // A bobbing tooltip never holds still for a click: the learner's "reduce motion" stops it.
      await page.emulateMedia({ reducedMotion: 'reduce' })
      const tip = page.getByTestId('coach-mark')
      await tip.filter({ hasText: 'Pick your models and languages' }).waitFor()
      await screenshot(page, 'tour-home.png')
      await assertAccessible(page, 'a tour over the home page')
      await tip.getByRole('button', { name: 'Got it' }).click()
      await tip.waitFor({ state: 'detached' })
      await page.getByLabel('Video address').fill(VIDEO_URL)
      await page.getByTestId('preview-card').waitFor({ timeout: 15000 })
      await tip.filter({ hasText: 'Create your lesson' }).waitFor()
      assertEqual(await tip.count(), 1, 'tours on screen at once')
      await tip.getByRole('button', { name: 'Skip tour' }).click()
      await tip.waitFor({ state: 'detached' })
    })
    const rid = await ipc().call('plugin:store|load', { path: 'prefs.json', options: {} })
    const prefs = Object.fromEntries(await ipc().call('plugin:store|entries', { rid }))
    assertEqual([prefs['home.tips.setup'], prefs['home.tips.create'], prefs['tour.skippedAll']], [true, true, true], 'tour keys')
    // A tour never completed stays away once every tour was skipped.
    await setPrefs({ 'home.tips.setup': false })
    await withPage({}, async (page) => {
      await page.getByLabel('Video address').waitFor()
      await page.waitForTimeout(1000)
      assertEqual(await page.getByTestId('coach-mark').count(), 0, 'tours shown after "Skip tour"')
    })
  }, { needs: ['plugin:store|load', 'get_video_info'] })

  test('banner: choosing Japanese without its support offers the download, closing returns to Auto Detect', async () => {
    // The Japanese lesson flow leaves the tests' UniDic in the shared profile; a build without a
    // JMdict source needs nothing else, so support would count as installed.
    rmSync(path.join(appDataDir(env), 'dictionaries', 'unidic-cwj-3.1.1'), { recursive: true, force: true })
    await withPage({}, async (page) => {
      await page.getByTestId('select-source').getByRole('button').click()
      await page.getByRole('option', { name: /Japanese$/ }).click()
      const dialog = page.getByRole('dialog', { name: 'Japanese support required' })
      await dialog.waitFor()
      const banner = dialog.getByTestId('jp-banner')
      await banner.getByText('Japanese reading support not installed.').waitFor()
      await banner.getByRole('button', { name: 'Install Japanese support' }).waitFor()
      // What the install will do, as this app would do it: no UniDic archive beside this copy of
      // the binary, so a download of the pinned archive; pitch accent credited to the JMdict data.
      const hint = (await banner.getByTestId('jp-hint').textContent()).trim()
      assert(hint.startsWith('One-time download of the UniDic archive (about 447 MB), for word boundaries'), `the install hint, got ${hint}`)
      const credit = (await banner.locator('.credit').textContent()).replace(/\s+/g, ' ')
      assert(credit.includes('pitch accent comes with that JMdict database') && credit.includes('Word segmentation: UniDic'), `the credit, got ${credit}`)
      await screenshot(page, 'japanese-banner.png')
      await assertAccessible(page, 'the Japanese support dialog')
      await dialog.getByRole('button', { name: 'Close' }).click()
      await dialog.waitFor({ state: 'detached' })
      const source = await page.getByTestId('select-source').textContent()
      assert(source.includes('Auto Detect'), `source language after closing, got ${source}`)
    })
  }, { needs: ['check_unidic_installed', 'check_jmdict_installed', 'get_unidic_offer'] })
}
