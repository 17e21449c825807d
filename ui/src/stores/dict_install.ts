// Getting dictionaries onto the machine: the working catalogue (built-in entries with the release
// server's catalogue merged in once per run), catalogue downloads, file detection, the importers,
// the installed lists and their removal. Every change of the installed set tells the dictionary
// store, whose lookups then ask again.

import { defineStore } from 'pinia'
import { ref, shallowRef } from 'vue'
import { invoke } from '@/native'
import { chooseFiles } from '@/services/files'
import { tellOtherTabs } from '@/services/other_tabs'
import { mainDictionaryFile } from '@/lib/browser_files'
import { BUILTIN_CATALOG, importerCall, mergeCatalog, type CatalogEntry } from '@/lib/dict_catalog'
import { useDictionaryStore } from './dictionary'

export interface InstalledDictionary {
  filename: string
  source_lang: string
  target_lang: string
  entry_count: number
  file_size: number
  book_name: string
}

export interface FrequencyList {
  filename: string
  source_lang: string
  entry_count: number
  file_size: number
  book_name: string
}

export interface DetectedDictionary {
  kind: string
  book_name: string
  word_count: number
  detected_source_lang?: string | null
  detected_target_lang?: string | null
}

const listOrEmpty = <T>(cmd: string) =>
  invoke<unknown>(cmd).then(
    (v) => (Array.isArray(v) ? (v as T[]) : []),
    () => [] as T[],
  )

export const useDictInstallStore = defineStore('dictInstall', () => {
  const catalog = shallowRef<CatalogEntry[]>([...BUILTIN_CATALOG])
  const installedDicts = ref<InstalledDictionary[]>([])
  const frequencyLists = ref<FrequencyList[]>([])
  let remoteLoad: Promise<void> | null = null

  // Merges the release server's catalogue once per run; a failed fetch lets the next caller try.
  function loadRemoteCatalog(): Promise<void> {
    if (remoteLoad) return remoteLoad
    remoteLoad = invoke<unknown>('fetch_dict_catalog').then(
      (remote) => {
        if (Array.isArray(remote) && remote.length > 0) catalog.value = mergeCatalog(catalog.value, remote as CatalogEntry[])
      },
      (e) => {
        console.warn('[dict] catalogue fetch failed:', e)
        remoteLoad = null
      },
    )
    return remoteLoad
  }

  async function refreshLists(): Promise<void> {
    const [dicts, lists] = await Promise.all([listOrEmpty<InstalledDictionary>('list_installed_dicts'), listOrEmpty<FrequencyList>('list_frequency_lists')])
    installedDicts.value = dicts
    frequencyLists.value = lists
  }

  function installedChanged(): void {
    useDictionaryStore().dictionariesChanged()
    tellOtherTabs({ kind: 'dictionaries' })
  }

  function downloadCatalogFile(entry: CatalogEntry): Promise<string> {
    // The size bounds the download: an endless reply stops a little past what the entry shows.
    return invoke<string>('download_catalog_file', { url: entry.url, expectedSha: entry.sha256 ?? null, sizeBytes: entry.sizeBytes })
  }

  function cancelCatalogDownload(): void {
    invoke('cancel_catalog_download').catch(() => {})
  }

  // Runs the importer of `format` and answers what it says of the import (a Yomitan import: the
  // kanji entries it left out); rejects "unsupported format {format}" for one it does not know.
  async function importFile(format: string, path: string, sourceLang: string, targetLang: string): Promise<unknown> {
    const call = importerCall(format, path, sourceLang, targetLang)
    if (!call) throw new Error(`unsupported format ${format}`)
    return invoke<unknown>(call.command, call.args)
  }

  function detect(command: 'detect_yomitan_languages' | 'detect_stardict_zip_languages' | 'detect_dictd_languages' | 'detect_stardict_languages', path: string) {
    const key = { detect_yomitan_languages: 'path', detect_stardict_zip_languages: 'zipPath', detect_dictd_languages: 'filePath', detect_stardict_languages: 'ifoPath' }[command]
    return invoke<DetectedDictionary>(command, { [key]: path })
  }

  // The one dictionary file the user picks; null when the dialog is dismissed. In a browser the
  // files that go with it (a StarDict .idx and .dict, a dictd .dict.dz) are chosen with it.
  async function pickDictionaryFile(): Promise<string | null> {
    const extensions = ['ifo', 'index', 'xz', 'zip', 'json']
    const paths = await chooseFiles({ filters: [{ name: 'Dictionary', extensions }], companions: ['idx', 'dict', 'dz', 'syn'] })
    return mainDictionaryFile(paths, extensions)
  }

  function deleteDictionary(filename: string): Promise<void> {
    return invoke<null>('delete_dictionary', { filename }).then(() => undefined)
  }

  function deleteFrequencyList(filename: string): Promise<void> {
    return invoke<null>('delete_frequency_list', { filename }).then(() => undefined)
  }

  function loadOnlineLookup(): Promise<boolean> {
    return invoke<boolean>('load_online_lookup').then((v) => v !== false)
  }

  function saveOnlineLookup(enabled: boolean): void {
    invoke('save_online_lookup', { enabled }).then(installedChanged, (e) => console.error('[dict] save_online_lookup failed:', e))
  }

  return {
    catalog,
    installedDicts,
    frequencyLists,
    loadRemoteCatalog,
    refreshLists,
    installedChanged,
    downloadCatalogFile,
    cancelCatalogDownload,
    importFile,
    detect,
    pickDictionaryFile,
    deleteDictionary,
    deleteFrequencyList,
    loadOnlineLookup,
    saveOnlineLookup,
  }
})
