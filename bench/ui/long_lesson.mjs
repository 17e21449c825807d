// Lessons the lesson benchmarks open: `lines` lines of 13 timed words made of a few syllables
// (the same lines for the same seed), stored through the ordinary commands as a finished
// transcription, so that the queue shows its card.
import { createHash } from 'node:crypto'
import path from 'node:path'

export const WORDS_A_LINE = 13
const SYLLABLES = ['ka', 'lo', 'mi', 'ter', 'sun', 'ba', 're', 'din', 'po', 'la', 've', 'shu', 'ti', 'mor', 'an', 'qui']

export function makeLesson(lines, seed = 11) {
  const next = () => (seed = (seed * 48271) % 2147483647)
  const word = () => Array.from({ length: 1 + (next() % 3) }, () => SYLLABLES[next() % SYLLABLES.length]).join('')
  return Array.from({ length: lines }, (_, idx) => {
    const start = idx * 3
    const words = Array.from({ length: WORDS_A_LINE }, (_, i) => ({ word: (i ? ' ' : '') + word(), start: start + (i * 2.5) / WORDS_A_LINE, end: start + ((i + 1) * 2.5) / WORDS_A_LINE }))
    return { idx, start, end: start + 2.5, speechStart: start, original: words.map((w) => w.word).join('') + '.', translation: null, words }
  })
}

// Stores `segments` as an English audio lesson titled `title` in the profile of `env`.
export async function storeLesson(ipc, env, title, segments) {
  const lines = segments.length
  const address = path.join(env.XDG_MUSIC_DIR, `lesson-${lines}.webm`)
  const id = createHash('sha256').update(address).digest('hex')
  await ipc.call('save_lesson_metadata', { lesson: { id, url: address, title, sourceLang: 'en', targetLang: null, mediaType: 'audio' } })
  await ipc.call('save_segments', { videoId: id, segments })
  const now = Date.now()
  await ipc.call('save_transcription_history', {
    entry: { id: `bench-${lines}`, videoId: id, title, thumbnail: null, videoDuration: lines * 3, source: address, whisperModel: 'large-v3-turbo', targetLang: null, status: 'done', error: null, durationSecs: 1, addedAt: now, startedAt: now, completedAt: now },
  })
}
