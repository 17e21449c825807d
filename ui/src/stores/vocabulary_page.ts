// What the vocabulary page shows and does: the filters, the language pairs and sources they offer,
// the listed rows and their counts, the selected word with its definition, and the deletions of
// one word or of every word the filters match. The page creates it and disposes of it when it
// closes (disposeVocabularyPage), so every visit starts from the default filters as before; the
// native event that refreshes it after a sync stays with the page, which owns its lifetime.

import { computed, reactive, ref, watch } from 'vue'
import { defineStore, getActivePinia } from 'pinia'
import { toast } from '@/services/toast'
import { useCommandQuery } from '@/composables/useCommandQuery'
import {
  DEFAULT_VOCAB_FILTERS,
  distinctSources,
  exportPair,
  moveCount,
  sortPairs,
  sourceStillListed,
  sumStats,
  vocabFilterArgs,
  vocabPageArgs,
  wordCountText,
  type LangPair,
  type VocabCounts,
  type VocabFilters,
  type VocabRow,
  type VocabSource,
} from '@/lib/vocab_review'
import { useVocabularyReviewStore } from '@/stores/vocabulary_review'

export const useVocabularyPageStore = defineStore('vocabularyPage', () => {
  const review = useVocabularyReviewStore()

  const filters = reactive<VocabFilters>({ ...DEFAULT_VOCAB_FILTERS })
  const pairs = ref<LangPair[]>([])
  const pairsLoaded = ref(false)
  const sources = ref<VocabSource[]>([])
  const counts = ref<VocabCounts>({ total: 0, learning: 0, known: 0, ignored: 0 })
  const selectedId = ref<number | null>(null)
  const pendingDelete = ref<VocabRow | null>(null)
  const bulk = ref<{ count: number | null; word: string } | null>(null)
  const bulkBusy = ref(false)

  const rows = useCommandQuery<VocabRow[]>(
    'get_vocab_page',
    computed(() => vocabPageArgs(filters)),
  )
  const listed = computed(() => rows.data.value ?? [])
  // The list is read without definitions (thousands of saved entries would travel with every
  // keystroke of the search); the definition of the row that opens is read then, and kept.
  const definitions = reactive(new Map<number, string | null>())
  const selected = computed(() => {
    const row = listed.value.find((r) => r.id === selectedId.value)
    if (!row) return null
    return { ...row, definition: definitions.has(row.id) ? definitions.get(row.id) : undefined }
  })
  const languages = computed(() => distinctSources(pairs.value))
  const toExport = computed(() => exportPair(filters.lang, pairs.value))

  async function readDefinition(id: number | null): Promise<void> {
    if (id == null || definitions.has(id)) return
    try {
      const definition = await review.definition(id)
      if (!definitions.has(id)) definitions.set(id, definition ?? null)
    } catch (e) {
      console.error('get_vocab_definition failed:', e)
    }
  }

  async function loadPairs(): Promise<LangPair[]> {
    const list = sortPairs((await review.langPairs()) ?? [])
    pairs.value = list
    return list
  }

  async function recomputeCounts(): Promise<void> {
    const chosen = filters.lang === 'all' ? pairs.value : pairs.value.filter((p) => p.sourceLang === filters.lang)
    if (chosen.length === 0) return
    try {
      counts.value = sumStats(await Promise.all(chosen.map((p) => review.stats(p))))
    } catch (e) {
      console.error('get_vocab_stats failed:', e)
    }
  }

  // The first load: a vocabulary of one language opens on that language.
  async function open(): Promise<void> {
    try {
      const list = await loadPairs()
      const only = distinctSources(list)
      if (only.length === 1) filters.lang = only[0]
    } catch (e) {
      console.error('get_vocab_lang_pairs failed:', e)
    } finally {
      pairsLoaded.value = true
    }
  }

  watch(selectedId, (id) => void readDefinition(id))
  watch(
    () => filters.lang,
    async (lang) => {
      try {
        const list = await review.sources(lang === 'all' ? null : lang)
        if (lang === filters.lang) sources.value = list ?? []
      } catch (e) {
        console.error('list_vocab_sources failed:', e)
      }
    },
    { immediate: true },
  )
  watch([sources, () => filters.source], () => {
    if (!sourceStillListed(filters.source, sources.value)) filters.source = 'all'
  })
  watch([() => filters.lang, pairs], () => void recomputeCounts())

  // Reads the pairs, the list and the counts again: a sync or another tab changed the words.
  async function refresh(): Promise<void> {
    try {
      await loadPairs()
    } catch (e) {
      console.error('Failed to refresh lang pairs:', e)
    }
    definitions.clear()
    void readDefinition(selectedId.value)
    void rows.refetch()
    void recomputeCounts()
  }

  function replaceRow(id: number, change: (row: VocabRow) => VocabRow | null): void {
    const next: VocabRow[] = []
    for (const r of listed.value) {
      if (r.id !== id) next.push(r)
      else {
        const changed = change(r)
        if (changed) next.push(changed)
      }
    }
    rows.mutate(next)
  }

  async function changeStatus(row: VocabRow, status: number): Promise<void> {
    try {
      await review.updateStatus(row, status)
    } catch {
      return
    }
    if (row.status === status) return
    counts.value = moveCount(counts.value, row.status, status)
    replaceRow(row.id, (r) => ({ ...r, status }))
  }

  async function confirmDeleteWord(): Promise<void> {
    const row = pendingDelete.value
    pendingDelete.value = null
    if (!row) return
    try {
      await review.deleteWord(row)
    } catch {
      return
    }
    replaceRow(row.id, () => null)
    if (selectedId.value === row.id) selectedId.value = null
    counts.value = moveCount(counts.value, row.status, 0)
  }

  function openBulkDelete(): void {
    if (listed.value.length === 0) return
    const word = listed.value[Math.floor(Math.random() * listed.value.length)].word
    const dialog = { count: null as number | null, word }
    bulk.value = dialog
    review.countFiltered(vocabFilterArgs(filters)).then(
      (n) => {
        if (bulk.value?.word === word) bulk.value = { ...bulk.value, count: n }
      },
      () => {},
    )
  }

  async function confirmBulkDelete(): Promise<void> {
    if (bulkBusy.value || listed.value.length === 0) return
    bulkBusy.value = true
    try {
      const deleted = await review.deleteFiltered(vocabFilterArgs(filters))
      rows.mutate([])
      selectedId.value = null
      filters.search = ''
      try {
        const list = await loadPairs()
        if (filters.lang !== 'all' && !list.some((p) => p.sourceLang === filters.lang)) filters.lang = 'all'
      } catch (e) {
        console.error('get_vocab_lang_pairs failed:', e)
      }
      await recomputeCounts()
      bulk.value = null
      toast.success(`Deleted ${wordCountText(deleted)}.`, { duration: 4000 })
    } catch (e) {
      console.error('Bulk delete failed:', e)
      toast.error(typeof e === 'string' ? e : e instanceof Error ? e.message : "Couldn't delete vocabulary.")
    } finally {
      bulkBusy.value = false
    }
  }

  function onDefinitionFetched(id: number, definition: string, phonetic: string | null): void {
    definitions.set(id, definition)
    replaceRow(id, (r) => ({ ...r, phonetic: phonetic ?? r.phonetic }))
  }

  function onFormsChanged(): void {
    void rows.refetch()
    void recomputeCounts()
  }

  return {
    filters,
    pairs,
    pairsLoaded,
    sources,
    counts,
    selectedId,
    pendingDelete,
    bulk,
    bulkBusy,
    listed,
    selected,
    languages,
    toExport,
    open,
    refresh,
    changeStatus,
    confirmDeleteWord,
    openBulkDelete,
    confirmBulkDelete,
    onDefinitionFetched,
    onFormsChanged,
  }
})

// Ends the page's store: its query and watchers stop, and its state is dropped, so the next visit
// creates it afresh (a setup store otherwise takes back the state the pinia still holds).
export function disposeVocabularyPage(store: ReturnType<typeof useVocabularyPageStore>): void {
  const id = store.$id
  store.$dispose()
  delete getActivePinia()?.state.value[id]
}
