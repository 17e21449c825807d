// Records the shape of each real answer the front end's stores get: varnook-invoke runs every
// command they call, in one process, against a small profile made here (a lesson, a book, a
// dictionary, vocabulary, settings) with the hosted services and AnkiConnect as stand-ins on
// 127.0.0.1. The front end's fake bridge holds its answers against these shapes.
//   node tests/contract/record-answers.mjs <build dir> --write   rewrites the recorded shapes
//   node tests/contract/record-answers.mjs <build dir> --check   fails when they differ from the app's
import { execFile, execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs'
import http from 'node:http'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { binaryInFolder, profileEnv } from '../e2e/support/app.mjs'
import { epubFile, starDictZip, writeFakeYtdlp, writeStarDict, writeWav, zip } from '../e2e/support/fixtures.mjs'
import { startFakeAnkiConnect, startStandins } from '../e2e/support/standins.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const top = path.resolve(here, '../..')
const recordedFile = path.join(top, 'ui/tests/contract/native_answers.json')
const [buildArg, mode] = process.argv.slice(2)
if (!buildArg || !['--write', '--check'].includes(mode)) {
  console.error('usage: record-answers.mjs <build dir> --write|--check')
  process.exit(2)
}
const build = path.resolve(buildArg)
// A dictd dictionary from Debian (scripts/install-deps installs it).
const DICTD = '/usr/share/dictd/freedict-eng-spa.index'

// ---- shapes ----

function shapeOf(value, asMap = false) {
  if (value === null || value === undefined) return 'null'
  if (Array.isArray(value)) return { array: value.map((v) => shapeOf(v)).reduce(mergeShapes, null) }
  if (typeof value !== 'object') return typeof value
  const fields = Object.entries(value)
  if (asMap) return { map: fields.map(([, v]) => shapeOf(v)).reduce(mergeShapes, null) }
  return { object: Object.fromEntries(fields.map(([k, v]) => [k, shapeOf(v)]).sort(([a], [b]) => (a < b ? -1 : 1))) }
}

const alternatives = (s) => (s && typeof s === 'object' && 'anyOf' in s ? s.anyOf : [s])
const kind = (s) => (typeof s === 'string' ? s : Object.keys(s)[0])

// One shape for two answers: fields of either, element shapes merged, and the types of a place
// that differ as alternatives (a field that is text in one answer and null in another).
function mergeShapes(a, b) {
  if (a === null) return b
  if (b === null) return a
  const merged = []
  for (const s of [...alternatives(a), ...alternatives(b)]) {
    const same = merged.findIndex((m) => kind(m) === kind(s))
    if (same < 0) merged.push(s)
    else merged[same] = mergeSame(merged[same], s)
  }
  merged.sort((x, y) => (kind(x) < kind(y) ? -1 : 1))
  return merged.length === 1 ? merged[0] : { anyOf: merged }
}

function mergeSame(a, b) {
  if (typeof a === 'string') return a
  if ('array' in a) return { array: mergeShapes(a.array, b.array) }
  if ('map' in a) return { map: mergeShapes(a.map, b.map) }
  const keys = [...new Set([...Object.keys(a.object), ...Object.keys(b.object)])].sort()
  return { object: Object.fromEntries(keys.map((k) => [k, mergeShapes(a.object[k] ?? null, b.object[k] ?? null)])) }
}

// ---- the profile ----

// The online translator: a dictionary reply with glosses by part of speech, and word audio.
const translator = http.createServer((req, res) => {
  if (req.url.startsWith('/translate_tts')) {
    res.writeHead(200, { 'content-type': 'audio/mpeg' })
    return res.end(Buffer.from('ID3\0\xff', 'latin1'))
  }
  res.writeHead(200, { 'content-type': 'application/json' })
  res.end(JSON.stringify([[['Katze', 'cat']], [['noun', ['Katze', 'Kater'], [['Katze', ['cat']], ['Kater', ['tomcat']]], 'cat', 1]]]))
})
await new Promise((resolve) => translator.listen(0, '127.0.0.1', resolve))
const translatorUrl = `http://127.0.0.1:${translator.address().port}`
const root = mkdtempSync(path.join(os.tmpdir(), 'varnook-contract-'))
const standins = await startStandins()
let anki = null
try {
  anki = await startFakeAnkiConnect(build, 0)
  const env = { ...profileEnv(root), ...standins.env, ...standins.githubEnv, TMPDIR: path.join(root, 'tmp'), TAVESH_GT_API_URL: translatorUrl, TAVESH_GT_WEB_URL: translatorUrl }
  mkdirSync(env.TMPDIR, { recursive: true })
  const appDir = path.join(root, 'app')
  const invoke = binaryInFolder(path.join(build, 'varnook-invoke'), appDir)
  // An English lemma table beside the program, made from a two-word Hunspell dictionary: "cats"
  // is an inflection of "cat".
  const hunspell = path.join(root, 'hunspell')
  mkdirSync(hunspell)
  writeFileSync(path.join(hunspell, 'en.dic'), '2\ncat/S\nhouse/S\n')
  writeFileSync(path.join(hunspell, 'en.aff'), 'SET UTF-8\nSFX S Y 1\nSFX S 0 s .\n')
  const lemmas = path.join(appDir, 'resources/lemmas')
  mkdirSync(lemmas, { recursive: true })
  execFileSync(path.join(build, 'resources/tools/build_lemma_pack'), ['en', lemmas, path.join(hunspell, 'en.dic'), path.join(hunspell, 'en.aff')], { stdio: 'ignore' })
  const docs = path.join(env.HOME, 'Documents')
  mkdirSync(docs, { recursive: true })
  writeFakeYtdlp(env.TAVESH_BIN_DIR, { id: 'contract', title: 'Contract', duration: 3 })

  const audio = path.join(env.XDG_MUSIC_DIR, 'contract.wav')
  writeWav(audio, 2)
  const video = path.join(env.XDG_VIDEOS_DIR, 'contract.mp4')
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=64x48:rate=5', '-t', '1', '-pix_fmt', 'yuv420p', video])
  const videoId = createHash('sha256').update(audio).digest('hex')
  const epub = path.join(docs, 'contract.epub')
  const untitled = '<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head></head><body><p>A mat.</p></body></html>'
  const chapter = (n) => `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>C${n}</title></head><body><h1>Chapter ${n}</h1><p>The cat sat on the mat.</p></body></html>`
  writeFileSync(epub, epubFile({ id: 'contract-book', title: 'Contract Book', language: 'en', creator: 'A. Writer', chapters: [['c1.xhtml', chapter(1)], ['c2.xhtml', chapter(2)], ['c3.xhtml', untitled]] }))
  const bookId = createHash('sha256').update(epub).digest('hex')
  const ifo = writeStarDict(docs, 'contract-en-de', 'English - German', [
    ['cat', 'Katze'],
    ['house', 'Haus'],
  ])
  const stardictZip = path.join(docs, 'contract-en-fr.zip')
  writeFileSync(stardictZip, starDictZip('contract-en-fr', 'English - French', [['cat', 'chat']]))
  // Yomitan: a term bank whose entries have a reading (the entry's pronunciation) or none, and a
  // frequency list with a plain rank and a shown one.
  const terms = path.join(docs, 'contract-terms.zip')
  writeFileSync(
    terms,
    zip([
      ['index.json', JSON.stringify({ title: 'Contract Terms', format: 3, sourceLanguage: 'en', targetLanguage: 'de' })],
      ['term_bank_1.json', JSON.stringify([['cat', 'kæt', 'n', '', 0, ['Katze'], 1, ''], ['dog', '', 'n', '', 0, ['Hund'], 2, '']])],
    ]),
  )
  const frequencies = path.join(docs, 'contract-freq.zip')
  writeFileSync(
    frequencies,
    zip([
      ['index.json', JSON.stringify({ title: 'Contract Freq', format: 3 })],
      ['term_meta_bank_1.json', JSON.stringify([['cat', 'freq', 5], ['house', 'freq', { value: 9, displayValue: '9th' }]])],
    ]),
  )
  // Downloaded models: their presence and size are all the app checks here.
  const data = path.join(env.XDG_DATA_HOME, 'com.tollenvaart.varnook')
  const llm = path.join(data, 'models/local-llm/qwen2.5-7b-instruct-q4_k_m')
  mkdirSync(llm, { recursive: true })
  writeFileSync(path.join(llm, 'Qwen2.5-7B-Instruct-Q4_K_M.gguf'), '')
  truncateSync(path.join(llm, 'Qwen2.5-7B-Instruct-Q4_K_M.gguf'), 9 << 20)
  writeFileSync(path.join(data, 'models/ggml-medium.bin'), '')
  // A transcription kept for a job whose page went: only its name is read here.
  mkdirSync(path.join(data, 'kept-transcriptions'))
  writeFileSync(path.join(data, 'kept-transcriptions/job-1.json'), '{}')
  // The small UniDic-shaped dictionary the Japanese unit suite compiles, where the app looks.
  const unidic = path.join(data, 'dictionaries/unidic-cwj-3.1.1')
  cpSync(path.join(build, 'tests/unit/japanese/unidic-mini'), unidic, { recursive: true })
  writeFileSync(path.join(unidic, '.ready'), 'contract\n')
  const pair = { sourceLang: 'en', targetLang: 'de' }
  const word = (w, status, extra = {}) => ({ word: w, ...pair, status, definition: JSON.stringify([{ lemma: w, ipa: null, pos: 'noun', senses: '[]' }]), phonetic: null, lessonId: videoId, example: null, ...extra })
  const segment = (idx, text, start) => ({ idx, start, end: start + 0.9, speechStart: start, original: text, translation: idx === 0 ? 'Die Katze.' : null, words: text.split(' ').map((w, i) => ({ word: w, start: start + i * 0.3, end: start + i * 0.3 + 0.3 })) })
  const filter = { ...pair, scope: { kind: 'allSources' }, statuses: [1, 2], dicts: null }
  const phrases = { ...pair, phrases: [{ sourceText: 'The cat.', translation: 'Die Katze.', source: 'Contract', videoId, startSecs: 0, endSecs: 0.9 }] }
  await anki.call('createDeck', { deck: 'Imported' })
  await anki.call('createModel', { modelName: 'Basic', inOrderFields: ['Front', 'Back'], cardTemplates: [{ Name: 'Card 1', Front: '{{Front}}', Back: '{{Back}}' }] })
  await anki.call('addNotes', { notes: [{ deckName: 'Imported', modelName: 'Basic', fields: { Front: 'house', Back: 'Haus' }, tags: [] }] })

  // Each call: the command, its arguments, and whether its answer is a map keyed by the caller's
  // data. Calls that set the profile up come first; several commands run twice so that a field
  // that may be null or a list that may be empty is recorded in both forms.
  const calls = [
    ['load_native_language', {}],
    ['load_llm_provider', {}],
    ['load_local_model', {}],
    ['load_whisper_model', {}],
    ['get_lesson', { id: 'missing' }],
    ['get_book', { id: 'missing' }],
    ['save_llm_provider', { provider: 'openrouter' }],
    ['save_local_model', { model: 'qwen2.5-7b-instruct-q4_k_m' }],
    ['save_whisper_model', { model: 'large-v3-turbo' }],
    ['confirm_native_language', { lang: 'de' }],
    ['save_online_lookup', { enabled: false }],
    ['save_openrouter_key', { key: 'sk-or-v1-e2e-accepted-key' }],
    ['save_lesson_metadata', { lesson: { id: videoId, url: audio, title: 'Contract Lesson', sourceLang: 'en', targetLang: 'de', mediaType: 'audio' } }],
    ['save_segments', { videoId, segments: [segment(0, 'The cat', 0), segment(1, 'sat down', 1), { ...segment(2, 'on a mat', 2), words: null }] }],
    ['keep_sent_media', { path: audio }],
    ['save_lesson', { lesson: { id: 'c'.repeat(64), url: audio, title: 'Saved Whole', sourceLang: 'en', mediaType: 'audio', segments: [segment(0, 'The dog', 0)] } }],
    ['save_lesson_metadata', { lesson: { id: 'b'.repeat(64), url: 'https://example.invalid/watch', title: 'Untranslated', mediaType: 'video' } }],
    ['get_lesson', { id: 'b'.repeat(64) }],
    ['get_lesson', { id: videoId }],
    ['save_lesson_metadata', { lesson: { id: videoId, url: audio, title: 'Contract Lesson', uploader: 'Someone', duration: 2.5, thumbnail: 'data:image/png;base64,AA', sourceLang: 'en', targetLang: 'de', mediaType: 'audio' } }],
    ['update_segment_translations', { videoId, updates: [{ idx: 1, translation: 'setzte sich' }] }],
    ['update_lesson_target_lang', { id: videoId, targetLang: 'de' }],
    ['save_transcription_history', { entry: { id: 'h1', videoId, title: 'Contract Lesson', thumbnail: null, videoDuration: 2, source: audio, whisperModel: 'large-v3-turbo', targetLang: 'de', status: 'done', error: null, durationSecs: 1, addedAt: 1, startedAt: 2, completedAt: 3 } }],
    ['save_transcription_history', { entry: { id: 'h2', videoId: null, title: 'Failed', thumbnail: 'data:image/png;base64,AA', videoDuration: 0, source: 'https://example.invalid/v', whisperModel: 'medium', targetLang: null, status: 'error', error: 'cancelled', durationSecs: 0, addedAt: 4, startedAt: 5, completedAt: 6 } }],
    ['save_queue_job', { id: 'job-1', payload: JSON.stringify({ id: 'job-1', source: audio }) }],
    ['import_epub', { path: epub }],
    ['import_stardict_dictionary', { ifoPath: ifo, ...pair }],
    ['import_stardict_zip_dictionary', { zipPath: stardictZip, sourceLang: 'en', targetLang: 'fr' }],
    ['import_yomitan_dictionary', { path: terms, ...pair }],
    ['import_dictd_dictionary', { filePath: DICTD, sourceLang: 'en', targetLang: 'es' }],
    ['import_yomitan_frequency', { path: frequencies, sourceLang: 'en' }],
    ['load_lemma_table', { lang: 'en' }],
    ['upsert_vocab_word', word('cat', 1, { example: { sentence: 'The cat sat.', sentenceTranslation: 'Die Katze saß.', sourceKind: 'lesson', sourceId: videoId, segmentIdx: 0 } })],
    ['upsert_vocab_word', word('house', 2, { example: { sentence: 'A house.', sourceKind: 'book', sourceId: bookId, chapterIdx: 0 } })],
    ['upsert_vocab_word', word('mat', 3, { definition: null, lessonId: null })],
    ['update_vocab_status', { word: 'mat', ...pair, status: 2 }],

    ['host_os', {}],
    ['load_native_language', {}],
    ['is_native_language_confirmed', {}],
    ['load_online_lookup', {}],
    ['load_llm_provider', {}],
    ['load_local_model', {}],
    ['load_llm_n_parallel', {}],
    ['load_llm_background_mode', {}],
    ['load_whisper_model', {}],
    ['load_ytdlp_auto_update', {}],
    ['has_openrouter_key', {}],
    ['validate_openrouter_key', { key: 'sk-or-v1-e2e-accepted-key' }],
    ['openrouter_model_pricing', {}],
    ['check_model', { model: 'large-v3-turbo' }],
    ['list_local_models', {}],
    ['check_unidic_installed', {}],
    ['check_jmdict_installed', {}],
    ['check_jmdict_available', {}],
    ['get_unidic_offer', {}],
    ['get_installed_ytdlp_version', {}],
    ['get_latest_ytdlp_version', {}],
    ['has_lemma_table_loaded', { lang: 'en' }],
    ['tokenize_japanese', { text: '私は猫が好きです。' }],
    ['batch_tokenize_japanese', { texts: ['私は猫が好きです。', ''] }],

    ['get_lesson', { id: videoId }],
    ['get_lesson', { id: 'missing' }],
    ['get_lessons', {}],
    ['get_segments', { videoId }],
    ['get_transcription_history', {}],
    ['get_queue_jobs', {}],
    ['kept_transcription_jobs', {}],
    ['extract_thumbnail', { filePath: video }],

    ['get_books', {}],
    ['get_book', { id: bookId }],
    ['get_book', { id: 'missing' }],
    ['get_book_chapters', { bookId }],
    ['get_book_blocks_for_chapter', { bookId, chapterIdx: 0 }],
    ['search_book', { bookId, query: 'cat', limit: 21 }],
    ['update_book_progress', { id: bookId, chapterIdx: 1, blockIdx: 1, percent: 50 }],

    ['list_installed_dicts', {}],
    ['list_frequency_lists', {}],
    ['list_dictionaries_for_pair', pair],
    ['check_dict_installed', pair],
    ['check_dict_installed', { sourceLang: 'ja', targetLang: 'de' }],
    ['lookup_word', { word: 'cat', ...pair, offlineOnly: true, dictId: 'en-de_english_-_german.sqlite', reading: null }],
    ['lookup_word', { word: 'cat', ...pair, offlineOnly: true, dictId: 'en-de_contract_terms.sqlite', reading: null }],
    ['lookup_word', { word: 'cats', ...pair, offlineOnly: true, dictId: null, reading: null }],
    ['lookup_word', { word: 'zzz', ...pair, offlineOnly: true }],
    ['lookup_word', { word: 'house', ...pair, offlineOnly: true, dictId: 'en-de_english_-_german.sqlite' }],
    ['detect_stardict_languages', { ifoPath: ifo }],
    ['detect_stardict_zip_languages', { zipPath: stardictZip }],
    ['detect_yomitan_languages', { path: terms }],
    ['detect_dictd_languages', { filePath: DICTD }],
    ['online_lookup_word', { word: 'cat', ...pair }],
    ['get_tts_audio', { word: 'cat', lang: 'en' }],
    ['detect_yomitan_languages', { path: frequencies }],
    ['fetch_dict_catalog', {}],
    ['download_catalog_file', { url: `${standins.env.TAVESH_RELEASE_BASE_URL}/wikdict-en-de.zip`, expectedSha: null, sizeBytes: 1000 }],
    ['cancel_catalog_download', {}],

    ['get_vocab_for_lang_pair', pair],
    ['list_split_surface_forms', pair],
    ['get_vocab_lang_pairs', {}],
    ['list_vocab_sources', { sourceLang: 'en', targetLang: null }],
    ['get_vocab_stats', pair],
    ['get_vocab_page', { sourceLang: 'en', targetLang: null, statusFilter: null, search: null, sourceKind: null, sourceId: null, sortBy: 'updated_at', sortDir: 'desc', limit: 5000, offset: 0, withDefinitions: false }],
    ['count_vocab_filtered', { ...pair, status: null, search: null, sourceType: null, sourceId: null }],
    ['get_vocab_definition', { vocabId: 1 }],
    ['get_vocab_definition', { vocabId: 999 }],
    ['get_vocab_examples', { vocabId: 1 }],
    ['get_vocab_examples', { vocabId: 2 }],
    ['list_surface_forms_for_vocab', { vocabId: 1 }],
    ['backfill_inflections_for_vocab', { vocabId: 1 }],
    ['get_vocab_split_origin', { vocabId: 1 }],
    ['batch_lemmatize_words', { words: ['cats', 'houses'], lang: 'en' }, { map: true }],
    ['get_lessons_vocab_coverage', { lessonIds: [videoId] }],
    ['get_books_vocab_coverage', { bookIds: [bookId] }],
    ['get_vocab_export_candidates', { filter }],
    ['preview_vocab_card', { vocabId: 1, ...pair, layout: 'word_first', dicts: null }],
    ['preview_vocab_card', { vocabId: 999, ...pair, layout: 'sentence_first', dicts: null }],
    ['preview_phrase_card', { sourceText: 'The cat.', translation: 'Die Katze.', source: 'Contract', ...pair }],
    ['export_vocab_apkg', { filter, options: { deckName: 'Contract', includeAudio: false, layout: 'word_first' }, outputPath: path.join(docs, 'vocab.apkg') }],
    ['export_phrases_apkg', { filter: phrases, options: { deckName: 'Contract', includeAudio: false }, outputPath: path.join(docs, 'phrases.apkg') }],
    ['ankiconnect_ping', { host: anki.base }],
    ['list_anki_connect_decks', { host: anki.base }],
    ['ankiconnect_preview_deck', { host: anki.base, deckName: 'Imported' }],
    ['export_vocab_anki_connect', { filter, options: { deckName: 'Contract', includeAudio: false, layout: 'word_first' }, host: anki.base }],
    ['export_phrases_anki_connect', { filter: phrases, options: { deckName: 'Contract', includeAudio: false }, host: anki.base }],
    ['import_vocab_from_ankiconnect', { host: anki.base, deckName: 'Imported', fieldName: 'Front', sourceLang: 'en', targetLang: 'de', targetStatus: 2 }],
    ['update_segment_offset', { videoId, idx: 0, startOffsetMs: 100, endOffsetMs: -100 }],
    ['split_segment', { videoId, idx: 1, afterWordIndex: 0 }],
    ['merge_segments', { videoId, idxA: 1 }],
    [
      'restore_segments',
      {
        videoId,
        idx: 1,
        replacedOriginals: ['sat down'],
        segments: [
          { start: 1, end: 1.3, speechStart: 1, startOffsetMs: 0, endOffsetMs: 0, original: 'sat', translation: null, words: [{ word: 'sat', start: 1, end: 1.3 }] },
          { start: 1.3, end: 1.9, speechStart: null, startOffsetMs: 0, endOffsetMs: 0, original: 'down', translation: 'setzte sich', words: [{ word: 'down', start: 1.3, end: 1.6 }] },
        ],
      },
    ],
    ['write_text_file', { path: path.join(docs, 'transcript.txt'), content: 'The cat' }],

    ['split_surface_form', { surface: 'cats', ...pair }],
    ['list_split_surface_forms', pair],
    ['get_vocab_split_origin', { vocabId: 4 }],
    ['restore_surface_form', { surface: 'cats', ...pair }],
    ['delete_vocab_filtered', { ...pair, status: 3, search: null, sourceType: null, sourceId: null }],
    ['delete_vocab_word', { word: 'mat', ...pair }],
    ['release_lemma_table', { lang: 'en' }],
    ['delete_queue_job', { id: 'job-1' }],
    ['forget_transcription', { jobId: 'job-1' }],
    ['delete_transcription_history', { id: 'h2' }],
    ['delete_dictionary', { filename: 'en-fr_english_-_french.sqlite' }],
    ['delete_frequency_list', { filename: 'en_contract_freq.sqlite' }],
    ['cancel_whisper_download', {}],
    ['cancel_llm_download', {}],
    ['cancel_transcription', { jobId: 'job-1' }],
    ['stop_local_llm', {}],
    ['delete_local_model', { modelId: 'qwen2.5-7b-instruct-q4_k_m' }],
    ['delete_whisper_model', { model: 'medium' }],
    ['delete_book', { id: bookId }],
    ['delete_lesson', { id: videoId }],
    ['save_llm_provider', { provider: 'openrouter' }],
    ['save_local_model', { model: 'qwen2.5-7b-instruct-q4_k_m' }],
    ['save_llm_n_parallel', { n: 2 }],
    ['save_llm_background_mode', { enabled: true }],
    ['save_whisper_model', { model: 'large-v3-turbo' }],
    ['save_ytdlp_auto_update', { enabled: false }],
  ]

  const argv = calls.flatMap(([command, args]) => [command, JSON.stringify(args)])
  // Not a synchronous run: the stand-ins answer from this process's event loop.
  const out = await new Promise((resolve) => execFile(invoke, argv, { env, encoding: 'utf8', maxBuffer: 64 << 20 }, (_, stdout) => resolve(stdout ?? '')))
  const results = out
    .split('\n')
    .filter((l) => l.startsWith('{"ok"'))
    .map((l) => JSON.parse(l))
  const failures = []
  // Fields this profile cannot fill: its dictionaries carry no gender, etymology or related words,
  // and pitch accent needs the Japanese analysis. Their documented form joins the recorded shape.
  const answers = { lookup_word: shapeOf({ entries: [{ gender: 'feminine', etymology: 'from Latin', related: '["kitten"]', pitch: { positions: [0], mora_count: 2 } }] }) }
  calls.forEach(([command, , options], i) => {
    const result = results[i]
    if (!result) return failures.push(`${command}: no answer`)
    if (!result.ok) return failures.push(`${command}: ${result.e}`)
    if (process.env.CONTRACT_DUMP) console.log(command, JSON.stringify(result.v).slice(0, 600))
    answers[command] = mergeShapes(answers[command] ?? null, shapeOf(result.v, options?.map))
  })
  if (failures.length > 0) {
    console.error(`contract: ${failures.length} command(s) failed in the recording profile:\n  ${failures.join('\n  ')}`)
    process.exitCode = 1
  } else {
    const sorted = Object.fromEntries(Object.entries(answers).sort(([a], [b]) => (a < b ? -1 : 1)))
    const text = `${JSON.stringify({ note: 'Written by tests/contract/record-answers.mjs --write: the shapes of the real commands\' answers.', answers: sorted }, null, 1)}\n`
    if (mode === '--write') {
      writeFileSync(recordedFile, text)
      console.log(`contract: ${Object.keys(sorted).length} commands recorded`)
    } else if (readFileSync(recordedFile, 'utf8') !== text) {
      const was = JSON.parse(readFileSync(recordedFile, 'utf8')).answers
      const changed = Object.keys({ ...was, ...sorted }).filter((k) => JSON.stringify(was[k]) !== JSON.stringify(sorted[k]))
      console.error(`contract: the app's answers changed shape for ${changed.join(', ')}; run record-answers.mjs --write and fix the fakes the front-end tests then name`)
      process.exitCode = 1
    } else {
      console.log(`contract: ${Object.keys(sorted).length} commands answer as recorded`)
    }
  }
} finally {
  await anki?.stop()
  await standins.close()
  translator.closeAllConnections()
  translator.close()
  rmSync(root, { recursive: true, force: true })
}
