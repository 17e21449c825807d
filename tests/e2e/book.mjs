// End-to-end flows of the library, the vocabulary page and the book reader. Lessons, words and
// books are seeded through the ordinary commands, so the pages see the native change events; the
// book is an EPUB made by pandoc from Markdown with headings, a quotation, a picture and a
// Japanese chapter, dropped on the home page as a learner would.
import { execFileSync } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { createHash } from 'node:crypto'
import zlib from 'node:zlib'
import { assert, assertEqual } from './support/harness.mjs'
import { startChatStandIn } from './support/chat_standin.mjs'
import { focusedText, longestLine, tabTo, wordsOutOfView } from './lesson.mjs'
import { epubFile } from './support/fixtures.mjs'

const lessonId = (address) => createHash('sha256').update(address).digest('hex')

// A 24×16 PNG of one colour, enough for a card thumbnail or a picture in a book.
export function png(rgb) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    return c >>> 0
  })
  const crc = (buf) => {
    let c = 0xffffffff
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8)
    return (c ^ 0xffffffff) >>> 0
  }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4)
    len.writeUInt32BE(data.length)
    const body = Buffer.concat([Buffer.from(type), data])
    const sum = Buffer.alloc(4)
    sum.writeUInt32BE(crc(body))
    return Buffer.concat([len, body, sum])
  }
  const [w, h] = [24, 16]
  const header = Buffer.alloc(13)
  header.writeUInt32BE(w, 0)
  header.writeUInt32BE(h, 4)
  header.set([8, 2, 0, 0, 0], 8)
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: w }, () => rgb).flat())])
  const pixels = zlib.deflateSync(Buffer.concat(Array.from({ length: h }, () => row)))
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))])
}

const FILLER = 'The river ran past the old mill while the baker counted loaves and the children chased geese along the muddy bank.'
const long = (n, extra = '') => Array.from({ length: n }, (_, i) => `${FILLER} Line ${i + 1} of the story.${i === n - 2 ? ` ${extra}` : ''}`).join(' ')

// Three chapters long enough for several pages each; "lighthouse" appears once, deep in chapter 2.
export function writePandocBook(dir, title) {
  mkdirSync(dir, { recursive: true })
  writeFileSync(path.join(dir, 'mill.png'), png([40, 120, 200]))
  const markdown = [
    `# The Mill`,
    long(6),
    '> "Bread first," said the baker, "and then the river."',
    '![](mill.png)',
    long(30),
    'A paragraph with literal \\<b\\>bold\\</b\\> text that must stay text.',
    `# The Harbour`,
    long(12),
    long(24, 'Far away a lighthouse blinked twice.'),
    `# 日本の章`,
    '猫が川のそばで寝ています。子供たちは橋の上で遊んでいます。',
  ].join('\n\n')
  writeFileSync(path.join(dir, 'book.md'), markdown)
  const file = path.join(dir, 'pandoc-book.epub')
  execFileSync('pandoc', ['book.md', '-o', file, '--metadata', `title=${title}`, '--metadata', 'lang=en', '--metadata', 'author=E2E Author'], { cwd: dir })
  return file
}

// A short French book (fr-FR) written by hand: a quotation of two paragraphs and a figure whose
// picture has alt text and a caption, as EPUB 3 files give them.
export function writePictureBook(file) {
  const page = (body) =>
    `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml" lang="fr-FR"><head><title>t</title></head><body>${body}</body></html>`
  const chapter = page(
    [
      '<h1>Le moulin</h1>',
      '<p>Le meunier porte le pain au village. Les enfants jouent près de la rivière.</p>',
      '<blockquote><p>Du pain d’abord, dit le boulanger.</p><p>Et puis la rivière.</p></blockquote>',
      '<figure><img src="images/moulin.png" alt="Un moulin au bord de la rivière"/><figcaption>Le moulin au <em>matin</em></figcaption></figure>',
      '<p>Le boulanger compte les pains.</p>',
    ].join(''),
  )
  writeFileSync(
    file,
    epubFile({ id: 'e2e-moulin', title: 'Le Moulin', creator: 'Anne Auteur', language: 'fr-FR', chapters: [['c1.xhtml', chapter]], images: [['images/moulin.png', png([90, 140, 60])]] }),
  )
  return file
}

