// The word lookup the reader and the dictionary panel show. A selection asks every dictionary of
// the language pair at once, shows the first that has entries, and falls back to the online
// translator when none has any.
//
// Invariant: every selection and every clear starts a new generation, and an answer changes
// state (source states, cache, active source) only when it belongs to the current generation,
// whatever order the native answers arrive in. The store holds at most one language's lemma
// table, so its loads and releases pair up on the native side's count.
//
// Whether an offline dictionary is installed is known per language pair, and `dictAvailable`
// reads the answer of the selection's pair: a page that checked another pair before (a German
// lesson, then a French book) never lends its answer to this one. Per pair, only the latest
// check's answer is kept, so a slow answer from before an install cannot undo a newer one.

import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { invoke } from '@/native'
import { onOtherTabs } from '@/services/other_tabs'
import { errorText } from '@/lib/errors'
import { baseLangCode } from '@/lib/languages'
import { snapshotEntry, type SnapshotEntry, type SourceContext } from '@/lib/word_status'

export const ONLINE_SOURCE = 'online'
const CACHE_LIMIT = 200

export interface DictSource {
  id: string
  name: string
  target_lang?: string
}

export interface DictEntry {
  id?: number
  lemma: string
  pos?: string | null
  gender?: string | null
  ipa?: string | null
  senses?: string | null
  etymology?: string | null
  related?: string | null
  pitch?: { positions: number[]; mora_count: number } | null
  frequency?: { rank: number; display?: string | null } | null
}

export interface LookupResult {
  entries: DictEntry[]
  source?: string
}

export interface SourceState {
  result: LookupResult | null
  loading: boolean
  error: string | null
  fetched: boolean
}

const emptyState = (): SourceState => ({ result: null, loading: false, error: null, fetched: false })
const hasEntries = (r: LookupResult | null | undefined) => !!r && Array.isArray(r.entries) && r.entries.length > 0

