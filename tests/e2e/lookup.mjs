// End-to-end flows of word lookup across the reader's pages: the one-click dictionary offer in a
// book, the offer asked for the pair actually looked up (not the pair of the page read before),
// Japanese support installed from a lesson's banner reaching the open lesson, and the book's
// lookup popover in a small window. Books and lessons are seeded through the ordinary commands;
// the Japanese install runs offline from an archive of the tests' compiled UniDic beside a copy
// of the binary, as `make run` places the real one.
import { createHash } from 'node:crypto'
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { binaryInFolder } from './support/app.mjs'
import { assert, assertEqual } from './support/harness.mjs'
import { epubFile, starDictZip, writeStarDict, writeWav, zip } from './support/fixtures.mjs'

const lessonId = (address) => createHash('sha256').update(address).digest('hex')

const FRENCH_TEXT = [
  'Le meunier porte le pain au village chaque matin avant le lever du soleil.',
  'Les enfants jouent près de la rivière pendant que le boulanger compte les pains.',
  'Le soir, la famille mange le pain chaud et raconte des histoires anciennes.',
]

// A one-chapter French book whose paragraphs fill a page of a small window.
function writeFrenchBook(file) {
  const paragraphs = Array.from({ length: 6 }, (_, i) => `<p>${FRENCH_TEXT[i % 3]} ${FRENCH_TEXT[(i + 1) % 3]}</p>`).join('')
  const chapter = `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml" lang="fr"><head><title>Le pain</title></head><body><h1>Le pain</h1>${paragraphs}</body></html>`
  writeFileSync(file, epubFile({ id: 'e2e-lookup-pain', title: 'E2E Le Pain', language: 'fr', chapters: [['c1.xhtml', chapter]] }))
  return file
}

