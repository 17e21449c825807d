import { computed, ref } from 'vue'
import { errorText } from '@/lib/errors'
import { catalogInstallError, importerCall, type CatalogEntry } from '@/lib/dict_catalog'
import { useDictInstallStore } from '@/stores/dict_install'
import { useNativeEvent } from './useNativeEvent'

export type CatalogInstallState = 'idle' | 'downloading' | 'importing' | 'done' | 'error'

// One catalogue install at a time per user of this composable: download, then the importer of the
// entry's format. Progress events count only in the phase they belong to. An entry whose format no
// importer reads is refused before anything is downloaded.
export function useCatalogInstall() {
  const store = useDictInstallStore()
  const state = ref<CatalogInstallState>('idle')
  const percent = ref(0)
  const error = ref('')

  useNativeEvent<{ percent?: number }>('catalog-download-progress', (p) => {
    if (state.value === 'downloading' && typeof p?.percent === 'number') percent.value = p.percent
  })
  useNativeEvent<{ percent?: number }>('dict-import-progress', (p) => {
    if (state.value === 'importing' && typeof p?.percent === 'number') percent.value = p.percent
  })

  const phaseLabel = computed(() => {
    if (state.value === 'downloading') return `Downloading ${percent.value}%`
    if (state.value === 'importing') return `Importing ${percent.value}%`
    if (state.value === 'done') return 'Installed'
    return ''
  })

  async function install(entry: CatalogEntry): Promise<boolean> {
    error.value = ''
    percent.value = 0
    if (!importerCall(entry.format, '', entry.source, entry.target)) {
      state.value = 'error'
      error.value = `Install failed: unsupported format ${entry.format}`
      return false
    }
    state.value = 'downloading'
    try {
      const path = await store.downloadCatalogFile(entry)
      state.value = 'importing'
      percent.value = 0
      await store.importFile(entry.format, path, entry.source, entry.target)
      state.value = 'done'
      store.installedChanged()
      return true
    } catch (e) {
      state.value = 'error'
      error.value = catalogInstallError(errorText(e), entry.source_attribution)
      return false
    }
  }

  function cancel(): void {
    store.cancelCatalogDownload()
  }

  function reset(): void {
    state.value = 'idle'
    percent.value = 0
    error.value = ''
  }

  return { state, percent, error, phaseLabel, install, cancel, reset }
}
