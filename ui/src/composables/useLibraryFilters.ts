import { computed, reactive, watch } from 'vue'
import { getPref, setPref } from '@/services/prefs'
import { DEFAULT_LIBRARY_FILTERS, filtersActive, restoredFilters, type LibraryFilters } from '@/lib/library_items'

const PREF_KEY = 'library.filters'

// The library's filters, remembered across runs without the search text: a search is a
// moment's question, the rest is how the learner likes to see the library.
export function useLibraryFilters() {
  const filters = reactive<LibraryFilters>(restoredFilters(getPref(PREF_KEY)))

  watch(
    () => ({ ...filters }),
    (f) => setPref(PREF_KEY, { lang: f.lang, dateRange: f.dateRange, status: f.status, sort: f.sort }),
  )

  function update(fields: Partial<LibraryFilters>): void {
    Object.assign(filters, fields)
  }

  function reset(): void {
    Object.assign(filters, DEFAULT_LIBRARY_FILTERS)
  }

  const isActive = computed(() => filtersActive(filters))
  return { filters, update, reset, isActive }
}
