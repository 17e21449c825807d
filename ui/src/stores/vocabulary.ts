// The learner's status for every word of one language pair, kept in the page so that colouring
// thousands of tokens is a map lookup, not a command. Changes are applied to the map first (the
// page redraws at once) and sent to the native vocabulary at the same time.
//
// A failed write rolls its own change back, but only while the entry still holds what that write
// put there: a later change of the same word is never undone by an earlier failure.
//
// The native side runs calls side by side, so the writes of one word are sent one after another,
// in the order they were made: two quick changes (L then K) must not land the other way round and
// leave the earlier status stored.
//
// Statuses live in a reactive map with one entry per word, so a change re-renders only the tokens
// of that word; `stats` follows every change.

import { defineStore } from 'pinia'
import { computed, reactive, ref } from 'vue'
import { invoke } from '@/native'
import { onOtherTabs, tellOtherTabs } from '@/services/other_tabs'
import { STATUS_IGNORED, STATUS_KNOWN, STATUS_LEARNING, type JaToken, type VocabExampleInput } from '@/lib/word_status'

export interface Coverage {
  total: number
  unknown: number
  learning: number
  known: number
}

interface CoverageRow {
  totalUniqueWords?: number
  unknown?: number
  learning?: number
  known?: number
}

export const useVocabularyStore = defineStore('vocabulary', () => {
  const sourceLang = ref('')
  const targetLang = ref('')
  const loaded = ref(false)
  // Counts writes that have reached the native side (either way): figures computed there, like
  // the coverage, are asked again after each.
  const settledWrites = ref(0)
  const statuses = reactive(new Map<string, number>())
  const splitForms = reactive(new Set<string>())
  let lemmaCache = new Map<string, string>()
  // Bumped when the lemma cache is replaced: every status read depends on it, so a token drawn
  // before the lemmas came reads its lemma's status (and follows it) once they have.
  const lemmaVersion = ref(0)

  const stats = computed(() => {
    let learning = 0
    let known = 0
    let ignored = 0
    for (const s of statuses.values()) {
      if (s === STATUS_LEARNING) learning++
      else if (s === STATUS_KNOWN) known++
      else if (s === STATUS_IGNORED) ignored++
    }
    return { learning, known, ignored, total: learning + known }
  })

  // The lemma cache holds a word with a capital as written where the capital changes its lemma,
  // else lower-cased.
  const cachedLemma = (word: string, lower: string) => lemmaCache.get(word) ?? lemmaCache.get(lower)

  function keyOf(word: string): string {
    const lower = word.toLowerCase()
    if (splitForms.has(lower)) return lower
    return cachedLemma(word, lower) ?? lower
  }

  function getWordStatus(word: string): number {
    void lemmaVersion.value
    const lower = word.toLowerCase()
    if (splitForms.has(lower)) return statuses.get(lower) ?? 0
    const own = statuses.get(lower)
    if (own !== undefined) return own
    const lemma = cachedLemma(word, lower)
    return lemma !== undefined ? statuses.get(lemma) ?? 0 : 0
  }

  function setLemmaCache(entries: Iterable<[string, string]>): void {
    lemmaCache = new Map(entries)
    lemmaVersion.value++
  }

  async function loadForLangPair(src: string, tgt: string): Promise<void> {
    sourceLang.value = src
    targetLang.value = tgt
    try {
      const rows = await invoke<{ word: string; status: number }[]>('get_vocab_for_lang_pair', { sourceLang: src, targetLang: tgt })
      statuses.clear()
      for (const r of rows ?? []) statuses.set(r.word, r.status)
      try {
        const forms = await invoke<{ surface: string }[]>('list_split_surface_forms', { sourceLang: src, targetLang: tgt })
        splitForms.clear()
        for (const f of forms ?? []) splitForms.add(f.surface.toLowerCase())
      } catch (e) {
        console.error('Failed to load split surface forms:', e)
        splitForms.clear()
      }
    } catch (e) {
      console.error('Failed to load vocabulary:', e)
      statuses.clear()
      splitForms.clear()
    }
    loaded.value = true
  }

  // A word's status stored in another tab shows here too, in the same pair (without a write), and
  // the figures computed from the statuses are asked again.
  onOtherTabs((news) => {
    if (news.kind !== 'word' || news.sourceLang !== sourceLang.value || news.targetLang !== targetLang.value) return
    if (news.status === null) {
      statuses.delete(news.word)
      splitForms.delete(news.word)
    } else statuses.set(news.word, news.status)
    settledWrites.value++
  })
  const tellStored = (key: string, args: { sourceLang: string; targetLang: string }, status: number | null) =>
    tellOtherTabs({ kind: 'word', sourceLang: args.sourceLang, targetLang: args.targetLang, word: key, status })

  // The last write sent or waiting for each word, settled or not.
  const writing = new Map<string, Promise<unknown>>()

  // Runs `write` once every earlier write of the same word has settled, either way; at once when
  // there is none.
  function inOrder(key: string, write: () => Promise<unknown>): Promise<unknown> {
    const earlier = writing.get(key)
    const done = earlier ? earlier.then(write, write) : write()
    const settled = done.catch(() => {})
    writing.set(key, settled)
    void settled.then(() => {
      if (writing.get(key) === settled) writing.delete(key)
    })
    return done
  }

  // Puts back what a failed write replaced, unless a later change has already moved on.
  function restore(key: string, wrote: number | undefined, before: number | undefined): void {
    if (statuses.get(key) !== wrote) return
    if (before === undefined) statuses.delete(key)
    else statuses.set(key, before)
  }

  async function upsertWord(word: string, status: number, definition?: string | null, phonetic?: string | null, lessonId?: string | null, example?: VocabExampleInput | null): Promise<void> {
    const key = keyOf(word)
    const before = statuses.get(key)
    statuses.set(key, status)
    // The pair is the one read in when the change was made, even if the write waits its turn.
    const args = {
      word,
      sourceLang: sourceLang.value,
      targetLang: targetLang.value,
      status,
      definition: definition ?? null,
      phonetic: phonetic ?? null,
      lessonId: lessonId ?? null,
      example: example ?? null,
    }
    try {
      await inOrder(key, () => invoke('upsert_vocab_word', args))
      tellStored(key, args, status)
    } catch (e) {
      restore(key, status, before)
      console.error('upsert_vocab_word failed:', e)
    } finally {
      settledWrites.value++
    }
  }

  async function updateStatus(word: string, status: number): Promise<void> {
    const key = keyOf(word)
    const before = statuses.get(key)
    if (before === undefined) return
    statuses.set(key, status)
    const args = { word, sourceLang: sourceLang.value, targetLang: targetLang.value, status }
    try {
      await inOrder(key, () => invoke('update_vocab_status', args))
      tellStored(key, args, status)
    } catch (e) {
      restore(key, status, before)
      console.error('update_vocab_status failed:', e)
    } finally {
      settledWrites.value++
    }
  }

  async function removeWord(word: string): Promise<void> {
    const key = keyOf(word)
    const before = statuses.get(key)
    if (before === undefined) return
    const wasSplit = splitForms.delete(key)
    statuses.delete(key)
    const args = { word, sourceLang: sourceLang.value, targetLang: targetLang.value }
    try {
      await inOrder(key, () => invoke('delete_vocab_word', args))
      tellStored(key, args, null)
    } catch (e) {
      if (!statuses.has(key)) {
        statuses.set(key, before)
        if (wasSplit) splitForms.add(key)
      }
      console.error('delete_vocab_word failed:', e)
    } finally {
      settledWrites.value++
    }
  }

  // The counts of distinct words of one lesson or book by status; null when unknown.
  async function coverage(kind: 'lesson' | 'book', id: string): Promise<Coverage | null> {
    try {
      const rows =
        kind === 'lesson'
          ? await invoke<CoverageRow[]>('get_lessons_vocab_coverage', { lessonIds: [id] })
          : await invoke<CoverageRow[]>('get_books_vocab_coverage', { bookIds: [id] })
      const row = rows?.[0]
      if (!row) return { total: 0, unknown: 0, learning: 0, known: 0 }
      return { total: row.totalUniqueWords ?? 0, unknown: row.unknown ?? 0, learning: row.learning ?? 0, known: row.known ?? 0 }
    } catch {
      return null
    }
  }

  const loadLemmaTable = (lang: string) => invoke('load_lemma_table', { lang })
  const releaseLemmaTable = (lang: string) => invoke('release_lemma_table', { lang }).catch(() => {})
  const tokenizeJapanese = (text: string) => invoke<JaToken[]>('tokenize_japanese', { text })
  const lemmatize = (words: string[], lang: string) => invoke<Record<string, string> | { word: string; lemma: string }[]>('batch_lemmatize_words', { words, lang })

  return {
    sourceLang,
    targetLang,
    loaded,
    stats,
    settledWrites,
    getWordStatus,
    setLemmaCache,
    loadForLangPair,
    upsertWord,
    updateStatus,
    removeWord,
    coverage,
    loadLemmaTable,
    releaseLemmaTable,
    lemmatize,
    tokenizeJapanese,
  }
})
