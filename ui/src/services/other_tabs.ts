// The app open in more than one page (its window and browser tabs): what the learner changes in
// one (the native language, the dictionaries, a word's status) is told to the app's other pages,
// which take it in as it is, without writing it again. The page sends the news to the app, which
// tells every other page of this run as "page-news", never the page that sent it (preferences take
// the same road as "pref-changed": see ../services/prefs_file). A page that cannot be told (a
// failed call, a closed app) goes on with what it has.

import { invoke, listen } from '@/native'

export type TabNews =
  // The native language confirmed in another page.
  | { kind: 'native-language' }
  // Dictionaries installed, removed or reordered, or the online lookup turned on or off.
  | { kind: 'dictionaries' }
  // A job's end written to the transcription history, which a queue page shows.
  | { kind: 'history' }
  // A word's status stored in another page (null: the word removed from the vocabulary).
  | { kind: 'word'; sourceLang: string; targetLang: string; word: string; status: number | null }

const EVENT = 'page-news'
// The longest text a message carries: a word and its languages are a few letters each.
const MAX_JSON = 64 * 1024

let hearing: Promise<(() => void) | null> | null = null
const handlers = new Set<(news: TabNews) => void>()

// What another page sends is still read as what it claims to be only if it is.
function asNews(data: unknown): TabNews | null {
  if (typeof data !== 'object' || data === null) return null
  const d = data as Record<string, unknown>
  if (d.kind === 'native-language' || d.kind === 'dictionaries' || d.kind === 'history') return { kind: d.kind }
  const texts = [d.sourceLang, d.targetLang, d.word].every((t) => typeof t === 'string' && t.length <= MAX_JSON)
  if (d.kind === 'word' && texts && (d.status === null || Number.isInteger(d.status)))
    return { kind: 'word', sourceLang: d.sourceLang as string, targetLang: d.targetLang as string, word: d.word as string, status: d.status as number | null }
  return null
}

function taken(payload: unknown): void {
  const news = asNews(payload)
  if (!news) return
  for (const handler of [...handlers]) {
    try {
      handler(news)
    } catch (e) {
      console.error('[tabs] news from another page failed:', e)
    }
  }
}

function hearOtherPages(): void {
  hearing ??= listen(EVENT, taken).catch((e) => {
    console.warn("[tabs] other pages' changes will not show here:", e)
    return null
  })
}

export function tellOtherTabs(news: TabNews): void {
  invoke('plugin:event|emit_to_others', { event: EVENT, payload: news }).catch((e) => console.warn('[tabs] could not tell the other pages:', e))
}

// Calls `handler` with each piece of news from another page; returns the function that stops it.
export function onOtherTabs(handler: (news: TabNews) => void): () => void {
  hearOtherPages()
  handlers.add(handler)
  return () => handlers.delete(handler)
}

// Tests start each case without a subscription or handlers.
export function resetOtherTabsForTests(): void {
  void hearing?.then((stop) => stop?.())
  hearing = null
  handlers.clear()
}
