// End-to-end flows of the lesson page: a local audio lesson made of espeak-ng speech (WebM/Opus
// and MP3), played line by line, its words looked up and marked, its segments edited, its
// transcript copied and exported; and a video-site lesson through a fake of the site's player
// script. Lessons are seeded through the ordinary lesson commands and opened from the queue page.
import { copyFileSync, cpSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { createHash } from 'node:crypto'
import { assert, assertEqual } from './support/harness.mjs'
import { writeSpeechLesson } from './support/fixtures.mjs'

const SENTENCES = ['Hello there, my friend.', 'The cat sat on the mat.', 'We walked home in the rain.', 'Tomorrow will be sunny.']
const TRANSLATIONS = ['Hallo, mein Freund.', 'Die Katze saß auf der Matte.', 'Wir gingen im Regen nach Hause.', 'Morgen wird es sonnig.']

const lessonId = (address) => createHash('sha256').update(address).digest('hex')

// What keeps a word on screen from being read: outside the box of its scroller (clipped), or under
// another element; and any sideways scrolling. Words scrolled out of view vertically are fine.
export function wordsOutOfView(page, scroller) {
  return page.locator(scroller).evaluate((box) => {
    const faults = []
    const view = box.getBoundingClientRect()
    const right = view.left + box.clientWidth
    const bottom = view.top + box.clientHeight
    if (box.scrollWidth > box.clientWidth + 1 && getComputedStyle(box).overflowX !== 'scroll') faults.push(`the transcript scrolls sideways by ${box.scrollWidth - box.clientWidth} px`)
    if (document.documentElement.scrollWidth > window.innerWidth) faults.push('the page scrolls sideways')
    for (const token of box.querySelectorAll('.wl-token')) {
      for (const r of token.getClientRects()) {
        if (r.bottom <= view.top || r.top >= bottom || r.right <= view.left || r.left >= right) continue
        const word = token.textContent.trim()
        if (r.left < view.left - 0.5 || r.right > right + 0.5) {
          faults.push(`"${word}" cut at the side`)
          continue
        }
        if (r.top < view.top || r.bottom > bottom) continue
        const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2)
        if (!hit || !token.contains(hit)) faults.push(`"${word}" under ${hit ? hit.className || hit.tagName : 'nothing'}`)
      }
    }
    return faults
  })
}

// The most characters on one rendered line of an element: the measure a reader's eye travels.
export const longestLine = (element) =>
  element.evaluate((el) => {
    const lines = new Map()
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT)
    const range = document.createRange()
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.length; i++) {
        range.setStart(node, i)
        range.setEnd(node, i + 1)
        const r = range.getClientRects()[0]
        if (r) lines.set(Math.round(r.top), (lines.get(Math.round(r.top)) ?? 0) + 1)
      }
    }
    return Math.max(...lines.values())
  })

// Presses Tab until the focused element passes `is` (at most 80 times).
export async function tabTo(page, is, what) {
  for (let i = 0; i < 80; i++) {
    await page.keyboard.press('Tab')
    if (await page.evaluate(is, await page.evaluateHandle(() => document.activeElement))) return
  }
  throw new Error(`Tab never reached ${what}`)
}

export const focusedText = (page) => page.evaluate(() => document.activeElement?.textContent.trim())

// Pixels of the tools panel's body that the floating player covers.
function toolsCoveredByPlayer(page) {
  return page.evaluate(() => {
    const body = document.querySelector('.side-body')
    const player = document.querySelector('.player-overlay')
    if (!body || !player || getComputedStyle(player).opacity === '0') return 0
    const a = body.getBoundingClientRect()
    const b = player.getBoundingClientRect()
    return Math.max(0, Math.min(a.right, b.right) - Math.max(a.left, b.left)) * Math.max(0, Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top))
  })
}

