// End-to-end flows of Japanese reading: a word marked in one inflection shows its status in
// another through the lemma map, and the dictionary panel shows the kanji of a Japanese headword from KANJIDIC. The app
// runs from a copy of the binary beside a resources folder holding a small KANJIDIC database, as
// an install would; the analyser uses the tests' compiled UniDic.
import { cpSync, existsSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs'
import { execFileSync } from 'node:child_process'
import path from 'node:path'
import { createHash } from 'node:crypto'
import { binaryInFolder } from './support/app.mjs'
import { assertEqual } from './support/harness.mjs'
import { writeSpeechLesson, writeStarDict } from './support/fixtures.mjs'

// One kanji record in KANJIDIC's table layout: readings and meanings as JSON lists.
const CAT = { char: '猫', on: ['ビョウ'], kun: ['ねこ'], meanings: ['cat'], jlpt: 2, grade: 8, strokes: 11, freq: 1702, radical: [94, '犬', 'dog'] }

function writeKanjidic(file) {
  const q = (v) => `'${String(v).replaceAll("'", "''")}'`
  const k = CAT
  execFileSync('sqlite3', [
    file,
    'CREATE TABLE kanji (char TEXT PRIMARY KEY, on_readings TEXT, kun_readings TEXT, meanings TEXT, jlpt INTEGER, grade INTEGER, stroke_count INTEGER, freq INTEGER, radical_number INTEGER, radical_char TEXT, radical_meaning TEXT);' +
      `INSERT INTO kanji VALUES (${[k.char, JSON.stringify(k.on), JSON.stringify(k.kun), JSON.stringify(k.meanings)].map(q).join(',')}, ${k.jlpt}, ${k.grade}, ${k.strokes}, ${k.freq}, ${k.radical[0]}, ${q(k.radical[1])}, ${q(k.radical[2])});`,
  ])
}

export function registerJapaneseTests({ test, withPage, screenshot, ipc, env, eventually, nav, buildDir, restartApp }) {
  const build = path.resolve(buildDir)
  const miniUnidic = path.join(build, 'tests/unit/japanese/unidic-mini')

  // A copy of the binary beside its own resources, as an installed app has them. Inside the
  // profile's home, which the suite removes when it ends: each copy is the size of the binary.
  function installedApp() {
    const dir = mkdtempSync(path.join(env.HOME, 'installed-app-'))
    const copy = binaryInFolder(path.join(build, 'varnook'), dir)
    mkdirSync(path.join(dir, 'resources', 'dictionaries'), { recursive: true })
    writeKanjidic(path.join(dir, 'resources', 'dictionaries', 'kanjidic2-ja.sqlite'))
    return copy
  }

  test('japanese: a word marked in one form shows its status in another through its lemma, and the panel shows the kanji of the headword', async () => {
    const folder = path.join(env.XDG_DATA_HOME, 'com.tollenvaart.varnook', 'dictionaries', 'unidic-cwj-3.1.1')
    cpSync(miniUnidic, folder, { recursive: true })
    writeFileSync(path.join(folder, '.ready'), 'e2e\n')
    await restartApp(installedApp())
    try {
      await ipc().call('confirm_native_language', { lang: 'en' })
      const dicts = mkdtempSync(path.join(env.HOME, 'dictionaries-'))
      const ifoPath = writeStarDict(dicts, 'ja-en-mini', 'Japanese - English', [
        ['猫', 'cat'],
        ['見る', 'to see'],
      ])
      await ipc().call('import_stardict_dictionary', { ifoPath, sourceLang: 'ja', targetLang: 'en' })
      const address = writeSpeechLesson(env.XDG_MUSIC_DIR, 'e2e-ja-lemma', ['one two three']).files.webm
      const id = createHash('sha256').update(address).digest('hex')
      const surfaces = ['猫', 'を', '見た', '。', '猫', 'を', '見ます', '。']
      const words = surfaces.map((word, i) => ({ word, start: 0.2 + i * 0.3, end: 0.5 + i * 0.3 }))
      await ipc().call('save_lesson_metadata', { lesson: { id, url: address, title: 'E2E Japanese lemmas', sourceLang: 'ja', targetLang: 'en', mediaType: 'audio' } })
      await ipc().call('save_segments', { videoId: id, segments: [{ idx: 0, start: 0.2, end: 2.8, speechStart: 0.2, original: surfaces.join(''), translation: null, words }] })
      const now = Date.now()
      await ipc().call('save_transcription_history', {
        entry: { id: 'history-ja-lemma', videoId: id, title: 'E2E Japanese lemmas', thumbnail: null, videoDuration: 2, source: address, whisperModel: 'large-v3-turbo', targetLang: 'en', status: 'done', error: null, durationSecs: 1, addedAt: now - 1000, startedAt: now - 900, completedAt: now },
      })

      await withPage({}, async (page) => {
        await nav(page, 'Queue').click()
        // A click while the page fades in can miss the card the page is about to lay out, and a
        // card opens its lesson only once the page knows the lesson exists.
        await page.locator('.page-enter-active, .page-leave-active').first().waitFor({ state: 'detached' })
        await page.getByRole('link').and(page.getByTestId('queue-card')).filter({ hasText: 'E2E Japanese lemmas' }).first().click()
        await page.getByRole('complementary', { name: /^Lesson tools/ }).waitFor()
        const lookup = page.getByRole('switch', { name: 'Toggle word lookup' })
        if ((await lookup.getAttribute('aria-checked')) !== 'true') await lookup.click()
        const line = page.locator('#seg-0')
        // A token's text holds the furigana of its kanji (見ます reads 見みます), so a reading may
        // stand after each kanji.
        const shown = (surface) => [...surface].map((ch) => (/\p{Script=Han}/u.test(ch) ? `${ch}[ぁ-ゖー]*` : ch)).join('')
        const word = (surface) => line.locator('.wl-token').filter({ hasText: new RegExp(`^${shown(surface)}`) }).first()
        // Marking the past form as learning files it under its lemma 見る, so the polite form
        // elsewhere in the line shows the same status.
        await eventually(async () => (await word('見ます').getAttribute('data-vocab-status')) === '0', 'the polite form to start unknown')
        await word('見た').click()
        await page.keyboard.press('l')
        await eventually(async () => (await word('見ます').getAttribute('data-vocab-status')) === '1', 'the polite form to show the learning status of its lemma')
        assertEqual(await word('猫').getAttribute('data-vocab-status'), '0', 'another word keeps its own status')
        const stored = await ipc().call('get_vocab_for_lang_pair', { sourceLang: 'ja', targetLang: 'en' })
        assertEqual(stored.map((w) => w.word), ['見る'], 'the word stored under its lemma')

        await word('猫').click()
        const block = page.getByTestId('kanji-block')
        await block.first().waitFor()
        assertEqual(await block.count(), 1, 'one block for the one kanji of 猫')
        const text = (await block.textContent()).replace(/\s+/g, ' ')
        for (const part of ['猫', 'N2', 'Freq #1702', '11 strokes', 'cat', 'On: ビョウ', 'Kun: ねこ', 'Radical: 犬 (dog)']) assertEqual(text.includes(part), true, `the block to show "${part}" (it shows "${text}")`)
        assertEqual(text.includes('Grade'), false, 'no grade tag for a grade above 6')
        await screenshot(page, 'japanese-kanji-blocks.png')
      })
    } finally {
      await restartApp()
    }
  }, { needs: ['lookup_kanjis', 'tokenize_japanese', 'batch_lemmatize_words', 'import_stardict_dictionary', 'get_vocab_for_lang_pair', { name: 'the compiled test UniDic', probe: () => existsSync(path.join(miniUnidic, 'sys.dic')) }] })
}