export const useDictionaryStore = defineStore('dictionary', () => {
  const selectedWord = ref<string | null>(null)
  const sourceLang = ref('')
  const targetLang = ref('')
  const installedByPair = ref<Record<string, boolean>>({})
  const selectedContext = ref<SourceContext | null>(null)
  const availableSources = ref<DictSource[]>([])
  const activeSource = ref('')
  const states = ref<Record<string, SourceState>>({})

  const cache = new Map<string, LookupResult>()
  const pairDicts = new Map<string, DictSource[]>()
  let onlineSetting: Promise<boolean> | null = null
  let heldLang = ''
  let generation = 0
  let availabilityCheck = 0
  const latestCheck = new Map<string, number>()
  let reading = ''
  let releasesOnLeave = false

  const pairKey = (src: string, tgt: string) => `${src}:${tgt}`
  const dictAvailable = computed<boolean | null>(() => installedByPair.value[pairKey(sourceLang.value, targetLang.value)] ?? null)
  const activeState = computed(() => states.value[activeSource.value] ?? emptyState())
  const lookupResult = computed(() => activeState.value.result)
  const lookupLoading = computed(() => activeState.value.loading)
  const lookupError = computed(() => activeState.value.error)
  // True while any dictionary source of the selection is still being asked.
  const dictionariesLoading = computed(() => availableSources.value.some((s) => s.id !== ONLINE_SOURCE && states.value[s.id]?.loading))
  // True when the selection's offline dictionaries have all answered, none with an entry, while
  // the online translator is still being asked: the wait is the online service's alone.
  const offlineAnsweredNone = computed(() => {
    const offline = availableSources.value.filter((s) => s.id !== ONLINE_SOURCE)
    return activeSource.value === ONLINE_SOURCE && offline.length > 0 && offline.every((s) => states.value[s.id]?.fetched && !hasEntries(states.value[s.id]?.result ?? null))
  })

  const cacheKey = (word: string, source: string) =>
    source === ONLINE_SOURCE
      ? [word.toLowerCase(), sourceLang.value, targetLang.value, ONLINE_SOURCE].join(':')
      : [word.toLowerCase(), sourceLang.value, targetLang.value, source, reading].join(':')

  function remember(key: string, result: LookupResult): void {
    if (cache.has(key)) cache.delete(key)
    else if (cache.size >= CACHE_LIMIT) cache.delete(cache.keys().next().value as string)
    cache.set(key, result)
  }

  function setState(id: string, state: SourceState): void {
    states.value = { ...states.value, [id]: state }
  }

  async function ensureLemmaTable(lang: string): Promise<void> {
    if (!lang || lang === heldLang) return
    if (heldLang) invoke('release_lemma_table', { lang: heldLang }).catch(() => {})
    heldLang = lang
    // The table held is let go when the page goes; until a table is held there is none to release.
    if (!releasesOnLeave) {
      releasesOnLeave = true
      window.addEventListener('pagehide', releaseHeldTable)
    }
    await invoke('load_lemma_table', { lang }).catch(() => {})
  }

  function dictionariesFor(src: string, tgt: string): Promise<DictSource[]> {
    const key = `${src}:${tgt}`
    const known = pairDicts.get(key)
    if (known) return Promise.resolve(known)
    return invoke<unknown>('list_dictionaries_for_pair', { sourceLang: src, targetLang: tgt }).then(
      (list) => {
        const dicts = Array.isArray(list) ? (list as DictSource[]) : []
        pairDicts.set(key, dicts)
        return dicts
      },
      () => {
        pairDicts.set(key, [])
        return []
      },
    )
  }

  function onlineLookupOn(): Promise<boolean> {
    if (!onlineSetting)
      onlineSetting = invoke<boolean>('load_online_lookup').then(
        (v) => v !== false,
        () => true,
      )
    return onlineSetting
  }

  async function lookupIn(id: string, gen: number): Promise<LookupResult | null> {
    const word = selectedWord.value ?? ''
    const key = cacheKey(word, id)
    const hit = cache.get(key)
    if (hit) {
      setState(id, { result: hit, loading: false, error: null, fetched: true })
      return hit
    }
    setState(id, { result: null, loading: true, error: null, fetched: false })
    try {
      const online = id === ONLINE_SOURCE
      const answer = online
        ? await invoke<LookupResult>('online_lookup_word', { word, sourceLang: sourceLang.value, targetLang: targetLang.value })
        : await invoke<LookupResult>('lookup_word', { word, sourceLang: sourceLang.value, targetLang: targetLang.value, offlineOnly: true, dictId: id, reading: reading || null })
      const result: LookupResult = { ...answer, entries: Array.isArray(answer?.entries) ? answer.entries : [], ...(online ? { source: ONLINE_SOURCE } : {}) }
      if (gen !== generation) return result
      remember(key, result)
      setState(id, { result, loading: false, error: null, fetched: true })
      return result
    } catch (e) {
      if (gen === generation) setState(id, { result: null, loading: false, error: errorText(e), fetched: true })
      return null
    }
  }

  async function lookUpSelection(gen: number): Promise<void> {
    await ensureLemmaTable(sourceLang.value)
    if (gen !== generation) return
    const [dicts, online] = await Promise.all([dictionariesFor(sourceLang.value, targetLang.value), onlineLookupOn()])
    if (gen !== generation) return
    availableSources.value = [...dicts, ...(online ? [{ id: ONLINE_SOURCE, name: 'Translate', target_lang: targetLang.value }] : [])]
    if (dicts.length === 0) {
      if (!online) return
      activeSource.value = ONLINE_SOURCE
      await lookupIn(ONLINE_SOURCE, gen)
      return
    }
    activeSource.value = dicts[0].id
    const results = await Promise.all(dicts.map((d) => lookupIn(d.id, gen)))
    if (gen !== generation) return
    const first = dicts.findIndex((_, i) => hasEntries(results[i]))
    if (first >= 0) {
      activeSource.value = dicts[first].id
      return
    }
    if (!online) return
    activeSource.value = ONLINE_SOURCE
    await lookupIn(ONLINE_SOURCE, gen)
  }

  function resetSelectionState(): number {
    generation++
    states.value = {}
    activeSource.value = ''
    return generation
  }

  function selectWord(word: string, src: string, tgt: string, context: SourceContext | null = null, wordReading?: string | null): Promise<void> {
    const gen = resetSelectionState()
    selectedWord.value = word
    sourceLang.value = baseLangCode(src)
    targetLang.value = baseLangCode(tgt)
    selectedContext.value = context
    availableSources.value = []
    reading = wordReading ?? ''
    return lookUpSelection(gen)
  }

  function setActiveSource(id: string): void {
    activeSource.value = id
    const state = states.value[id]
    if (selectedWord.value && !state?.result && !state?.loading) void lookupIn(id, generation)
  }

  function clearSelection(): void {
    resetSelectionState()
    selectedWord.value = null
    availableSources.value = []
    selectedContext.value = null
  }

  // Asks whether the pair has an offline dictionary and keeps the answer under the pair; a failed
  // check counts as none. Resolves to the answer even when a newer check of the pair overtook it.
  async function checkDictAvailable(src: string, tgt: string): Promise<boolean> {
    const sourceCode = baseLangCode(src)
    const targetCode = baseLangCode(tgt)
    const key = pairKey(sourceCode, targetCode)
    const run = ++availabilityCheck
    latestCheck.set(key, run)
    const installed = await invoke<boolean>('check_dict_installed', { sourceLang: sourceCode, targetLang: targetCode }).then(
      (answer) => answer === true,
      () => false,
    )
    if (latestCheck.get(key) === run) installedByPair.value = { ...installedByPair.value, [key]: installed }
    return installed
  }

  // The entries of every dictionary that answered with some, in source order; each names its
  // dictionary when more than one dictionary gave entries.
  function offlineDefinitionSnapshot(): SnapshotEntry[] {
    const answered = availableSources.value
      .filter((s) => s.id !== ONLINE_SOURCE)
      .map((s) => ({ source: s, result: states.value[s.id]?.result }))
      .filter((a) => hasEntries(a.result))
    const named = answered.length > 1
    return answered.flatMap((a) => a.result!.entries.map((e) => snapshotEntry(e, named ? a.source.name : undefined)))
  }

  // Dictionaries installed or removed, or the online lookup switched, in another tab: the lists and
  // answers kept here are asked for again.
  onOtherTabs((news) => news.kind === 'dictionaries' && forgetCaches())

  function forgetCaches(): void {
    cache.clear()
    pairDicts.clear()
    onlineSetting = null
    // The pairs asked about so far are asked again; their old answers stand until then.
    for (const key of [...latestCheck.keys()]) {
      const [src, tgt] = key.split(':')
      void checkDictAvailable(src, tgt)
    }
    if (!selectedWord.value) {
      states.value = {}
      availableSources.value = []
      return
    }
    void lookUpSelection(resetSelectionState())
  }

  // The spoken word as a playable in-memory address of its MP3 bytes.
  async function wordAudio(word: string, lang: string): Promise<string> {
    const bytes = await invoke<number[]>('get_tts_audio', { word, lang })
    return URL.createObjectURL(new Blob([new Uint8Array(bytes ?? [])], { type: 'audio/mpeg' }))
  }

  function releaseHeldTable(): void {
    if (heldLang) invoke('release_lemma_table', { lang: heldLang }).catch(() => {})
    heldLang = ''
  }

  return {
    selectedWord,
    sourceLang,
    targetLang,
    dictAvailable,
    selectedContext,
    availableSources,
    activeSource,
    lookupResult,
    lookupLoading,
    offlineAnsweredNone,
    lookupError,
    dictionariesLoading,
    selectWord,
    setActiveSource,
    clearSelection,
    checkDictAvailable,
    offlineDefinitionSnapshot,
    dictionariesChanged: forgetCaches,
    wordAudio,
  }
})