export function registerLessonTests({ test, withPage, screenshot, ipc, env, eventually, nav, buildDir }) {
  const music = env.XDG_MUSIC_DIR
  let speech = null
  const made = () => speech ?? (speech = writeSpeechLesson(music, 'e2e-speech', SENTENCES))

  // Saves a lesson with its segments (translations optional) and a finished history row so that
  // the queue page offers to open it.
  async function seedLesson({ address, title, mediaType, translations = null, segments, copyOf = null, sourceLang = 'en' }) {
    if (copyOf) copyFileSync(copyOf, address)
    const id = lessonId(address)
    await ipc().call('save_lesson_metadata', { lesson: { id, url: address, title, sourceLang, targetLang: translations ? 'de' : null, mediaType } })
    await ipc().call('save_segments', { videoId: id, segments: segments.map((s, i) => ({ ...s, translation: translations ? translations[i] : null })) })
    const now = Date.now()
    await ipc().call('save_transcription_history', {
      entry: { id: `history-${id.slice(0, 12)}`, videoId: id, title, thumbnail: null, videoDuration: 10, source: address, whisperModel: 'large-v3-turbo', targetLang: translations ? 'de' : null, status: 'done', error: null, durationSecs: 1, addedAt: now - 1000, startedAt: now - 900, completedAt: now },
    })
    return id
  }

  async function openLesson(page, title) {
    await nav(page, 'Queue').click()
    // A click while the page fades in can miss the card the page is about to lay out.
    await page.locator('.page-enter-active, .page-leave-active').first().waitFor({ state: 'detached' })
    // A card opens its lesson once the page knows the lesson exists; a click before that is lost.
    await page.getByRole('link').and(page.getByTestId('queue-card')).filter({ hasText: title }).first().click()
    await page
      .getByRole('complementary', { name: /^Lesson tools/ })
      .waitFor()
      .catch(async (e) => {
        await screenshot(page, `lesson-not-opened-${title.replace(/\W+/g, '-')}.png`)
        throw e
      })
    await page.locator('.dialogue-line, .transcript-panel-scroll').first().waitFor()
  }

  // Waits until the tools have taken the layout the window's width gives them: on their rail
  // over the text in a narrow window, beside it in a wide one. A resize reaches them a frame
  // later, and a click before that lands on a button that changes its meaning under it.
  async function toolsSettled(page, narrow) {
    await page.locator(narrow ? '.lesson-sidebar.overlay' : '.lesson-sidebar:not(.overlay)').waitFor()
  }

  // In a wide window, opens the tools beside the text. Flows before this one may have left them
  // collapsed, a choice kept across restarts.
  async function openToolsBesideText(page) {
    await toolsSettled(page, false)
    const expand = page.getByRole('button', { name: 'Expand lesson tools' })
    if (await expand.isVisible()) await expand.click()
    await page.getByRole('complementary', { name: 'Lesson tools', exact: true }).waitFor()
  }

  const media = (page) => page.getByTestId('lesson-media')
  const mediaState = (page) => media(page).evaluate((m) => ({ paused: m.paused, time: m.currentTime, rate: m.playbackRate, ready: m.readyState }))
  const activeLine = (page) => page.evaluate(() => document.querySelector('.dialogue-line.active')?.id ?? null)
  const coverageText = async (page) => (await page.getByTestId('coverage').textContent()).replace(/\s+/g, ' ').trim()
  const token = (page, line, word) => page.locator(`#seg-${line} .wl-token`).filter({ hasText: new RegExp(`^${word}$`) }).first()

  // Sets a switch whatever an earlier test left it at (the lesson's switches are remembered).
  async function setSwitch(page, name, on) {
    const control = page.getByRole('switch', { name })
    if ((await control.getAttribute('aria-checked')) !== String(on)) await control.click()
  }

  async function pauseAt(page, seconds) {
    await media(page).evaluate((m, t) => {
      m.pause()
      m.currentTime = t
    }, seconds)
  }

  test('lesson: a media file moved away is named by its path and a way to find it, never by its address', async () => {
    const { files, segments } = made()
    const address = path.join(music, 'e2e-moved-away.mp3')
    await seedLesson({ address, title: 'E2E Moved Away', mediaType: 'audio', segments, copyOf: files.mp3 })
    rmSync(address)
    await withPage({}, async (page) => {
      await openLesson(page, 'E2E Moved Away')
      const notice = page.getByTestId('media-error')
      await notice.waitFor({ timeout: 15000 })
      const message = (await notice.locator('.failure-message').textContent()).trim()
      assert(message.startsWith('The audio file of this lesson was moved or deleted.') && message.includes(address) && message.includes('“e2e-moved-away.mp3”'), `notice, got ${message}`)
      await notice.getByText('Details').click()
      assert(/MEDIA_ERR_\w+ \(code \d\)/.test(await notice.locator('code').textContent()), 'the player\'s report behind Details')
      await screenshot(page, 'media-moved-away.png')
    })
  })

  test('lesson: a local audio lesson plays line by line with the keys, in both layouts', async () => {
    const { files, segments } = made()
    await seedLesson({ address: files.webm, title: 'E2E Speech WebM', mediaType: 'audio', translations: TRANSLATIONS, segments })
    await withPage({}, async (page) => {
      await openLesson(page, 'E2E Speech WebM')
      await eventually(async () => (await mediaState(page)).ready >= 1, 'the audio to load')
      await page.locator('body').press('Space')
      await eventually(async () => !(await mediaState(page)).paused, 'Space to start playback')
      await eventually(async () => (await activeLine(page)) === 'seg-0', 'the first line to become active')
      await page.keyboard.press('d')
      await eventually(async () => (await activeLine(page)) === 'seg-1', 'D to move to the next line')
      // Chromium seeks compressed audio to a nearby frame, a little before the asked time.
      const afterD = (await mediaState(page)).time
      assert(Math.abs(afterD - segments[1].start) < 0.35, `D seeks to the next speech start ${segments[1].start}, at ${afterD}`)
      await page.keyboard.press('a')
      await eventually(async () => (await activeLine(page)) === 'seg-0', 'A to move back')
      await page.keyboard.press('ArrowRight')
      await eventually(async () => (await mediaState(page)).time >= 5, 'ArrowRight to skip 5 s')
      await page.keyboard.press('s')
      await eventually(async () => {
        const line = await activeLine(page)
        return line !== null && Math.abs((await mediaState(page)).time - segments[Number(line.slice(4))].start) < 1.2
      }, 'S to replay the current line')
      await page.keyboard.press('.')
      await page.getByTestId('speed').filter({ hasText: '1.25×' }).waitFor()
      await page.keyboard.press(',')
      await page.keyboard.press(',')
      await page.getByTestId('speed').filter({ hasText: '0.75×' }).waitFor()
      assertEqual((await mediaState(page)).rate, 0.75, 'playback rate after "." and two ","')
      await page.keyboard.press('Space')
      await eventually(async () => (await mediaState(page)).paused, 'Space to pause')
      await page.keyboard.press('ArrowLeft')
      await screenshot(page, 'lesson-lines.png')

      await page.getByRole('button', { name: 'Transcript', exact: true }).click()
      const chunk = page.locator('#transcript-chunk--original-2')
      await chunk.waitFor()
      await chunk.click()
      await eventually(async () => {
        const s = await mediaState(page)
        return !s.paused && s.time >= segments[2].start - 0.4
      }, 'a click on a transcript chunk to seek there and play')
      await eventually(async () => (await page.locator('.transcript-unit.current').getAttribute('data-index')) === '2', 'the current chunk to follow playback')
      await page.keyboard.press('Space')
      await screenshot(page, 'lesson-transcript.png')
      await page.getByRole('button', { name: 'Lines', exact: true }).click()
    })
  }, { needs: ['save_lesson_metadata', 'save_segments', 'get_segments', 'save_transcription_history'] })

  test('lesson: looked-up words are marked with L/K/I, again untracks, Shift+K marks the line', async () => {
    const { files, segments } = made()
    await ipc().call('confirm_native_language', { lang: 'de' })
    await seedLesson({ address: files.mp3, title: 'E2E Speech MP3', mediaType: 'audio', segments })
    await withPage({}, async (page) => {
      await openLesson(page, 'E2E Speech MP3')
      await page.getByRole('switch', { name: 'Toggle word lookup' }).click()
      const cat = token(page, 1, 'cat')
      await cat.waitFor()
      await page.getByTestId('coverage').waitFor()
      const total = Number((await coverageText(page)).split(' ')[0])
      assertEqual(await cat.getAttribute('data-vocab-status'), '0', 'marker of an unknown word')
      await cat.click()
      await page.getByRole('heading', { name: 'Word Lookup' }).waitFor()
      // Without dictionaries or an online translator, the panel still offers the status buttons.
      await page.getByRole('button', { name: /^Learning/ }).waitFor()
      await screenshot(page, 'lesson-word-lookup.png')

      await page.keyboard.press('l')
      await eventually(async () => (await cat.getAttribute('data-vocab-status')) === '1', 'L to mark learning at once')
      await eventually(async () => (await coverageText(page)).includes('1 learning'), 'coverage to count the learning word')
      await page.keyboard.press('l')
      await eventually(async () => (await cat.getAttribute('data-vocab-status')) === '0', 'L again to untrack')
      await eventually(async () => (await coverageText(page)).includes('0 learning'), 'coverage after untracking')
      await page.keyboard.press('k')
      await eventually(async () => (await cat.getAttribute('data-vocab-status')) === null, 'K to mark known (no marker)')
      await eventually(async () => (await coverageText(page)).includes('1 known'), 'coverage to count the known word')
      assertEqual(await page.getByRole('button', { name: /^Known/ }).getAttribute('aria-pressed'), 'true', 'the Known button shows the status')
      await page.getByRole('button', { name: 'Close dictionary' }).click()

      // Shift+K on line 1 ("The cat sat on the mat."): every word becomes known, and "cat",
      // already known, stays known instead of being untracked.
      await pauseAt(page, segments[1].start + 0.2)
      await media(page).evaluate((m) => m.play())
      await eventually(async () => (await activeLine(page)) === 'seg-1', 'line 1 to be active')
      await media(page).evaluate((m) => m.pause())
      await page.keyboard.press('Shift+K')
      const line = page.locator('#seg-1 .wl-token')
      await eventually(async () => (await line.evaluateAll((els) => els.filter((e) => e.hasAttribute('data-vocab-status')).length)) === 0, 'Shift+K to mark every word of the line')
      await eventually(async () => (await coverageText(page)).includes('5 known'), 'coverage to count the five words of the line (the, cat, sat, on, mat)')
      assert((await coverageText(page)).startsWith(`${total} words`), 'the total stays')
      await page.keyboard.press('i')
      assertEqual(await token(page, 0, 'Hello').getAttribute('data-vocab-status'), '0', 'I without a selection does nothing')
    })
  }, { needs: ['confirm_native_language', 'get_lessons_vocab_coverage', 'upsert_vocab_word', 'delete_vocab_word'] })

  // The flowing transcript holds focus on the chunk around a clicked word, and a status key there
  // must still reach the word: each key marks it, the same key again untracks it, and the marker
  // follows both at once.
  test('lesson: in the Transcript layout K and L mark a clicked word and again untrack it', async () => {
    const { files, segments } = made()
    await ipc().call('confirm_native_language', { lang: 'de' })
    await seedLesson({ address: path.join(music, 'e2e-speech-transcript.mp3'), copyOf: files.mp3, title: 'E2E Speech Transcript', mediaType: 'audio', segments })
    await withPage({}, async (page) => {
      await openLesson(page, 'E2E Speech Transcript')
      await setSwitch(page, 'Toggle word lookup', true)
      await page.getByRole('button', { name: 'Transcript', exact: true }).click()
      const word = (text) => page.locator('#transcript-chunk--original-2 .wl-token').filter({ hasText: new RegExp(`^${text}$`) }).first()
      const marker = (text) => word(text).getAttribute('data-vocab-status')
      for (const { key, text, marked } of [
        { key: 'k', text: 'walked', marked: null },
        { key: 'l', text: 'home', marked: '1' },
      ]) {
        await word(text).waitFor()
        assertEqual(await marker(text), '0', `marker of "${text}" before ${key.toUpperCase()}`)
        await word(text).click()
        await page.getByRole('button', { name: /^Known/ }).waitFor()
        await page.keyboard.press(key)
        await eventually(async () => (await marker(text)) === marked, `${key.toUpperCase()} to mark "${text}" (marker ${marked})`)
        if (key === 'k') await screenshot(page, 'lesson-transcript-known.png')
        await page.keyboard.press(key)
        await eventually(async () => (await marker(text)) === '0', `${key.toUpperCase()} again to untrack "${text}"`)
      }
      assert((await mediaState(page)).paused, 'a click on a word in a chunk does not seek and play')
      await page.getByRole('button', { name: 'Close dictionary' }).click()
      await page.getByRole('button', { name: 'Lines', exact: true }).click()
    })
  }, { needs: ['confirm_native_language', 'upsert_vocab_word', 'delete_vocab_word'] })

  test('lesson: split, merge and nudges survive reopening; a refused edit toasts and reloads', async () => {
    const { files, segments } = made()
    const id = await seedLesson({ address: path.join(music, 'e2e-edit.webm'), copyOf: files.webm, title: 'E2E Edit Lesson', mediaType: 'audio', segments })
    await withPage({}, async (page) => {
      await openLesson(page, 'E2E Edit Lesson')
      await page.getByRole('switch', { name: 'Toggle edit mode' }).click()
      await page.getByRole('button', { name: 'Split before sat' }).click()
      await page.locator('#seg-2').filter({ hasText: 'sat on the mat.' }).waitFor()
      await page.locator('.dialogue-slot').filter({ has: page.locator('#seg-3') }).getByRole('button', { name: 'Merge with next segment' }).click()
      await page.locator('#seg-3').filter({ hasText: 'We walked home in the rain tomorrow will be sunny.' }).waitFor()
      for (let i = 0; i < 2; i++) await page.locator('#seg-3').getByRole('button', { name: 'Start +50 ms' }).click()
      await page.locator('#seg-3').getByTestId('offset-badge').filter({ hasText: '+100 ms' }).waitFor()
      await screenshot(page, 'lesson-edit.png')

      await openLesson(page, 'E2E Edit Lesson')
      const texts = await page.locator('.dialogue-line .line-text').allTextContents()
      assertEqual(texts.map((t) => t.trim()), ['Hello there, my friend.', 'The cat', 'sat on the mat.', 'We walked home in the rain tomorrow will be sunny.'], 'segments after reopening')
      await page.locator('#seg-3').getByTestId('offset-badge').filter({ hasText: '+100 ms' }).waitFor()
      await page.locator('#seg-3').getByTestId('offset-badge').click()
      await page.locator('#seg-3').getByTestId('offset-badge').waitFor({ state: 'detached' })
      await eventually(async () => {
        const stored = await ipc().call('get_segments', { videoId: id })
        return stored[3].start_offset_ms === 0 && stored[3].end_offset_ms === 0
      }, 'the reset offsets to be stored')

      // The stored lesson shrinks behind the page's back: merging its last two rows is refused.
      await ipc().call('save_segments', { videoId: id, segments: [{ ...segments[0], idx: 0 }] })
      await page.locator('.dialogue-slot').filter({ has: page.locator('#seg-2') }).getByRole('button', { name: 'Merge with next segment' }).click()
      await page.getByText(/^Could not save the edit: /).waitFor()
      await eventually(async () => (await page.locator('.dialogue-line').count()) === 1, 'the stored lesson to be shown again')
    })
  }, { needs: ['split_segment', 'merge_segments', 'update_segment_offset'] })

  // A lesson opened again shows at once the lines it had, unless the stored lesson changed since:
  // here behind the page's back, as another page, a translation or a sync changes it.
  test('lesson: opened again, a lesson shows what was stored meanwhile', async () => {
    const { files, segments } = made()
    const id = await seedLesson({ address: path.join(music, 'e2e-again.webm'), copyOf: files.webm, title: 'E2E Again Lesson', mediaType: 'audio', segments })
    await withPage({}, async (page) => {
      const lines = async () => (await page.locator('.dialogue-line .line-text').allTextContents()).map((t) => t.trim())
      await openLesson(page, 'E2E Again Lesson')
      await openLesson(page, 'E2E Again Lesson')
      assertEqual(await lines(), SENTENCES, 'the lines opened again')
      for (const { change, shown, what } of [
        { what: 'a nudge', change: () => ipc().call('update_segment_offset', { videoId: id, idx: 1, startOffsetMs: 100, endOffsetMs: 0 }), shown: () => page.locator('#seg-1').getByTestId('offset-badge').filter({ hasText: '+100 ms' }).waitFor() },
        { what: 'a new transcript', change: () => ipc().call('save_segments', { videoId: id, segments: [{ ...segments[2], idx: 0 }] }), shown: async () => assertEqual(await lines(), [SENTENCES[2]], 'the lines of the new transcript') },
      ]) {
        await nav(page, 'Queue').click()
        await change()
        await openLesson(page, 'E2E Again Lesson')
        await setSwitch(page, 'Toggle edit mode', true)
        await shown().catch(async (e) => {
          throw new Error(`${what} is not shown: ${e.message}; lines ${JSON.stringify(await lines())}`)
        })
        await setSwitch(page, 'Toggle edit mode', false)
      }
    })
    // The library's flows find the cards they seed in the rows the grid draws: leave it as it was.
    await ipc().call('delete_lesson', { id })
  }, { needs: ['save_segments', 'update_segment_offset', 'delete_lesson'] })

  // A stray click on Merge or a split costs nothing: Undo in the toast puts the stored rows back.
  test('lesson: Undo after a merge and after a split restores the lines with their timing and words', async () => {
    const { files, segments } = made()
    const id = await seedLesson({ address: path.join(music, 'e2e-undo.webm'), copyOf: files.webm, title: 'E2E Undo Lesson', mediaType: 'audio', translations: TRANSLATIONS, segments })
    await ipc().call('update_segment_offset', { videoId: id, idx: 2, startOffsetMs: 100, endOffsetMs: -50 })
    const stored = async () => (await ipc().call('get_segments', { videoId: id })).map(({ id: _, ...row }) => row)
    const before = await stored()
    await withPage({}, async (page) => {
      await openLesson(page, 'E2E Undo Lesson')
      await setSwitch(page, 'Toggle edit mode', true)
      const lines = async () => (await page.locator('.dialogue-line .line-text').allTextContents()).map((t) => t.trim())
      for (const { edit, toast } of [
        { edit: () => page.locator('.dialogue-slot').filter({ has: page.locator('#seg-1') }).getByRole('button', { name: 'Merge with next segment' }).click(), toast: 'Lines merged' },
        { edit: () => page.getByRole('button', { name: 'Split before rain.' }).click(), toast: 'Line split' },
      ]) {
        await edit()
        await eventually(async () => (await page.locator('.dialogue-line').count()) !== segments.length, `the ${toast.toLowerCase()} to show`)
        await eventually(async () => JSON.stringify(await stored()) !== JSON.stringify(before), `the ${toast.toLowerCase()} to be stored`)
        await page.locator('[data-sonner-toast]').filter({ hasText: toast }).getByRole('button', { name: 'Undo' }).click()
        await eventually(async () => (await page.locator('.dialogue-line').count()) === segments.length, `Undo after "${toast}" to show the lines again`)
        assertEqual(await lines(), SENTENCES, `lines after undoing "${toast}"`)
        await eventually(async () => JSON.stringify(await stored()) === JSON.stringify(before), `the stored rows after undoing "${toast}"`).catch(async (e) => {
          throw new Error(`${e.message}: ${JSON.stringify(await stored())} vs ${JSON.stringify(before)}`)
        })
      }
      await setSwitch(page, 'Toggle edit mode', false)
    })
  }, { needs: ['split_segment', 'merge_segments', 'restore_segments'] })

  // Without a mouse: Tab reaches the words of a line, the arrows move between them, Enter looks one
  // up and L marks it.
  test('lesson: the keyboard alone looks a word up and marks it', async () => {
    const { files, segments } = made()
    await ipc().call('confirm_native_language', { lang: 'de' })
    await seedLesson({ address: path.join(music, 'e2e-keyboard.webm'), copyOf: files.webm, title: 'E2E Keyboard Lesson', mediaType: 'audio', segments })
    await withPage({}, async (page) => {
      await openLesson(page, 'E2E Keyboard Lesson')
      await setSwitch(page, 'Toggle edit mode', false)
      await setSwitch(page, 'Toggle word lookup', true)
      await page.locator('#seg-0 .wl-token').first().waitFor()
      await page.locator('body').focus()
      await tabTo(page, (el) => el.classList.contains('wl-token'), 'a word')
      assertEqual(await focusedText(page), 'Hello', 'the first word of the first line takes the focus')
      await page.keyboard.press('ArrowRight')
      assertEqual(await focusedText(page), 'there', 'ArrowRight moves to the next word')
      assert((await mediaState(page)).time < 1, 'the arrow did not seek')
      await page.keyboard.press('Enter')
      await page.getByRole('heading', { name: 'Word Lookup' }).waitFor()
      await page.keyboard.press('l')
      await eventually(async () => (await token(page, 0, 'there').getAttribute('data-vocab-status')) === '1', 'L to mark the word learning')
      await page.keyboard.press('Shift+Tab')
      await page.keyboard.press('Tab')
      assertEqual(await focusedText(page), 'there', 'Tab comes back to the word last focused')
      await page.keyboard.press('l')
      await eventually(async () => (await token(page, 0, 'there').getAttribute('data-vocab-status')) === '0', 'L again to untrack it')
      await page.keyboard.press('Escape')
    })
  }, { needs: ['confirm_native_language', 'upsert_vocab_word', 'delete_vocab_word'] })

  test('lesson: the transcript is copied and exported as .txt and .srt; a failed write shows its error', async () => {
    const { files, segments } = made()
    await seedLesson({ address: path.join(music, 'e2e-export.webm'), copyOf: files.webm, title: 'E2E Export: Ça va?', mediaType: 'audio', translations: [TRANSLATIONS[0], '', TRANSLATIONS[2], TRANSLATIONS[3]], segments })
    // In the window: the files go where the save dialog says.
    await withPage({ boot: true }, async (page) => {
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(page.url()).origin })
      await openLesson(page, 'E2E Export: Ça va?')
      await page.getByRole('button', { name: 'Copy full transcript' }).click()
      await page.getByText('Transcript copied to clipboard').waitFor()
      const copied = await page.evaluate(() => navigator.clipboard.readText())
      assert(copied.startsWith('Hello there, my friend.\n\nHallo, mein Freund.\n\nThe cat sat on the mat.\n\nWe walked'), `clipboard text, got ${JSON.stringify(copied.slice(0, 80))}`)

      const dir = music
      const srt = path.join(dir, 'lesson-export.srt')
      await ipc().call('test_dialog_push', { answer: srt })
      await page.getByRole('button', { name: 'Export as SubRip subtitles' }).click()
      await eventually(() => existsSync(srt), 'the .srt file to be written')
      const cues = readFileSync(srt, 'utf8').split('\n\n')
      assertEqual(cues.length, 4, 'one cue per segment')
      assertEqual(cues[1].split('\n').slice(2), ['The cat sat on the mat.'], 'a cue without translation has one line')
      assertEqual(cues[0].split('\n')[1], '00:00:00,300 --> 00:00:' + String(Math.floor(segments[0].end)).padStart(2, '0') + ',' + String(Math.round((segments[0].end % 1) * 1000)).padStart(3, '0'), 'cue times')
      assertEqual(cues[0].split('\n').slice(2), ['Hello there, my friend.', 'Hallo, mein Freund.'], 'a translated cue has two lines')
      const txt = path.join(dir, 'lesson-export.txt')
      await ipc().call('test_dialog_push', { answer: txt })
      await page.getByRole('button', { name: 'Export as plain text' }).click()
      await eventually(() => existsSync(txt), 'the .txt file to be written')
      assert(readFileSync(txt, 'utf8').startsWith('E2E Export: Ça va?\n\n[00:00] Hello there, my friend.\n       Hallo, mein Freund.\n\n[00:'), 'plain text layout')
      await eventually(async () => {
        const revealed = JSON.stringify(await ipc().call('test_opener_log'))
        return revealed.includes('lesson-export.srt') && revealed.includes('lesson-export.txt')
      }, 'both files to be shown in their folder')

      await ipc().call('test_dialog_push', { answer: path.join(dir, 'no-such-folder', 'x.srt') })
      await page.getByRole('button', { name: 'Export as SubRip subtitles' }).click()
      await page.getByText(/^Could not export: /).waitFor()
      assertEqual(JSON.stringify(await ipc().call('test_opener_log')).includes('x.srt'), false, 'a failed write reveals nothing')
    })
  }, { needs: ['write_text_file', 'test_dialog_push', 'test_opener_log'] })

  // In a plain browser there is no save dialog: the text is saved as a download.
  test('lesson: in a plain browser the transcript is saved as a download', async () => {
    const { files, segments } = made()
    const id = await seedLesson({ address: path.join(music, 'e2e-browser-export.webm'), copyOf: files.webm, title: 'E2E Browser Export', mediaType: 'audio', translations: [TRANSLATIONS[0], '', TRANSLATIONS[2], TRANSLATIONS[3]], segments })
    // The library's flows count the lessons of the suite's other flows.
    await withPage({}, async (page) => {
      await openLesson(page, 'E2E Browser Export')
      const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Export as plain text' }).click()])
      assert(download.suggestedFilename().endsWith('.txt'), `the download's name, got ${download.suggestedFilename()}`)
      const saved = path.join(music, 'downloaded.txt')
      await download.saveAs(saved)
      assert(readFileSync(saved, 'utf8').startsWith('E2E Browser Export\n\n[00:00] Hello there, my friend.'), 'the plain text export')
    }).finally(() => ipc().call('delete_lesson', { id }))
  }, { needs: ['save_segments', 'delete_lesson'] })

  // A finished card beside a failed one (whose error makes their row taller) opens its lesson
  // wherever it is clicked: a click in its middle, where its actions row lies, is no click on an
  // action.
  test('queue: a click in the middle of a finished card beside a failed one opens its lesson', async () => {
    const { files, segments } = made()
    const id = await seedLesson({ address: path.join(music, 'e2e-centre.webm'), copyOf: files.webm, title: 'E2E Centre Lesson', mediaType: 'audio', segments })
    const failed = 'history-e2e-centre-failed'
    const now = Date.now()
    await ipc().call('save_transcription_history', {
      entry: { id: failed, videoId: null, title: 'E2E Centre Failed', thumbnail: null, videoDuration: 10, source: path.join(music, 'e2e-centre-failed.mp4'), whisperModel: 'large-v3-turbo', targetLang: null, status: 'error', error: 'The speech model could not be read. '.repeat(4), durationSecs: 1, addedAt: now - 1000, startedAt: now - 900, completedAt: now },
    })
    await withPage({}, async (page) => {
      await nav(page, 'Queue').click()
      await page.locator('.page-enter-active, .page-leave-active').first().waitFor({ state: 'detached' })
      await page.getByLabel('Search by title').fill('E2E Centre')
      const card = page.getByRole('link').and(page.getByTestId('queue-card')).filter({ hasText: 'E2E Centre Lesson' })
      await page.getByTestId('queue-card').filter({ hasText: 'E2E Centre Failed' }).waitFor()
      const box = await card.boundingBox()
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2)
      await page.getByRole('complementary', { name: /^Lesson tools/ }).waitFor({ timeout: 5000 })
    }).finally(async () => {
      await ipc().call('delete_lesson', { id })
      for (const h of await ipc().call('get_transcription_history')) if (h.id === failed || h.video_id === id) await ipc().call('delete_transcription_history', { id: h.id })
    })
  }, { needs: ['save_segments', 'delete_lesson', 'delete_transcription_history'] })

  // A long transcript shows only the lines in view: Page Down scrolls the focused line away, and
  // the keys must go on scrolling the transcript.
  test('lesson: after Page Down the focus stays in the transcript and the arrow keys scroll it', async () => {
    const lines = Array.from({ length: 150 }, (_, i) => ({ idx: i, start: i * 2, end: i * 2 + 1.5, speechStart: i * 2, original: `Line ${i} of a long lesson, long enough to wrap once or twice in a narrow window.`, words: null }))
    const translations = lines.map((_, i) => `Zeile ${i} einer langen Lektion.`)
    const id = await seedLesson({ address: path.join(music, 'e2e-long-lesson.wav'), copyOf: made().files.wav, title: 'E2E Long Lesson', mediaType: 'audio', translations, segments: lines })
    await withPage({}, async (page) => {
      await openLesson(page, 'E2E Long Lesson')
      const scroller = page.locator('.transcript-panel-scroll, .dialogue-panel').first()
      const line = scroller.locator('button, [tabindex="0"]').first()
      await line.waitFor()
      await line.focus()
      for (let i = 0; i < 4; i++) await page.keyboard.press('PageDown')
      await page.waitForTimeout(300)
      const focus = await page.evaluate(() => (document.activeElement === document.body ? 'body' : document.activeElement?.className ?? 'none'))
      assert(focus !== 'body', 'the focus stays in the transcript after Page Down')
      const before = await scroller.evaluate((el) => el.scrollTop)
      await page.keyboard.press('ArrowDown')
      await page.keyboard.press('ArrowDown')
      await page.waitForTimeout(300)
      const after = await scroller.evaluate((el) => el.scrollTop)
      assert(after > before, `the arrow keys scroll the transcript (scrollTop ${before} → ${after})`)
    }).finally(() => ipc().call('delete_lesson', { id }))
  }, { needs: ['save_segments', 'delete_lesson'] })

  // Only a file the learner chose may be written: another program's settings are refused.
  test('lesson: a write to a file nobody chose is refused', async () => {
    const target = path.join(env.XDG_CONFIG_HOME, 'other-program', 'settings.json')
    mkdirSync(path.dirname(target), { recursive: true })
    writeFileSync(target, '{"theirs": true}')
    let refusal = null
    await ipc().call('write_text_file', { path: target, content: '{"mine": true}' }).catch((e) => (refusal = String(e?.message ?? e)))
    assert(refusal !== null, 'the write is refused')
    assert(refusal.includes(`Not saved: ${target} is not a file you chose to save to. Export again and choose where to save it.`), `refusal, got ${refusal}`)
    assertEqual(readFileSync(target, 'utf8'), '{"theirs": true}', 'the settings of the other program')
    console.log(`    refused: ${refusal}`)
  }, { needs: ['write_text_file'] })

  const LONG_LINES = [
    'Yesterday afternoon the whole family walked slowly along the river towards the old harbour.',
    'Nobody expected the little bakery on the corner to stay open until midnight on a Sunday.',
    'We walked home in the rain.',
  ]

  // At the window's own size and at a large one: every word on screen lies inside the transcript
  // and nothing covers it, nothing scrolls sideways, and the player leaves the tools uncovered.
  test('lesson: at 800x600 and 1920x1080 every word lies inside the visible transcript', async () => {
    const { files } = made()
    const segments = LONG_LINES.map((original, i) => ({
      idx: i,
      start: i * 3,
      end: i * 3 + 2.5,
      speechStart: i * 3,
      original,
      words: original.split(' ').map((w, k, all) => ({ word: `${k ? ' ' : ''}${w}`, start: i * 3 + (k * 2.5) / all.length, end: i * 3 + ((k + 1) * 2.5) / all.length })),
    }))
    await ipc().call('confirm_native_language', { lang: 'de' })
    await seedLesson({ address: path.join(music, 'e2e-layout.webm'), copyOf: files.webm, title: 'E2E Layout', mediaType: 'audio', segments })
    await withPage({}, async (page) => {
      await page.setViewportSize({ width: 800, height: 600 })
      await openLesson(page, 'E2E Layout')
      // The same page at the window's own size, then made larger, as a learner resizes it.
      for (const [width, height] of [
        [800, 600],
        [1920, 1080],
      ]) {
        await page.setViewportSize({ width, height })
        // At the window's size the tools wait on their rail, over the text once opened.
        const narrow = width === 800
        await toolsSettled(page, narrow)
        // A wide window shows the tools beside the text once they are open.
        if (!narrow) await openToolsBesideText(page)
        assertEqual(await page.getByRole('complementary', { name: 'Lesson tools (collapsed)' }).count(), narrow ? 1 : 0, `${width}x${height}: tools on their rail`)
        if (narrow) await page.getByRole('button', { name: 'Expand lesson tools' }).click()
        await setSwitch(page, 'Toggle word lookup', true)
        if (narrow) await page.getByRole('button', { name: 'Collapse lesson tools' }).click()
        for (const layout of ['Lines', 'Transcript']) {
          const rail = page.getByRole('button', { name: 'Transcript layout' })
          if (await rail.isVisible()) await page.getByRole('button', { name: `${layout} layout` }).click()
          else await page.getByRole('button', { name: layout, exact: true }).click()
          const scroller = layout === 'Lines' ? '.dialogue-panel' : '.transcript-panel-scroll'
          await page.locator(`${scroller} .wl-token`).first().waitFor()
          assertEqual(await wordsOutOfView(page, scroller), [], `${width}x${height}, ${layout}: words out of view`)
          // Neither a word or two a line nor a line the eye loses its way back along.
          const measure = await longestLine(page.locator(`${scroller} .segment-tokens`).first())
          assert(measure >= 30 && measure <= 80, `${width}x${height}, ${layout}: 30 to 80 characters a line, got ${measure}`)
          await screenshot(page, `lesson-${layout.toLowerCase()}-${width}x${height}.png`)
        }
        const playerInSight = () =>
          page.locator('.player-overlay').evaluate((el) => {
            const r = el.getBoundingClientRect()
            return getComputedStyle(el).opacity === '1' && el.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2))
          })
        assert(await playerInSight(), `${width}x${height}: the player is in sight beside the tools`)
        if (narrow) {
          await page.getByRole('button', { name: 'Expand lesson tools' }).click()
          await eventually(playerInSight, `${width}x${height}: the player in sight on the opened tools`)
        }
        assertEqual(await toolsCoveredByPlayer(page), 0, `${width}x${height}: pixels of the tools under the player`)
        if (narrow) await page.getByRole('button', { name: 'Collapse lesson tools' }).click()
        if (!narrow) {
          const player = await page.locator('.player-overlay').boundingBox()
          assert(player.width >= 400, `${width}x${height}: the docked player grows with the window, ${player.width} px wide`)
        }
      }
      await page.getByRole('button', { name: 'Lines', exact: true }).click()
    })
  }, { needs: ['save_lesson_metadata', 'confirm_native_language'] })

  // The window at 200 % gives the page 640x400 CSS px: the text keeps room above the player, the
  // line being played is in sight and never under the player, nothing scrolls sideways.
  test('lesson: at 640x400 (200 % zoom) the line being played is never under the player', async () => {
    const { files } = made()
    const lines = [...LONG_LINES, ...LONG_LINES, ...LONG_LINES]
    const segments = lines.map((original, i) => ({
      idx: i,
      start: i,
      end: i + 0.9,
      speechStart: i,
      original,
      words: original.split(' ').map((w, k, all) => ({ word: `${k ? ' ' : ''}${w}`, start: i + (k * 0.9) / all.length, end: i + ((k + 1) * 0.9) / all.length })),
    }))
    await seedLesson({ address: path.join(music, 'e2e-narrow.webm'), copyOf: files.webm, title: 'E2E Narrow', mediaType: 'audio', segments })
    await withPage({}, async (page) => {
      await page.setViewportSize({ width: 640, height: 400 })
      await openLesson(page, 'E2E Narrow')
      await toolsSettled(page, true)
      await page.getByRole('button', { name: 'Expand lesson tools' }).click()
      await setSwitch(page, 'Toggle word lookup', true)
      await page.getByRole('button', { name: 'Collapse lesson tools' }).click()
      // Lines last: the layout is kept for the flows after this one.
      for (const layout of ['Transcript', 'Lines']) {
        await page.getByRole('button', { name: `${layout} layout` }).click()
        const scroller = layout === 'Lines' ? '.dialogue-panel' : '.transcript-panel-scroll'
        await page.locator(`${scroller} .wl-token`).first().waitFor()
        assertEqual(await wordsOutOfView(page, scroller), [], `${layout}: words out of view`)
        for (const line of [0, 4, lines.length - 1]) {
          await pauseAt(page, line + 0.5)
          // Words of the line inside the text's box but under the player, or none of them in sight.
          const hidden = () =>
            page.evaluate(([at, box]) => {
              const view = document.querySelector(box).getBoundingClientRect()
              const player = document.querySelector('.player-overlay')
              const hits = [...document.querySelectorAll(`#seg-${at} .wl-token, #transcript-chunk--original-${at} .wl-token`)].flatMap((w) => {
                const r = w.getBoundingClientRect()
                const [x, y] = [(r.left + r.right) / 2, (r.top + r.bottom) / 2]
                return y > view.top && y < view.bottom ? [[w, document.elementFromPoint(x, y)]] : []
              })
              const under = hits.filter(([, hit]) => hit && player.contains(hit)).map(([w]) => `"${w.textContent.trim()}" under the player`)
              return hits.some(([w, hit]) => hit && w.contains(hit)) ? under : [...under, 'no word in sight']
            }, [line, scroller])
          let last = null
          await eventually(async () => (last = await hidden()).length === 0, `${layout}: line ${line} in sight`).catch((e) => {
            throw new Error(`${e.message}: ${last.join(', ')}`)
          })
        }
        await screenshot(page, `lesson-${layout.toLowerCase()}-640x400.png`)
      }
    })
  }, { needs: ['save_lesson_metadata'] })

  // The video site's script is replaced by a fake with the same API: a clock-driven player.
  const FAKE_SITE_PLAYER = `
    window.YT = { Player: function (el, opts) {
      const p = this; let state = -1, base = 0, since = 0, rate = 1;
      const now = () => performance.now() / 1000;
      const set = (s) => { if (state === 1) base = p.getCurrentTime(); state = s; since = now(); opts.events.onStateChange({ data: s }); };
      p.getCurrentTime = () => state === 1 ? base + (now() - since) * rate : base;
      p.playVideo = () => set(1);
      p.pauseVideo = () => set(2);
      p.seekTo = (t) => { base = t; since = now(); };
      p.setPlaybackRate = (r) => { base = p.getCurrentTime(); since = now(); rate = r; };
      p.state = () => state;
      p.destroy = () => {};
      const stage = document.createElement('div'); stage.className = 'fake-site-player'; stage.style.color = '#fff'; stage.textContent = 'video ' + opts.videoId;
      el.replaceWith(stage); window.__site = p; setTimeout(() => opts.events.onReady(), 0);
    } };
    window.onYouTubeIframeAPIReady && window.onYouTubeIframeAPIReady();`

  test('lesson: a video-site lesson shows subtitles in video mode and shadowing pauses at the next line', async () => {
    const { segments } = made()
    await seedLesson({ address: 'https://www.youtube.com/watch?v=e2eVideo002', title: 'E2E Site Video', mediaType: 'video', translations: TRANSLATIONS, segments })
    await withPage({}, async (page) => {
      await page.route('https://www.youtube.com/iframe_api', (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: FAKE_SITE_PLAYER }))
      await openLesson(page, 'E2E Site Video')
      await openToolsBesideText(page)
      await page.getByRole('button', { name: 'Video', exact: true }).click()
      await page.getByRole('switch', { name: 'Shadowing — pause at the end of each subtitle line' }).click()
      await page.waitForFunction(() => window.__site)
      await page.evaluate((t) => window.__site.seekTo(t), segments[1].start + 0.2)
      await page.locator('body').press('Space')
      await page.locator('.subtitles').filter({ hasText: 'The cat sat on the mat.' }).filter({ hasText: 'Die Katze saß auf der Matte.' }).waitFor()
      await screenshot(page, 'lesson-video-mode.png')
      await eventually(() => page.evaluate(() => window.__site.state() === 2), 'shadowing to pause after the next line starts', 15000)
      const at = await page.evaluate(() => window.__site.getCurrentTime())
      assert(at >= segments[2].start && at < segments[2].start + 0.75, `paused right after line 2 started (at ${at}, line at ${segments[2].start})`)
      await page.getByRole('button', { name: 'Reading', exact: true }).click()
    })
  }, { needs: ['save_lesson_metadata'] })

  // The small UniDic-shaped dictionary the Japanese suites compile, installed where the app looks.
  const miniUnidic = path.join(path.resolve(buildDir), 'tests/unit/japanese/unidic-mini')
  function installMiniUnidic() {
    const folder = path.join(env.XDG_DATA_HOME, 'com.tollenvaart.varnook', 'dictionaries', 'unidic-cwj-3.1.1')
    cpSync(miniUnidic, folder, { recursive: true })
    writeFileSync(path.join(folder, '.ready'), 'e2e\n')
  }

  test('lesson: a Japanese lesson shows furigana from morphology and a Mine button for its one new word', async () => {
    const { files } = made()
    installMiniUnidic()
    await ipc().call('confirm_native_language', { lang: 'de' })
    for (const word of ['私', '猫']) await ipc().call('upsert_vocab_word', { word, sourceLang: 'ja', targetLang: 'de', status: 2 })
    // Timed words as the recogniser gives them: surfaces without readings.
    const surfaces = ['私', 'は', '猫', 'が', '好き', 'です', '。']
    const words = surfaces.map((word, i) => ({ word, start: 0.3 + i * 0.3, end: 0.6 + i * 0.3 }))
    await seedLesson({
      address: path.join(music, 'e2e-japanese.webm'),
      copyOf: files.webm,
      title: 'E2E Japanese',
      mediaType: 'audio',
      sourceLang: 'ja',
      segments: [{ idx: 0, start: 0.3, end: 2.4, speechStart: 0.3, original: surfaces.join(''), translation: null, words }],
    })
    await withPage({}, async (page) => {
      await openLesson(page, 'E2E Japanese')
      await openToolsBesideText(page)
      await setSwitch(page, 'Toggle edit mode', false)
      const line = page.locator('#seg-0')
      await eventually(async () => (await line.locator('rt').count()) === 3, 'readings over the three words with kanji')
      assertEqual(await line.locator('rt').allTextContents(), ['わたくし', 'ねこ', 'す'], 'the readings, over the kanji only')
      // 私 and 猫 are known, so 好き is the one new word: an i+1 sentence.
      await line.getByRole('button', { name: 'Mine i+1' }).waitFor()
      await setSwitch(page, 'Toggle word lookup', true)
      await setSwitch(page, 'Show furigana above kanji', true)
      assertEqual(await line.locator('rt').first().evaluate((rt) => getComputedStyle(rt).visibility), 'visible', 'furigana shown once switched on')
      const suki = line.locator('.wl-token').filter({ hasText: /^好/ }).first()
      await eventually(async () => (await suki.getAttribute('data-vocab-status')) === '0', 'the new word to carry the unknown marker')
      await screenshot(page, 'lesson-japanese.png')
      await suki.click()
      await page.keyboard.press('k')
      await eventually(async () => (await line.getByRole('button', { name: /^Mine/ }).count()) === 0, 'K on the new word to take the Mine button away')
    })
  }, { needs: ['batch_tokenize_japanese', 'upsert_vocab_word', { name: 'the compiled test UniDic', probe: () => existsSync(path.join(miniUnidic, 'sys.dic')) }] })
}
