// The app open in more than one tab of a browser: what the learner changes in one tab (the
// native language, the dictionaries, a word's status) is told to the app's other tabs, which take
// it in as it is, without writing it again. (Preferences reach every other page, the window too,
// from the app: see ../services/prefs_file.) One BroadcastChannel of the page's origin carries it:
// a message never reaches the tab that sent it, and tabs of another run (another port) never hear
// it. Where BroadcastChannel is missing (the window has no other tabs anyway), nothing is told.

export type TabNews =
  // The native language confirmed in another tab.
  | { kind: 'native-language' }
  // Dictionaries installed, removed or reordered, or the online lookup turned on or off.
  | { kind: 'dictionaries' }
  // A word's status stored in another tab (null: the word removed from the vocabulary).
  | { kind: 'word'; sourceLang: string; targetLang: string; word: string; status: number | null }

const CHANNEL = 'varnook-settings'
// The longest text a message carries: a word and its languages are a few letters each.
const MAX_JSON = 64 * 1024

let channel: BroadcastChannel | null | undefined
const handlers = new Set<(news: TabNews) => void>()

// What another page of this origin sends is still read as what it claims to be only if it is.
function asNews(data: unknown): TabNews | null {
  if (typeof data !== 'object' || data === null) return null
  const d = data as Record<string, unknown>
  if (d.kind === 'native-language' || d.kind === 'dictionaries') return { kind: d.kind }
  const texts = [d.sourceLang, d.targetLang, d.word].every((t) => typeof t === 'string' && t.length <= MAX_JSON)
  if (d.kind === 'word' && texts && (d.status === null || Number.isInteger(d.status)))
    return { kind: 'word', sourceLang: d.sourceLang as string, targetLang: d.targetLang as string, word: d.word as string, status: d.status as number | null }
  return null
}

function opened(): BroadcastChannel | null {
  if (channel === undefined) {
    channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel(CHANNEL) : null
    channel?.addEventListener('message', (event: MessageEvent) => {
      const news = asNews(event.data)
      if (!news) return
      for (const handler of [...handlers]) {
        try {
          handler(news)
        } catch (e) {
          console.error('[tabs] news from another tab failed:', e)
        }
      }
    })
  }
  return channel
}

export function tellOtherTabs(news: TabNews): void {
  try {
    opened()?.postMessage(news)
  } catch (e) {
    console.warn('[tabs] could not tell the other tabs:', e)
  }
}

// Calls `handler` with each piece of news from another tab; returns the function that stops it.
export function onOtherTabs(handler: (news: TabNews) => void): () => void {
  opened()
  handlers.add(handler)
  return () => handlers.delete(handler)
}

// Tests start each case without a channel or handlers.
export function resetOtherTabsForTests(): void {
  channel?.close()
  channel = undefined
  handlers.clear()
}