export function registerBookTests({ test, withPage, screenshot, ipc, env, eventually, nav, restartApp }) {
  const music = env.XDG_MUSIC_DIR
  let epubFile = null
  const madeEpub = () => epubFile ?? (epubFile = writePandocBook(path.join(music, 'pandoc-book'), 'E2E Pandoc Book'))

  async function seedLesson(address, title, sourceLang, thumbnail = null) {
    const id = lessonId(address)
    await ipc().call('save_lesson_metadata', { lesson: { id, url: address, title, sourceLang, targetLang: 'de', mediaType: 'video', thumbnail } })
    await ipc().call('save_segments', { videoId: id, segments: [{ idx: 0, start: 0, end: 1, original: `${title} line.`, translation: null }] })
    return id
  }

  const cards = (page) => page.getByTestId('library-card')
  async function choose(page, testId, label) {
    await page.getByTestId(testId).getByRole('button').click()
    await page.getByRole('option', { name: label, exact: true }).click()
  }

  test('library: cards with pictures, filters that outlive a restart without the search, delete with confirm', async () => {
    const thumb = `data:image/png;base64,${png([200, 80, 40]).toString('base64')}`
    await seedLesson('https://www.youtube.com/watch?v=libGerman01', 'E2E Deutsch Stunde', 'de', thumb)
    await seedLesson(path.join(music, 'e2e-library-en.mp3'), 'E2E English Talk', 'en')
    await withPage({}, async (page) => {
      await nav(page, 'Library').click()
      await cards(page).filter({ hasText: 'E2E Deutsch Stunde' }).waitFor()
      const picture = cards(page).filter({ hasText: 'E2E Deutsch Stunde' }).locator('img')
      await eventually(async () => (await picture.evaluate((img) => img.naturalWidth)) === 24, 'the thumbnail to load')
      // The listing names a file for a data-address picture; the card loads it by its asset address.
      assert(new URL(await picture.evaluate((img) => img.src)).pathname.startsWith('/asset/'), 'the thumbnail comes through /asset')
      // The grid draws only the rows in view, so the total is what the app holds, not the cards drawn.
      const total = (await ipc().call('get_lessons')).length + (await ipc().call('get_books')).length
      await choose(page, 'library-lang', '🇩🇪 German')
      await page.getByLabel('Search lessons').fill('zzz-no-such')
      await page.getByText('No lessons in German match "zzz-no-such"').waitFor()
      await page.getByLabel('Search lessons').fill('stunde')
      assertEqual((await page.getByTestId('library-count').textContent()).trim(), `1 of ${total} lessons`, 'count with a language and a search')
      await screenshot(page, 'library-filtered.png')
    })
    await restartApp()
    await withPage({}, async (page) => {
      await nav(page, 'Library').click()
      await page.getByTestId('library-count').waitFor()
      assertEqual(await page.getByLabel('Search lessons').inputValue(), '', 'the search starts empty')
      assertEqual((await page.getByTestId('library-lang').textContent()).trim().replace(/\s*▾$/, ''), '🇩🇪 German', 'the language filter is kept')
      const card = cards(page).filter({ hasText: 'E2E Deutsch Stunde' })
      await card.getByRole('button', { name: 'Delete lesson' }).click()
      const dialog = page.getByRole('dialog', { name: 'Delete video?' })
      await dialog.waitFor()
      await page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
      await card.getByRole('button', { name: 'Delete lesson' }).click()
      await dialog.waitFor()
      assert((await dialog.textContent()).includes('“E2E Deutsch Stunde” will be removed.'), 'the dialog names the lesson')
      await page.keyboard.press('Enter')
      await card.waitFor({ state: 'detached' })
      // The only German lesson is gone: the learner's language stays chosen and the list says so.
      await page.getByText('No lessons in German').waitFor()
      // Its delete button went with it: the keyboard stays on the page, in the search field.
      assertEqual(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Search lessons', 'the focus after the delete')
      assertEqual((await page.getByTestId('library-lang').textContent()).trim().replace(/\s*▾$/, ''), '🇩🇪 German', 'the language filter is kept')
      await page.getByTestId('library-no-results').getByRole('button', { name: 'Clear filters' }).click()
      await cards(page).filter({ hasText: 'E2E English Talk' }).waitFor()
      await screenshot(page, 'library.png')
    })
  }, { needs: ['save_lesson_metadata', 'get_lessons', 'delete_lesson', 'get_books', 'plugin:store|load'] })

  test('vocabulary: counts follow a status change, "%" matches itself, Delete all needs the word typed', async () => {
    const words = [
      ['cat', 1],
      ['category', 1],
      ['dog', 2],
      ['bird', 3],
      ['100%', 1],
    ]
    for (const [word, status] of words) {
      await ipc().call('upsert_vocab_word', { word, sourceLang: 'en', targetLang: 'de', status, definition: JSON.stringify([{ lemma: word, ipa: null, pos: 'noun', senses: [{ glosses: [`gloss of ${word}`] }] }]), phonetic: null, lessonId: null, example: null })
    }
    await withPage({}, async (page) => {
      await nav(page, 'Vocabulary').click()
      const counts = page.getByTestId('vocab-counts')
      const countText = async () => (await counts.locator('span').allTextContents()).map((t) => t.trim()).join(' ')
      await counts.waitFor()
      await eventually(async () => (await countText()) === '4 words in study 3 learning 1 known 1 ignored', 'the first counts').catch(async (e) => {
        throw new Error(`${e.message}; shown: ${await countText()}`)
      })
      await page.getByTestId('vocab-row').filter({ hasText: /^cat$/ }).click()
      await page.getByTestId('vocab-detail').getByText('gloss of cat').waitFor()
      await page.getByTestId('vocab-detail').getByRole('button', { name: 'Known', exact: true }).click()
      await eventually(async () => (await countText()) === '4 words in study 2 learning 2 known 1 ignored', 'the counts after Known')
      await screenshot(page, 'vocabulary.png')

      // "100%" is listed before the search too: wait for the search's answer, not for the row.
      await page.getByLabel('Search vocabulary').fill('%')
      await eventually(async () => (await page.getByTestId('vocab-row').count()) === 1, 'one row matching "%"')
      assertEqual(await page.getByTestId('vocab-row').allTextContents().then((rows) => rows.some((r) => r.includes('100%'))), true, 'the row matching "%"')
      await page.getByRole('button', { name: 'Delete all' }).click()
      const bulk = page.getByRole('dialog', { name: 'Delete every word matching your filters?' })
      await bulk.waitFor()
      await eventually(async () => (await bulk.getByTestId('bulk-count').textContent()) === '1 word', 'the bulk count')
      const confirm = bulk.getByRole('button', { name: 'Delete all' })
      assert(await confirm.isDisabled(), 'Delete all waits for the word')
      const word = await bulk.locator('code').textContent()
      await bulk.getByLabel(`Type ${word} to confirm bulk delete`).fill(word.toUpperCase() + 'x')
      assert(await confirm.isDisabled(), 'a wrong word keeps Delete all disabled')
      await bulk.getByLabel(`Type ${word} to confirm bulk delete`).fill(word)
      await confirm.click()
      await page.getByText('Deleted 1 word.').waitFor()
      await eventually(async () => (await countText()) === '3 words in study 1 learning 2 known 1 ignored', 'the counts after the bulk delete')
      assertEqual(await page.getByLabel('Search vocabulary').inputValue(), '', 'the search is cleared')
      await page.getByTestId('vocab-row').filter({ hasText: /^category$/ }).waitFor()
    })
  }, { needs: ['upsert_vocab_word', 'get_vocab_page', 'count_vocab_filtered', 'delete_vocab_filtered'] })

  // In the window at its own size, and at 200 % (640x400 CSS px), a long word's detail beside the
  // list: its word, its buttons and its status are whole inside the detail as it first shows (no
  // scrolling, of the detail or of the page), which never scrolls sideways.
  test('vocabulary: at 800x600 and 640x400 a long word’s detail shows its word and buttons whole', async () => {
    const word = 'Straßenbahnhaltestelle'
    // A gloss that quotes a compound longer than the detail is wide: it wraps, not scrolls.
    const definition = JSON.stringify([{ lemma: word, ipa: null, pos: 'noun', senses: [{ glosses: ['tram stop (also Straßenbahnhaltestellenwartehäuschen, its shelter)'] }] }])
    await ipc().call('upsert_vocab_word', { word, sourceLang: 'de', targetLang: 'en', status: 1, definition, phonetic: null, lessonId: null, example: null })
    await withPage({}, async (page) => {
      await page.setViewportSize({ width: 800, height: 600 })
      await nav(page, 'Vocabulary').click()
      await page.getByTestId('vocab-row').filter({ hasText: word }).click()
      const detail = page.getByTestId('vocab-detail')
      await detail.getByRole('heading', { name: word }).waitFor()
      for (const [width, height] of [
        [800, 600],
        [640, 400],
      ]) {
        await page.setViewportSize({ width, height })
        const cut = await detail.evaluate((box) => {
          const view = box.getBoundingClientRect()
          const right = view.left + box.clientWidth
          const faults = box.scrollWidth > box.clientWidth ? [`the detail scrolls sideways by ${box.scrollWidth - box.clientWidth} px`] : []
          if (document.documentElement.scrollWidth > window.innerWidth) faults.push('the page scrolls sideways')
          if (document.documentElement.scrollHeight > window.innerHeight) faults.push('the page scrolls down')
          const bottom = view.top + box.clientHeight
          for (const el of box.querySelectorAll('h2, button')) {
            const r = el.getBoundingClientRect()
            const name = el.getAttribute('aria-label') ?? el.textContent.trim()
            if (r.left < view.left || r.right > right + 0.5) faults.push(`"${name}" cut at the side`)
            if (el.closest('header, [role=group]') && (r.top < view.top || r.bottom > bottom + 0.5)) faults.push(`"${name}" not in the detail's first ${box.clientHeight} px`)
          }
          const row = document.querySelector('[data-testid=vocab-row][aria-pressed=true]')?.getBoundingClientRect()
          const list = document.querySelector('[data-testid=vocab-list]').getBoundingClientRect()
          if (!row || row.top < list.top || row.bottom > list.bottom + 0.5) faults.push('the selected word is out of the list’s view')
          return faults
        })
        await screenshot(page, `vocabulary-${width}x${height}.png`)
        assertEqual(cut, [], `the detail at ${width}x${height}`)
      }
      await detail.getByRole('button', { name: 'Delete' }).click()
      await page.getByRole('dialog', { name: 'Delete word?' }).getByRole('button', { name: 'Delete' }).click()
      await detail.waitFor({ state: 'detached' })
      // The Delete button went with the word: the keyboard stays in the list (or, no word left, the search).
      const focused = await page.evaluate(() => document.activeElement?.dataset.testid ?? document.activeElement?.getAttribute('aria-label'))
      assert(['vocab-row', 'vocab-list', 'Search vocabulary'].includes(focused), `the focus after the delete is on ${focused}`)
    })
  }, { needs: ['upsert_vocab_word', 'get_vocab_page'] })

  // The pager's state as the page shows it: the page index from the scroll position, and the
  // first block on screen.
  const pagerState = (page) =>
    page.getByTestId('book-pager').evaluate((el) => {
      const step = parseFloat(getComputedStyle(el).width) + 80
      const box = el.getBoundingClientRect()
      const visible = [...el.querySelectorAll('[data-block-idx]')].find((b) => {
        const r = b.getClientRects()
        return [...r].some((x) => x.left >= box.left - 1 && x.left < box.right)
      })
      return { page: Math.round(el.scrollLeft / step), firstBlock: visible ? Number(visible.dataset.blockIdx) : null, columns: getComputedStyle(el).columnCount }
    })
  // Laid out, and at the panel's present size: after a window resize the pager keeps its old
  // size and page until the panel's resize observer lays it out again, a frame or more later.
  const settledPager = async (page) => {
    const panel = page.locator('[data-testid=book-panel]:not([data-loading])')
    await panel.waitFor()
    await eventually(
      () =>
        panel.evaluate((box) => {
          const cs = getComputedStyle(box)
          const width = box.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight)
          const height = box.clientHeight - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom)
          const pager = box.querySelector('[data-testid=book-pager]').style
          return Math.abs(parseFloat(pager.width) - width) < 1 && Math.abs(parseFloat(pager.height) - height) < 1
        }),
      'the pages laid out at the window size',
    )
  }
  const chapterTitle = async (page) => (await page.getByTestId('chapter-picker').textContent()).replace('▾', '').trim()

  test('book: a dropped EPUB reads as pages; keys, chapters, search flash, popovers, reopening and resizing', async () => {
    const epub = madeEpub()
    await ipc().call('confirm_native_language', { lang: 'de' })
    await withPage({}, async (page) => {
      await page.locator('[data-drop-ready=true]').waitFor()
      await ipc().call('test_emit', { event: 'window:drag-drop', payload: { paths: [epub], position: { x: 10, y: 10 } } })
      await page.getByTestId('book-lesson').waitFor({ timeout: 20000 })
      await settledPager(page)
      // pandoc puts a title page first: read from the first chapter of text.
      await page.getByTestId('chapter-picker').click()
      await page.getByRole('listbox', { name: 'Chapters' }).getByRole('option').filter({ hasText: 'The Mill' }).click()
      await eventually(async () => (await chapterTitle(page)) === 'The Mill', 'the first chapter of text')
      await settledPager(page)
      const first = await pagerState(page)
      assertEqual(first.columns, '2', 'columns per page')
      assertEqual(first.page, 0, 'the book opens on its first page')
      const literal = await page.locator('[data-block-idx]').filter({ hasText: 'literal' }).allTextContents()
      assertEqual(literal.map((t) => t.trim()), ['A paragraph with literal <b>bold</b> text that must stay text.'], 'markup in the book shows as text')
      await page.locator('figure.image img').first().evaluate((img) => img.decode())
      await screenshot(page, 'book-pages.png')

      await page.keyboard.press('ArrowRight')
      await eventually(async () => (await pagerState(page)).page === 1, 'ArrowRight to turn the page')
      await page.keyboard.press('Shift+Space')
      await eventually(async () => (await pagerState(page)).page === 0, 'Shift+Space to turn back')
      const opening = await chapterTitle(page)
      await page.keyboard.press(']')
      await eventually(async () => (await chapterTitle(page)) !== opening, '"]" to open the next chapter')
      const second = await chapterTitle(page)
      await settledPager(page)
      await page.keyboard.press('ArrowLeft')
      await eventually(async () => (await chapterTitle(page)) === opening, 'ArrowLeft on the first page to go back a chapter')
      await settledPager(page)
      const back = await pagerState(page)
      assert(back.page > 0, `the previous chapter opens on its last page, at ${back.page}`)
      await page.keyboard.press('[')
      await settledPager(page)
      assertEqual((await pagerState(page)).page, 0, '"[" opens a chapter at its start')

      await page.getByTestId('chapter-picker').click()
      const options = page.getByRole('listbox', { name: 'Chapters' }).getByRole('option')
      assert((await options.count()) >= 3, 'the picker lists the chapters')
      await options.filter({ hasText: '日本の章' }).click()
      await eventually(async () => (await chapterTitle(page)) === '日本の章', 'the picked chapter')

      await page.keyboard.press('Control+f')
      await page.getByLabel('Search query').fill('lighthouse')
      await page.getByTestId('book-search-status').filter({ hasText: '1 match' }).waitFor()
      await page.getByTestId('book-search-result').click()
      await eventually(async () => (await chapterTitle(page)) === second, 'the hit opens its chapter')
      const match = page.locator('.wl-token[data-search-match=true]')
      await match.first().waitFor()
      assertEqual((await match.first().textContent()).trim(), 'lighthouse', 'the flashed word')
      const hitBlock = page.locator('[data-search-hit=true]')
      assert((await hitBlock.count()) === 1, 'the hit block flashes')
      const onScreen = await match.first().evaluate((el) => {
        const pager = el.closest('[data-testid=book-pager]').getBoundingClientRect()
        const r = el.getBoundingClientRect()
        return r.left >= pager.left && r.right <= pager.right
      })
      assert(onScreen, 'the page with the hit word is shown')
      await screenshot(page, 'book-search-hit.png')

      await settledPager(page)
      const point = await page.getByTestId('book-pager').evaluate((el) => {
        const box = el.getBoundingClientRect()
        const token = [...el.querySelectorAll('.wl-token')].find((t) => {
          const r = t.getBoundingClientRect()
          return r.width > 0 && r.left >= box.left && r.right <= box.right
        })
        const r = token.getBoundingClientRect()
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 }
      })
      await page.mouse.click(point.x, point.y)
      const lookup = page.getByRole('dialog', { name: 'Word lookup' })
      await lookup.waitFor()
      await page.mouse.click(5, 5)
      await lookup.waitFor({ state: 'detached' })

      await page.getByTestId('chapter-picker').click()
      await page.getByRole('listbox', { name: 'Chapters' }).getByRole('option').filter({ hasText: 'The Mill' }).click()
      await settledPager(page)
      await page.keyboard.press('ArrowRight')
      await page.keyboard.press('ArrowRight')
      await eventually(async () => (await pagerState(page)).page === 2, 'two pages further on')
      const before = await pagerState(page)
      await page.setViewportSize({ width: 900, height: 700 })
      await eventually(async () => {
        const now = await pagerState(page)
        return now.firstBlock !== null && Math.abs(now.firstBlock - before.firstBlock) <= 1
      }, `the block ${before.firstBlock} to stay on screen after a resize`)
      await page.setViewportSize({ width: 1280, height: 800 })
      await settledPager(page)
      const reading = await pagerState(page)

      await nav(page, 'Library').click()
      await cards(page).filter({ hasText: 'E2E Pandoc Book' }).getByRole('button').first().click()
      await page.getByTestId('book-lesson').waitFor()
      await settledPager(page)
      assertEqual(await chapterTitle(page), 'The Mill', 'the book reopens in its last chapter')
      const reopened = await pagerState(page)
      assertEqual(reopened.page, reading.page, 'the book reopens on its last page')
    })
  }, { needs: ['import_epub', 'get_book_blocks_for_chapter', 'update_book_progress', 'search_book', 'test_emit'] })

  test('book: a chapter translated through the hosted service shows the translated display and its popover', async () => {
    const chat = await startChatStandIn()
    try {
      env.TAVESH_OPENROUTER_BASE_URL = chat.base
      await restartApp()
      await ipc().call('confirm_native_language', { lang: 'de' })
      await ipc().call('save_openrouter_key', { key: 'e2e-key' })
      await ipc().call('save_llm_provider', { provider: 'openrouter' })
      await ipc().call('import_epub', { path: madeEpub() })
      await withPage({}, async (page) => {
        await nav(page, 'Library').click()
        await cards(page).filter({ hasText: 'E2E Pandoc Book' }).first().getByRole('button').first().click()
        await page.getByTestId('book-lesson').waitFor()
        await page.getByTestId('chapter-picker').click()
        await page.getByRole('listbox', { name: 'Chapters' }).getByRole('option').filter({ hasText: 'The Mill' }).click()
        await settledPager(page)
        await page.getByRole('button', { name: 'Translate this chapter' }).click()
        const dialog = page.getByRole('dialog', { name: 'Quick Translate' })
        await dialog.waitFor()
        await dialog.getByRole('button', { name: 'Start translation' }).click()
        await page.getByText('Chapter translated.').waitFor({ timeout: 30000 })
        await settledPager(page)
        await page.getByTestId('book-display').getByRole('button', { name: /German/ }).click()
        await settledPager(page)
        const shown = await page.locator('.book-block.text').first().textContent()
        assert(shown.includes('[tr]'), `the translated display shows translations, got ${shown.slice(0, 80)}`)
        await page.locator('.book-reveal-toggle').first().click()
        const reveal = page.getByRole('dialog', { name: 'Alternate language' })
        await reveal.waitFor()
        assert(!(await reveal.textContent()).includes('[tr]'), 'the popover shows the original')
        await screenshot(page, 'book-translated.png')
        assert(await reveal.isVisible(), 'the popover stays open')
        await page.getByTestId('chapter-picker').click()
        assert((await page.getByRole('listbox', { name: 'Chapters' }).getByLabel('Translated').count()) === 1, 'the translated chapter is marked T')
      })
    } finally {
      chat.close()
    }
  }, { needs: ['translate_book_chapter', 'save_openrouter_key'] })

  // Opens a book made by writePandocBook from the library at its first chapter of text.
  async function openFirstChapterOfText(page, title) {
    await nav(page, 'Library').click()
    await cards(page).filter({ hasText: title }).first().getByRole('button').first().click()
    await page.getByTestId('book-lesson').waitFor()
    await page.getByTestId('chapter-picker').click()
    await page.getByRole('listbox', { name: 'Chapters' }).getByRole('option').filter({ hasText: 'The Mill' }).click()
    await eventually(async () => (await chapterTitle(page)) === 'The Mill', 'the first chapter of text')
    await settledPager(page)
  }

  // The window's own size and a large one: the words on the page are whole and uncovered, and a
  // line stays short enough to read. Then, without a mouse, a word is looked up and marked.
  test('book: at 800x600 and 1920x1080 the words on the page are in view; the keyboard looks one up and marks it', async () => {
    const epub = writePandocBook(path.join(music, 'pandoc-book-layout'), 'E2E Layout Book')
    await ipc().call('confirm_native_language', { lang: 'de' })
    await ipc().call('import_epub', { path: epub })
    await withPage({}, async (page) => {
      for (const [width, height] of [
        [1920, 1080],
        [800, 600],
      ]) {
        await page.setViewportSize({ width, height })
        await openFirstChapterOfText(page, 'E2E Layout Book')
        await page.locator('[data-testid=book-pager] .wl-token').first().waitFor()
        assertEqual(await wordsOutOfView(page, '[data-testid=book-pager]'), [], `${width}x${height}: words out of view`)
        const longest = await longestLine(page.locator('.book-block.text').first())
        assert(longest <= 80, `${width}x${height}: at most 80 characters a line, got ${longest}`)
        await screenshot(page, `book-${width}x${height}.png`)
      }

      await page.locator('body').focus()
      await tabTo(page, (el) => el.classList.contains('wl-token') && !!el.closest('[data-testid=book-pager]'), 'a word of the book')
      await page.keyboard.press('ArrowRight')
      const word = await focusedText(page)
      await page.keyboard.press('Enter')
      const reveal = page.getByRole('dialog', { name: 'Word lookup' })
      await reveal.getByRole('button', { name: /^Learning/ }).waitFor()
      await tabTo(page, (el) => /^Learning/.test(el.textContent.trim()), 'the Learning button')
      await page.keyboard.press('Enter')
      const marked = page.locator('[data-testid=book-pager] .wl-token[data-vocab-status="1"]').filter({ hasText: new RegExp(`^${word}$`, 'i') })
      await eventually(async () => (await marked.count()) > 0, `"${word}" to be marked learning`)
      await page.keyboard.press('Escape')
      await reveal.waitFor({ state: 'detached' })
      assertEqual(await focusedText(page), word, 'the focus is back on the word')
      assertEqual(await page.locator('[data-testid=book-pager] .wl-token:focus').getAttribute('data-vocab-status'), '1', 'the word is marked learning')
    })
  }, { needs: ['import_epub', 'confirm_native_language', 'upsert_vocab_word'] })

  const twoFrames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))

  // Two pages into a chapter, Tab into the text: the page and the percentage stay, the focus is on
  // the first word on screen, and Tab goes through this page's words and out to the footer.
  test('book: Tab into the text from a later page keeps the page and starts at its first word', async () => {
    const epub = writePandocBook(path.join(music, 'pandoc-book-tab'), 'E2E Tab Book')
    await ipc().call('confirm_native_language', { lang: 'de' })
    await ipc().call('import_epub', { path: epub })
    await withPage({}, async (page) => {
      await openFirstChapterOfText(page, 'E2E Tab Book')
      assertEqual(await page.getByRole('button', { name: 'Search in book' }).getAttribute('title'), 'Search in book (Ctrl+F)', 'the search key on Linux')
      await page.keyboard.press('ArrowRight')
      await page.keyboard.press('ArrowRight')
      await eventually(async () => (await pagerState(page)).page === 2, 'two pages further on')
      const percent = () => page.getByTestId('book-percent').textContent()
      const before = { ...(await pagerState(page)), percent: await percent() }
      const firstOnScreen = await page.getByTestId('book-pager').evaluate((el) => {
        const left = el.getBoundingClientRect().left
        const token = [...el.querySelectorAll('.wl-token')].find((t) => [...t.getClientRects()].some((r) => r.width > 0 && r.left >= left - 1 && r.left < left + el.clientWidth))
        token.dataset.e2eFirstOnScreen = 'true'
        return token.textContent.trim()
      })

      await page.locator('body').focus()
      await tabTo(page, (el) => !!el.closest('[data-testid=book-pager]'), 'the book pages')
      const focused = await page.evaluate(() => document.activeElement.dataset.e2eFirstOnScreen === 'true')
      assert(focused, `the focus on the first word on screen ("${firstOnScreen}"), got "${(await focusedText(page)).slice(0, 60)}"`)
      // The pager takes its page from where it is scrolled: two frames after the focus moved, a
      // scroll to the focused word would show in the position and the page read from it.
      await twoFrames(page)
      assertEqual({ ...(await pagerState(page)), percent: await percent() }, before, 'the page and percentage after Tab')

      const stops = []
      for (let i = 0; i < 60; i++) {
        await page.keyboard.press('Tab')
        const inPager = await page.evaluate(() => !!document.activeElement.closest('[data-testid=book-pager]'))
        if (!inPager) break
        stops.push(await page.evaluate(() => {
          const el = document.activeElement
          const pager = el.closest('[data-testid=book-pager]')
          const left = pager.getBoundingClientRect().left
          return [...el.getClientRects()].some((r) => r.left >= left - 1 && r.left < left + pager.clientWidth)
        }))
      }
      assert(stops.length < 60, 'Tab leaves the pager after the page on screen')
      assertEqual(stops.filter((shown) => !shown).length, 0, 'Tab stops off the page on screen')
      await twoFrames(page)
      assertEqual({ ...(await pagerState(page)), percent: await percent() }, before, 'the page and percentage after tabbing through it')
    })
  }, { needs: ['import_epub', 'get_book_blocks_for_chapter'] })

  // The French book: 22 distinct words ("d’abord" is one), "meunier" seeded as learning and
  // "pain" as known.
  let pictureBook = null
  async function openPictureBook(page) {
    if (!pictureBook) {
      mkdirSync(path.join(music, 'picture-book'), { recursive: true })
      const file = writePictureBook(path.join(music, 'picture-book', 'moulin.epub'))
      pictureBook = (await ipc().call('import_epub', { path: file })).id
      for (const [word, status] of [['meunier', 1], ['pain', 2]]) {
        await ipc().call('upsert_vocab_word', { word, sourceLang: 'fr', targetLang: 'de', status, definition: null, phonetic: null, lessonId: null, example: null })
      }
    }
    await nav(page, 'Library').click()
    await cards(page).filter({ hasText: 'Le Moulin' }).first().getByRole('button').first().click()
    await page.getByTestId('book-lesson').waitFor()
    await settledPager(page)
  }
  const token = (page, word) => page.locator('[data-testid=book-pager] .wl-token').filter({ hasText: new RegExp(`^${word}$`) }).first()
  const marker = (page, word) => token(page, word).getAttribute('data-vocab-status')
  const tint = (page, word) => token(page, word).evaluate((el) => getComputedStyle(el).backgroundColor)
  const coverage = async (page) => (await page.getByTestId('coverage').locator('span').allTextContents()).map((t) => t.trim()).join(', ')

  async function setPrefs(values) {
    const rid = await ipc().call('plugin:store|load', { path: 'prefs.json', options: {} })
    for (const [key, value] of Object.entries(values)) await ipc().call('plugin:store|set', { rid, key, value })
    await ipc().call('plugin:store|save', { rid })
  }

  test('book page: the tour, the lesson sidebar, coverage and K/L/I; quotes, pictures and the book’s language as the book gives them', async () => {
    await ipc().call('confirm_native_language', { lang: 'de' })
    // Tours are off in this suite's profile: the lesson tour is turned on for this page only.
    await setPrefs({ 'tour.skippedAll': false, 'lesson.hasSeenTips': false })
    try {
      await withPage({}, async (page) => {
        await page.emulateMedia({ reducedMotion: 'reduce' })
        await openPictureBook(page)
        const tip = page.getByTestId('coach-mark')
        for (const title of ['Reading controls', 'Vocabulary tracking', 'Export your work', 'Click any word to look it up']) {
          await tip.filter({ hasText: title }).waitFor()
          await tip.getByRole('button', { name: title.startsWith('Click') ? 'Got it' : 'Next' }).click()
        }
        await tip.waitFor({ state: 'detached' })
        const tools = page.getByRole('complementary', { name: 'Lesson tools' })
        assertEqual(await tools.getByRole('heading', { level: 3 }).allTextContents(), ['Reading', 'Vocabulary', 'Chapter translation', 'Output'], 'the book sidebar sections')
        assertEqual((await tools.getByTestId('book-display').getByRole('button').allTextContents()).map((t) => t.trim()), ['🇫🇷 French'], 'an untranslated chapter offers the original only')
        await eventually(async () => (await coverage(page)) === '22 words, 20 unknown, 1 learning, 1 known', 'the coverage summary').catch(async (e) => {
          throw new Error(`${e.message}; shown: ${await coverage(page).catch(() => 'none')}`)
        })
        assertEqual([await marker(page, 'meunier'), await marker(page, 'pain'), await marker(page, 'village')], ['1', null, '0'], 'the status markers')
        assertEqual([await tint(page, 'meunier'), await tint(page, 'village')], ['rgba(245, 158, 11, 0.22)', 'rgba(59, 130, 246, 0.18)'], 'learning and unknown colours')

        // What the book gives: quotations, the picture's words, and the book's language on its text.
        const quotes = page.locator('blockquote.book-block')
        assertEqual((await quotes.allTextContents()).map((t) => t.trim()), ['Du pain d’abord, dit le boulanger.', 'Et puis la rivière.'], 'the quoted paragraphs are quotations')
        const figure = page.locator('figure.book-block')
        assertEqual(await figure.locator('img').getAttribute('alt'), 'Un moulin au bord de la rivière', 'the alt text')
        assertEqual((await figure.locator('figcaption').textContent()).trim(), 'Le moulin au matin', 'the caption')
        const langs = await page.evaluate(() => ({
          title: document.querySelector('.book-title').closest('[lang]').lang,
          blocks: [...new Set([...document.querySelectorAll('[data-block-idx]')].map((el) => el.lang))],
        }))
        assertEqual(langs, { title: 'fr-FR', blocks: ['fr-FR'] }, 'the book’s language on its text')
        await screenshot(page, 'book-tools.png')

        // L, K, I on the selected word; the same key again untracks it.
        await token(page, 'village').click()
        await page.getByRole('dialog', { name: 'Word lookup' }).waitFor()
        // An ignored word leaves the coverage altogether, the count of words included.
        const stored = async () => (await ipc().call('get_vocab_for_lang_pair', { sourceLang: 'fr', targetLang: 'de' })).find((w) => w.word === 'village')?.status ?? 0
        const steps = [
          ['l', '1', 1, '22 words, 19 unknown, 2 learning, 1 known'],
          ['k', null, 2, '22 words, 19 unknown, 1 learning, 2 known'],
          ['i', null, 3, '21 words, 19 unknown, 1 learning, 1 known'],
          ['i', '0', 0, '22 words, 20 unknown, 1 learning, 1 known'],
        ]
        for (const [key, want, status, counts] of steps) {
          await page.keyboard.press(key)
          await eventually(async () => (await marker(page, 'village')) === want, `"${key}" to give the marker ${want}`)
          await eventually(async () => (await stored()) === status, `"${key}" to store the status ${status}`)
          await eventually(async () => (await coverage(page)) === counts, `the coverage after "${key}"`)
        }
        await page.keyboard.press('Escape')
        await page.getByRole('dialog', { name: 'Word lookup' }).waitFor({ state: 'detached' })

        await page.keyboard.press('w')
        await eventually(async () => (await page.locator('[data-testid=book-pager] [data-vocab-status]').count()) === 0, 'W to turn word lookup off')
        await page.keyboard.press('w')
        await eventually(async () => (await marker(page, 'meunier')) === '1', 'W to turn it back on')

        await tools.getByRole('button', { name: 'Collapse lesson tools' }).click()
        const rail = page.getByRole('complementary', { name: 'Lesson tools (collapsed)' })
        await rail.getByRole('button', { name: 'FR: read French only' }).waitFor()
        await rail.getByRole('button', { name: 'Expand lesson tools' }).click()
        await tools.getByRole('heading', { name: 'Reading' }).waitFor()
      })
      const rid = await ipc().call('plugin:store|load', { path: 'prefs.json', options: {} })
      assertEqual(Object.fromEntries(await ipc().call('plugin:store|entries', { rid }))['lesson.hasSeenTips'], true, 'the tour is seen')
    } finally {
      await setPrefs({ 'tour.skippedAll': true })
    }
  }, { needs: ['import_epub', 'get_books_vocab_coverage', 'upsert_vocab_word', 'load_lemma_table'] })

  test('book page: opened first after a restart, a book shows its status colours', async () => {
    await restartApp()
    await withPage({}, async (page) => {
      await openPictureBook(page)
      assertEqual(await page.evaluate(() => document.documentElement.dataset.wordStyle), 'highlight', 'the root carries the word style')
      await eventually(async () => (await tint(page, 'meunier')) === 'rgba(245, 158, 11, 0.22)', 'the learning colour')
      const coloured = await page.locator('[data-testid=book-pager] .wl-token').evaluateAll((els) => els.filter((el) => getComputedStyle(el).backgroundColor !== 'rgba(0, 0, 0, 0)').length)
      // 29 word tokens, of which the two "pain" are known.
      assertEqual(coloured, 27, 'unknown and learning words coloured')
    })
  }, { needs: ['import_epub', 'upsert_vocab_word'] })
}
