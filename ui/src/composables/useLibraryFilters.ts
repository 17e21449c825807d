import { computed, onScopeDispose, reactive, watch } from 'vue'
import { getPref, onPrefFromOtherTab, setPref } from '@/services/prefs'
import { DEFAULT_LIBRARY_FILTERS, filtersActive, restoredFilters, type LibraryFilters } from '@/lib/library_items'

const PREF_KEY = 'library.filters'

// The library's filters, remembered across runs without the search text: a search is a
// moment's question, the rest is how the learner likes to see the library. Filters chosen in
// another page of the app are taken (the search stays); only what differs from the stored
// filters is written, so a search typed here never writes back what this page showed before.
export function useLibraryFilters() {
  const filters = reactive<LibraryFilters>(restoredFilters(getPref(PREF_KEY)))

  watch(
    () => ({ ...filters }),
    (f) => {
      const kept = { lang: f.lang, dateRange: f.dateRange, status: f.status, sort: f.sort }
      if (JSON.stringify(kept) !== JSON.stringify(getPref(PREF_KEY))) setPref(PREF_KEY, kept)
    },
  )
  onScopeDispose(onPrefFromOtherTab(PREF_KEY, (v) => Object.assign(filters, { ...restoredFilters(v), search: filters.search })))

  function update(fields: Partial<LibraryFilters>): void {
    Object.assign(filters, fields)
  }

  function reset(): void {
    Object.assign(filters, DEFAULT_LIBRARY_FILTERS)
  }

  const isActive = computed(() => filtersActive(filters))
  return { filters, update, reset, isActive }
}