export function registerLookupTests({ test, withPage, screenshot, ipc, env, eventually, nav, buildDir, restartApp }) {
  const music = env.XDG_MUSIC_DIR
  const build = path.resolve(buildDir)
  const miniUnidic = path.join(build, 'tests/unit/japanese/unidic-mini')
  const unidicDir = path.join(env.XDG_DATA_HOME, 'com.tollenvaart.varnook', 'dictionaries', 'unidic-cwj-3.1.1')
  let book = null

  async function frenchBook() {
    if (!book) book = await ipc().call('import_epub', { path: writeFrenchBook(path.join(music, 'e2e-lookup-pain.epub')) })
    return book
  }

  async function openBook(page, title) {
    await nav(page, 'Library').click()
    await page.getByTestId('library-card').filter({ hasText: title }).first().getByRole('button').first().click()
    await page.locator('[data-testid=book-panel]:not([data-loading]) [data-testid=book-pager] .wl-token').first().waitFor()
  }

  const bookWord = (page, word) => page.locator('[data-testid=book-pager] .wl-token').filter({ hasText: new RegExp(`^${word}$`) }).first()

  // Every test here leaves the profile as the suite's other flows expect it: online lookup on,
  // no dictionary of its own.
  async function restoreLookup() {
    await ipc().call('save_online_lookup', { enabled: true })
    for (const d of await ipc().call('list_installed_dicts')) if (d.source_lang === 'fr' && d.target_lang === 'en') await ipc().call('delete_dictionary', { filename: d.filename })
  }

  test('lookup: a book offers the one-click dictionary install for its pair, under the word', async () => {
    await ipc().call('confirm_native_language', { lang: 'en' })
    await ipc().call('save_online_lookup', { enabled: false })
    await frenchBook()
    try {
      await withPage({}, async (page) => {
        await openBook(page, 'E2E Le Pain')
        await bookWord(page, 'pain').click()
        const popover = page.getByRole('dialog', { name: 'Word lookup' })
        await popover.getByText('No offline dictionary for this pair.').waitFor()
        assertEqual((await popover.locator('.result').textContent()).trim(), 'pain', 'the word heads the popover')
        await popover.getByRole('button', { name: /^Install French → English · [\d.]+ (KB|MB)$/ }).waitFor()
        await popover.getByRole('button', { name: 'More dictionaries →' }).waitFor()
        await screenshot(page, 'lookup-book-offer.png')
      })
    } finally {
      await restoreLookup()
    }
  }, { needs: ['import_epub', 'save_online_lookup', 'check_dict_installed'] })

  test('lookup: after a German lesson without a dictionary, a French book with one offers none', async () => {
    await ipc().call('confirm_native_language', { lang: 'en' })
    await ipc().call('save_online_lookup', { enabled: false })
    await frenchBook()
    const folder = mkdtempSync(path.join(env.HOME, 'lookup-dicts-'))
    const ifoPath = writeStarDict(folder, 'e2e-lookup-fr-en', 'French - English', [
      ['pain', 'bread'],
      ['village', 'village'],
    ])
    await ipc().call('import_stardict_dictionary', { ifoPath, sourceLang: 'fr', targetLang: 'en' })
    const audio = path.join(music, 'e2e-lookup-de.wav')
    writeWav(audio, 2)
    const id = lessonId(audio)
    await ipc().call('save_lesson_metadata', { lesson: { id, url: audio, title: 'E2E Deutsche Stunde', sourceLang: 'de', targetLang: null, mediaType: 'audio' } })
    const words = ['Das', ' Brot', ' ist', ' warm.'].map((word, i) => ({ word, start: i * 0.4, end: i * 0.4 + 0.4 }))
    await ipc().call('save_segments', { videoId: id, segments: [{ idx: 0, start: 0, end: 1.6, speechStart: 0, original: 'Das Brot ist warm.', translation: null, words }] })
    try {
      await withPage({}, async (page) => {
        await nav(page, 'Library').click()
        await page.getByTestId('library-card').filter({ hasText: 'E2E Deutsche Stunde' }).first().getByRole('button').first().click()
        await page.getByRole('complementary', { name: /^Lesson tools/ }).waitFor()
        // Word lookup starts off in every lesson (the line is plain text); W turns it on.
        await page.locator('#seg-0').getByText('Das Brot ist warm.').waitFor()
        await page.keyboard.press('w')
        await page.locator('#seg-0 .wl-token:not(.inert)').filter({ hasText: /^Brot$/ }).first().click()
        await page.getByTestId('dict-panel').getByText('No offline dictionary for this pair.').waitFor()
        await page.keyboard.press('Escape')

        await openBook(page, 'E2E Le Pain')
        await bookWord(page, 'pain').click()
        const popover = page.getByRole('dialog', { name: 'Word lookup' })
        await popover.getByText('bread').waitFor()
        // An answer kept from the lesson's pair would show its offer along with the entries.
        assertEqual(await popover.locator('footer').count(), 0, `install offers in a pair with a dictionary (the popover shows "${(await popover.textContent()).replace(/\s+/g, ' ')}")`)
        assertEqual(await popover.getByRole('button', { name: /^Install/ }).count(), 0, 'install buttons in a pair with a dictionary')
        await screenshot(page, 'lookup-book-own-pair.png')
      })
    } finally {
      await restoreLookup()
    }
  }, { needs: ['import_epub', 'import_stardict_dictionary', 'delete_dictionary', 'save_online_lookup', 'check_dict_installed', 'save_lesson_metadata', 'save_segments'] })

  // The install's archive: the compiled test UniDic under the folder name the pinned release
  // uses, beside a copy of the binary; its digest stands in for the pinned one (test hooks).
  function appWithUnidicArchive() {
    const dir = mkdtempSync(path.join(env.HOME, 'unidic-app-'))
    const copy = binaryInFolder(path.join(build, 'varnook'), dir)
    mkdirSync(path.join(dir, 'resources', 'unidic'), { recursive: true })
    const archive = path.join(dir, 'resources', 'unidic', 'unidic-cwj-3.1.1.zip')
    const files = readdirSync(miniUnidic).filter((f) => !f.startsWith('.'))
    writeFileSync(archive, zip([...files.map((f) => [`unidic-cwj-3.1.1/${f}`, readFileSync(path.join(miniUnidic, f))])]))
    return { copy, digest: createHash('sha256').update(readFileSync(archive)).digest('hex') }
  }

  test('lookup: Japanese support installed from a lesson banner cuts the open lesson into words with readings', async () => {
    rmSync(unidicDir, { recursive: true, force: true })
    const { copy, digest } = appWithUnidicArchive()
    env.TAVESH_TEST_UNIDIC_SHA256 = digest
    await restartApp(copy)
    try {
      await ipc().call('confirm_native_language', { lang: 'en' })
      const audio = path.join(music, 'e2e-lookup-ja.wav')
      writeWav(audio, 3)
      const id = lessonId(audio)
      const sentence = '私は猫が好きです。'
      await ipc().call('save_lesson_metadata', { lesson: { id, url: audio, title: 'E2E 日本語の授業', sourceLang: 'ja', targetLang: null, mediaType: 'audio' } })
      // One timed word for the whole line, as the recogniser gives a sentence without spaces.
      await ipc().call('save_segments', { videoId: id, segments: [{ idx: 0, start: 0.2, end: 2.4, speechStart: 0.2, original: sentence, translation: null, words: [{ word: sentence, start: 0.2, end: 2.4 }] }] })
      await withPage({}, async (page) => {
        await nav(page, 'Library').click()
        await page.getByTestId('library-card').filter({ hasText: 'E2E 日本語の授業' }).first().getByRole('button').first().click()
        const banner = page.getByTestId('jp-banner')
        await banner.getByRole('button', { name: 'Install Japanese support' }).waitFor()
        const line = page.locator('#seg-0')
        const tokens = line.locator('.wl-token')
        assertEqual(await tokens.count(), 1, 'tokens of the line before the install')
        await banner.getByRole('button', { name: 'Install Japanese support' }).click()
        await banner.waitFor({ state: 'detached', timeout: 30000 })
        await eventually(async () => (await tokens.count()) > 1, 'the line to be cut into words once Japanese support is installed').catch(async (e) => {
          throw new Error(`${e.message}: ${await tokens.count()} token(s)`)
        })
        assertEqual(await line.locator('rt').allTextContents(), ['わたくし', 'ねこ', 'す'], 'readings over the words with kanji')
        // The lesson's word count is the words', not the line's.
        const counted = page.getByTestId('coverage').locator('b').first()
        await eventually(async () => Number(await counted.textContent()) > 1, 'the coverage line to count the words').catch(async (e) => {
          throw new Error(`${e.message}: ${await counted.textContent()}`)
        })
        // A click looks up the word clicked, not the line.
        await page.keyboard.press('w')
        await line.locator('.wl-token:not(.inert)').filter({ hasText: /^猫/ }).first().click()
        await eventually(async () => (await line.locator('.wl-token.pinned').count()) === 1, 'the clicked word alone to be selected')
        assert((await line.locator('.wl-token.pinned').textContent()).trim().startsWith('猫'), 'the selected word')
        await screenshot(page, 'lookup-japanese-installed.png')
      })
    } finally {
      delete env.TAVESH_TEST_UNIDIC_SHA256
      await restartApp()
    }
  }, { needs: ['download_unidic', 'check_unidic_installed', 'batch_tokenize_japanese', 'save_lesson_metadata', 'save_segments', { name: 'the compiled test UniDic', probe: () => existsSync(path.join(miniUnidic, 'sys.dic')) }] })

  // In a small window neither side of a word in the middle of a line has room for the popover.
  // Lines, translations and definitions are outside text: a link longer than the page is wide
  // breaks inside its box rather than running under the tools or out of the window.
  test('lookup: a lesson line, its translation and a definition holding a long link stay within their boxes', async () => {
    await ipc().call('save_online_lookup', { enabled: false })
    const link = `https://example.org/wiki/${'Donaudampfschifffahrtsgesellschaft'.repeat(4)}`
    const folder = mkdtempSync(path.join(env.HOME, 'lookup-long-'))
    const ifoPath = writeStarDict(folder, 'e2e-long-fr-en', 'French - English', [['maison', `house; see ${link}`]])
    await ipc().call('import_stardict_dictionary', { ifoPath, sourceLang: 'fr', targetLang: 'en' })
    const audio = path.join(music, 'e2e-long-link.wav')
    writeWav(audio, 2)
    const id = lessonId(audio)
    await ipc().call('save_lesson_metadata', { lesson: { id, url: audio, title: 'E2E Le Lien', sourceLang: 'fr', targetLang: 'en', mediaType: 'audio' } })
    const original = `La maison ${link} ici.`
    const words = original.split(/(?=\s)/).map((word, i) => ({ word, start: i * 0.4, end: i * 0.4 + 0.4 }))
    await ipc().call('save_segments', { videoId: id, segments: [{ idx: 0, start: 0, end: 1.6, speechStart: 0, original, translation: `The house ${link} here.`, words }] })
    try {
      await withPage({}, async (page) => {
        await nav(page, 'Library').click()
        await page.getByTestId('library-card').filter({ hasText: 'E2E Le Lien' }).first().getByRole('button').first().click()
        await page.locator('#seg-0').getByText(/^La/).first().waitFor()
        await page.keyboard.press('w')
        await page.locator('#seg-0 .wl-token:not(.inert)').filter({ hasText: /^maison$/ }).first().click()
        await page.getByTestId('dict-panel').getByText(/^house; see/).waitFor()
        // Every text box of the line, the translation and the definition ends inside its column.
        const past = await page.evaluate(() => {
          const found = []
          const within = (el, column) => {
            const box = column.getBoundingClientRect()
            for (const node of el.querySelectorAll('*')) {
              const r = node.getBoundingClientRect()
              if (r.width && (r.right > box.right + 0.5 || r.left < box.left - 0.5)) found.push(`"${node.textContent.trim().slice(0, 30)}" runs ${Math.round(r.right - box.right)} px past ${column.className}`)
            }
          }
          within(document.querySelector('#seg-0'), document.querySelector('.lesson-main'))
          within(document.querySelector('[data-testid=dict-panel]'), document.querySelector('[data-testid=dict-panel]'))
          if (document.documentElement.scrollWidth > window.innerWidth) found.push('the page scrolls sideways')
          return [...new Set(found)].slice(0, 6)
        })
        await screenshot(page, 'lookup-long-link.png')
        assertEqual(past, [], 'text past its box')
      })
    } finally {
      await restoreLookup()
    }
  }, { needs: ['import_stardict_dictionary', 'delete_dictionary', 'save_online_lookup', 'save_lesson_metadata', 'save_segments'] })

  test('lookup: at 800x600 the lookup popover leaves the word and its line in view', async () => {
    await ipc().call('confirm_native_language', { lang: 'en' })
    await frenchBook()
    await withPage({}, async (page) => {
      await page.setViewportSize({ width: 800, height: 600 })
      await openBook(page, 'E2E Le Pain')
      // The words whose popover fits beside them on neither side, nearest the window's middle.
      const picked = await page.locator('[data-testid=book-pager]').evaluate((pager) => {
        const box = pager.getBoundingClientRect()
        const width = Math.min(420, window.innerWidth - 24)
        const candidates = [...pager.querySelectorAll('.wl-token')]
          .map((t, i) => ({ i, r: t.getBoundingClientRect() }))
          .filter(({ r }) => r.width > 0 && r.left >= box.left && r.right <= box.right && r.top >= box.top && r.bottom <= box.bottom)
          .filter(({ r }) => window.innerWidth - 12 - (r.right + 8) < width && r.left - 8 - 12 < width)
        candidates.sort((a, b) => Math.abs(a.r.top - window.innerHeight / 2) - Math.abs(b.r.top - window.innerHeight / 2))
        return candidates.length ? candidates[0].i : -1
      })
      assert(picked >= 0, 'a word with no room for the popover on either side')
      const word = page.locator('[data-testid=book-pager] .wl-token').nth(picked)
      const text = (await word.textContent()).trim()
      await word.click()
      const popover = page.getByRole('dialog', { name: 'Word lookup' })
      await popover.getByRole('button', { name: /^Learning/ }).waitFor()
      const faults = await word.evaluate((el, box) => {
        const pop = document.querySelector(box).getBoundingClientRect()
        const r = el.getBoundingClientRect()
        const overlaps = (a) => a.left < pop.right && a.right > pop.left && a.top < pop.bottom && a.bottom > pop.top
        const out = []
        if (pop.left < 0 || pop.top < 0 || pop.right > window.innerWidth || pop.bottom > window.innerHeight) out.push('the popover leaves the window')
        if (overlaps(r)) out.push('the popover covers the word')
        // The word's line: the words of its column whose middle lies within the word's height.
        const column = el.closest('[data-block-idx]')?.getBoundingClientRect()
        for (const t of el.closest('[data-testid=book-pager]').querySelectorAll('.wl-token')) {
          const q = t.getBoundingClientRect()
          const middle = (q.top + q.bottom) / 2
          if (t === el || q.width === 0 || middle < r.top || middle > r.bottom) continue
          if (column && (q.left < column.left - 1 || q.right > column.right + 1)) continue
          if (overlaps(q)) out.push(`the popover covers "${t.textContent.trim()}" of the word's line`)
        }
        const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2)
        if (!hit || !el.contains(hit)) out.push('the word is not the topmost element at its middle')
        return out
      }, '.book-reveal.word')
      await screenshot(page, 'lookup-book-800x600.png')
      assertEqual(faults, [], `"${text}" looked up at 800x600`)
    })
  }, { needs: ['import_epub'] })

  // The popover's height is bounded by the room under the word: a definition that fits that room
  // shows whole, with no scroll bar, and only a longer one scrolls. The window is made just tall
  // enough for the short definition, so a pixel counted wrongly (a border, blank space under the
  // last entry) would show as a scroll bar.
  test('lookup: the book popover scrolls only a definition taller than the room under the word', async () => {
    await ipc().call('save_online_lookup', { enabled: false })
    await frenchBook()
    const folder = mkdtempSync(path.join(env.HOME, 'lookup-room-'))
    const long = Array.from({ length: 60 }, (_, i) => `a worker who grinds grain, sense ${i + 1}`).join('\n')
    const ifoPath = writeStarDict(folder, 'e2e-room-fr-en', 'French - English', [['pain', 'bread; a loaf of bread\nthe food baked from dough\na livelihood (figurative)'], ['meunier', long]])
    await ipc().call('import_stardict_dictionary', { ifoPath, sourceLang: 'fr', targetLang: 'en' })
    const popover = '.book-reveal.word'
    // What the reader sees of the popover: the room the content needs (its text and controls, the
    // body's padding, the border), and how far the body scrolls.
    const measure = (page) =>
      page.locator(popover).evaluate((box) => {
        const body = box.querySelector('.reveal-body')
        // The lowest thing drawn: text, or a box with a border or a background.
        let lowest = body.getBoundingClientRect().top
        const range = document.createRange()
        const walker = document.createTreeWalker(body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT)
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          if (node.nodeType === Node.TEXT_NODE) {
            if (!node.data.trim()) continue
            range.selectNodeContents(node)
            lowest = Math.max(lowest, range.getBoundingClientRect().bottom)
            continue
          }
          const style = getComputedStyle(node)
          const drawn = parseFloat(style.borderBottomWidth) > 0 || style.backgroundColor !== 'rgba(0, 0, 0, 0)' || node.childElementCount === 0
          const r = node.getBoundingClientRect()
          if (drawn && r.height > 0) lowest = Math.max(lowest, r.bottom)
        }
        const needs = lowest - body.getBoundingClientRect().top + parseFloat(getComputedStyle(body).paddingBottom) + box.offsetHeight - box.clientHeight
        const r = box.getBoundingClientRect()
        return { needs, top: r.top, bottom: r.bottom, down: box.dataset.vertical === 'down', overflow: body.scrollHeight - body.clientHeight, windowHeight: window.innerHeight }
      })
    async function lookUp(page, word, shown) {
      await page.keyboard.press('Escape')
      await bookWord(page, word).click()
      await page.locator(popover).getByText(shown).first().waitFor()
      await page.waitForFunction((sel) => document.querySelector(sel)?.style.visibility !== 'hidden', popover)
      return measure(page)
    }
    try {
      await withPage({}, async (page) => {
        await page.setViewportSize({ width: 1280, height: 800 })
        await openBook(page, 'E2E Le Pain')
        let seen = await lookUp(page, 'pain', 'a loaf of bread')
        // The room runs from the word's top to 12 px above the window's bottom.
        for (let i = 0; i < 3; i++) {
          const height = Math.ceil(seen.top + 12 + seen.needs) + 1
          if (height === seen.windowHeight) break
          await page.setViewportSize({ width: 1280, height })
          await page.locator('[data-testid=book-panel]:not([data-loading]) [data-testid=book-pager] .wl-token').first().waitFor()
          seen = await lookUp(page, 'pain', 'a loaf of bread')
        }
        const faults = []
        if (!seen.down) faults.push('the popover does not run down from the word')
        if (seen.overflow > 0) faults.push(`a definition needing ${seen.needs.toFixed(1)} px scrolls by ${seen.overflow} px in a window ${seen.windowHeight} px high`)
        const long = await lookUp(page, 'meunier', 'sense 1')
        if (long.overflow <= 0) faults.push('the long definition does not scroll')
        if (long.bottom > long.windowHeight || long.top < 0) faults.push(`the long definition's popover runs from ${long.top} to ${long.bottom}, past the window`)
        const lastBottom = await page.locator(`${popover} .reveal-body`).evaluate((body) => {
          body.scrollTo(0, body.scrollHeight)
          const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT)
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            const at = node.data.indexOf('sense 60')
            if (at < 0) continue
            const range = document.createRange()
            range.setStart(node, at)
            range.setEnd(node, at + 'sense 60'.length)
            return range.getBoundingClientRect().bottom
          }
          return null
        })
        if (lastBottom === null || lastBottom > long.bottom) faults.push('the end of the long definition cannot be scrolled into view')
        await screenshot(page, 'lookup-book-room.png')
        assertEqual(faults, [], 'the popover in the room under the word')
      })
    } finally {
      await restoreLookup()
    }
  }, { needs: ['import_epub', 'import_stardict_dictionary', 'delete_dictionary', 'save_online_lookup'] })

  // Where a narrow window's panel would open over the transcript, a word on the right of a line
  // would be under it: the panel stands beside the text instead, and the word stays in view.
  test('lookup: at 800x600 the lookup panel of a media lesson leaves the word and its line in view', async () => {
    await ipc().call('confirm_native_language', { lang: 'en' })
    await ipc().call('save_online_lookup', { enabled: false })
    const audio = path.join(music, 'e2e-lookup-narrow.wav')
    writeWav(audio, 6)
    const id = lessonId(audio)
    await ipc().call('save_lesson_metadata', { lesson: { id, url: audio, title: 'E2E Leçon étroite', sourceLang: 'fr', targetLang: null, mediaType: 'audio' } })
    const segments = FRENCH_TEXT.map((original, idx) => {
      const words = original.split(' ').map((w, i) => ({ word: (i ? ' ' : '') + w, start: idx * 2 + i * 0.1, end: idx * 2 + i * 0.1 + 0.1 }))
      return { idx, start: idx * 2, end: idx * 2 + 1.9, speechStart: idx * 2, original, translation: null, words }
    })
    await ipc().call('save_segments', { videoId: id, segments })
    try {
      await withPage({}, async (page) => {
        await page.setViewportSize({ width: 800, height: 600 })
        await nav(page, 'Library').click()
        await page.getByTestId('library-card').filter({ hasText: 'E2E Leçon étroite' }).first().getByRole('button').first().click()
        await page.getByRole('complementary', { name: /^Lesson tools/ }).waitFor()
        await page.locator('#seg-0').getByText(FRENCH_TEXT[0]).waitFor()
        await page.keyboard.press('w')
        // The word of the first line that lies furthest right: where the open panel would stand.
        const picked = await page.locator('#seg-0').evaluate((line) => {
          const tokens = [...line.querySelectorAll('.wl-token:not(.inert)')].map((t, i) => ({ i, r: t.getBoundingClientRect() })).filter(({ r }) => r.width > 0)
          tokens.sort((a, b) => b.r.right - a.r.right)
          return { i: tokens[0].i, right: tokens[0].r.right }
        })
        assert(picked.right > 500, `a word on the right of the line, got one ending at x = ${picked.right}`)
        const word = page.locator('#seg-0 .wl-token:not(.inert)').nth(picked.i)
        const text = (await word.textContent()).trim()
        await word.click()
        await page.getByTestId('dict-panel').getByRole('button', { name: /^Learning/ }).waitFor()
        await page.waitForTimeout(300)
        const faults = await page.evaluate(() => {
          const el = document.querySelector('.wl-token.pinned')
          if (!el) return ['no word is selected']
          const pop = document.querySelector('[data-testid=dict-panel]').closest('.side-panel').getBoundingClientRect()
          const r = el.getBoundingClientRect()
          const overlaps = (a) => a.left < pop.right && a.right > pop.left && a.top < pop.bottom && a.bottom > pop.top
          const out = []
          if (r.bottom <= 0 || r.top >= window.innerHeight) out.push('the word is out of view')
          if (overlaps(r)) out.push('the panel covers the word')
          for (const t of el.closest('[id^=seg-]').querySelectorAll('.wl-token')) {
            const q = t.getBoundingClientRect()
            const middle = (q.top + q.bottom) / 2
            if (t === el || q.width === 0 || middle < r.top || middle > r.bottom) continue
            if (overlaps(q)) out.push(`the panel covers "${t.textContent.trim()}" of the word's line`)
          }
          const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2)
          if (!hit || !el.contains(hit)) out.push('the word is not the topmost element at its middle')
          return out
        })
        await screenshot(page, 'lookup-lesson-800x600.png')
        assertEqual(faults, [], `"${text}" looked up at 800x600`)
      })
    } finally {
      await ipc().call('delete_lesson', { id })
      await restoreLookup()
    }
  }, { needs: ['save_lesson_metadata', 'save_segments', 'save_online_lookup', 'delete_lesson'] })

  // An online translator that never answers, and a release server whose catalogue gives the
  // French → English dictionary a digest its archive does not have.
  async function startWaitStandins() {
    const archive = starDictZip('wikdict-fr-en', 'French - English', [['village', 'village']])
    const held = []
    const server = http.createServer((req, res) => {
      const p = new URL(req.url, 'http://x').pathname
      if (p.startsWith('/gt/')) return held.push(res)
      if (p === '/rel/data/dict-catalog/v1.json') {
        res.writeHead(200, { 'content-type': 'application/json' })
        const url = `http://127.0.0.1:${server.address().port}/rel/wikdict-fr-en.zip`
        return res.end(JSON.stringify([{ source: 'fr', target: 'en', license: 'CC-BY-SA 3.0', sizeBytes: archive.length, bookName: 'FR → EN (WikDict)', format: 'stardict-zip', url, sha256: 'ab'.repeat(32), source_attribution: 'WikDict', quality: 50 }]))
      }
      if (p === '/rel/wikdict-fr-en.zip') {
        res.writeHead(200, { 'content-type': 'application/zip', 'content-length': String(archive.length) })
        return res.end(archive)
      }
      res.writeHead(404)
      res.end()
    })
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
    const base = `http://127.0.0.1:${server.address().port}`
    return {
      env: { TAVESH_GT_API_URL: `${base}/gt`, TAVESH_RELEASE_BASE_URL: `${base}/rel` },
      close: () =>
        new Promise((resolve) => {
          for (const res of held) res.destroy()
          server.closeAllConnections()
          server.close(resolve)
        }),
    }
  }

  // Runs `fn` against an app that reaches the stand-ins above, then restores the suite's app.
  async function withWaitStandins(fn) {
    const standins = await startWaitStandins()
    Object.assign(env, standins.env)
    await restartApp()
    try {
      await ipc().call('confirm_native_language', { lang: 'en' })
      await frenchBook()
      await fn()
    } finally {
      for (const key of Object.keys(standins.env)) delete env[key]
      await standins.close()
      // The stand-in's catalogue, kept for the next start, is no other flow's.
      rmSync(path.join(env.XDG_DATA_HOME, 'com.tollenvaart.varnook', 'dictionaries', '.dict-catalog-cache.json'), { force: true })
      await restartApp()
      await restoreLookup()
    }
  }

  test('lookup: while only the online translator is still asked, the popover says the dictionaries have no entry', async () => {
    await withWaitStandins(async () => {
      await ipc().call('save_online_lookup', { enabled: true })
      const folder = mkdtempSync(path.join(env.HOME, 'lookup-wait-'))
      const ifoPath = writeStarDict(folder, 'e2e-wait-fr-en', 'French - English', [['village', 'village']])
      await ipc().call('import_stardict_dictionary', { ifoPath, sourceLang: 'fr', targetLang: 'en' })
      await withPage({}, async (page) => {
        await openBook(page, 'E2E Le Pain')
        await bookWord(page, 'pain').click()
        const popover = page.getByRole('dialog', { name: 'Word lookup' })
        const wait = popover.getByTestId('lookup-online-wait')
        await wait.waitFor({ timeout: 5000 })
        assertEqual((await wait.textContent()).replace(/\s+/g, ' ').trim(), 'pain No entry in your dictionaries. Still asking the online translator…', 'the wait')
        await screenshot(page, 'lookup-online-wait.png')
      })
    })
  }, { needs: ['import_epub', 'import_stardict_dictionary', 'online_lookup_word'] })

  test('lookup: a one-click install whose download is damaged says so in words, within the popover', async () => {
    await withWaitStandins(async () => {
      await ipc().call('save_online_lookup', { enabled: false })
      await withPage({}, async (page) => {
        await openBook(page, 'E2E Le Pain')
        await bookWord(page, 'pain').click()
        const popover = page.getByRole('dialog', { name: 'Word lookup' })
        await popover.getByRole('button', { name: /^Install French → English/ }).click()
        const alert = popover.getByRole('alert')
        await alert.waitFor({ timeout: 15000 })
        const shown = await popover.evaluate((el) => {
          const pop = el.getBoundingClientRect()
          const a = el.querySelector('[role=alert]')
          const r = a.getBoundingClientRect()
          return { text: a.textContent.trim(), inside: r.left >= pop.left - 1 && r.right <= pop.right + 1 && a.scrollWidth <= a.clientWidth + 1, digests: /[0-9a-f]{64}/.test(el.textContent) }
        })
        await screenshot(page, 'lookup-damaged-download.png')
        assertEqual(shown, { text: 'The download arrived damaged and was deleted. Try again.', inside: true, digests: false }, 'the failed install')
      })
    })
  }, { needs: ['import_epub', 'download_catalog_file', 'fetch_dict_catalog'] })
}
