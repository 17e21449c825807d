// The native side's settings as the Settings window and the first-run set-up change them: the
// hosted-service key, the local and speech models on disk, the local model server's options, the
// native language and yt-dlp. Each change tells the stores that depend on it (models, lesson) at
// once. A read that fails gives the value a fresh profile would have; the key itself is never
// logged nor kept here.

import { defineStore } from 'pinia'
import { invoke } from '@/native'
import { readOnce } from '@/services/early_reads'
import { tellOtherTabs } from '@/services/other_tabs'
import { LOCAL_LLM_MODELS } from '@/lib/models'
import { useModelsStore } from './models'

export interface ServerSettings {
  localModel: string
  nParallel: number
  fullGpu: boolean
  nativeLanguage: string
}

const logFailure = (what: string) => (e: unknown) => console.error(`[settings] ${what} failed:`, e)

export const useSettingsStore = defineStore('settings', () => {
  const models = useModelsStore()

  // The values the Settings window starts from; each failed read gives its start value.
  async function loadServerSettings(): Promise<ServerSettings> {
    const [localModel, nParallel, background, nativeLanguage] = await Promise.all([
      invoke<string | null>('load_local_model').catch(() => null),
      invoke<number>('load_llm_n_parallel').catch(() => 1),
      invoke<boolean>('load_llm_background_mode').catch(() => true),
      invoke<string>('load_native_language').catch(() => ''),
    ])
    return {
      localModel: LOCAL_LLM_MODELS.some((m) => m.id === localModel) ? (localModel as string) : LOCAL_LLM_MODELS[0].id,
      nParallel: typeof nParallel === 'number' && Number.isFinite(nParallel) ? nParallel : 1,
      fullGpu: background !== true,
      nativeLanguage: typeof nativeLanguage === 'string' ? nativeLanguage : '',
    }
  }

  function saveLocalModel(model: string): Promise<void> {
    return invoke<null>('save_local_model', { model }).then(() => undefined, logFailure('save_local_model'))
  }

  function saveLlmProvider(provider: 'local' | 'openrouter'): Promise<void> {
    return invoke<null>('save_llm_provider', { provider }).then(() => undefined)
  }

  // A dragged slider sends a value per step; each save waits for the one before, since the native
  // side runs these commands on a pool where a later call can finish first and leave an older value.
  let parallelSaves: Promise<void> = Promise.resolve()
  function saveNParallel(n: number): void {
    parallelSaves = parallelSaves.then(() => invoke('save_llm_n_parallel', { n }).then(() => undefined, logFailure('save_llm_n_parallel')))
  }

  function saveFullGpu(fullGpu: boolean): void {
    invoke('save_llm_background_mode', { enabled: !fullGpu }).catch(logFailure('save_llm_background_mode'))
  }

  async function loadNativeLanguage(): Promise<string> {
    const lang = await invoke<string>('load_native_language')
    return typeof lang === 'string' ? lang : ''
  }

  // At the start, the answer the page's first script asked for serves (readOnce).
  function isNativeLanguageConfirmed({ atStart = false } = {}): Promise<boolean> {
    const read = atStart ? readOnce : invoke
    return read<boolean>('is_native_language_confirmed').then(
      (v) => v === true,
      () => false,
    )
  }

  // Rejects with the native text; the lesson page follows the new language either way, in this tab
  // and in the app's other tabs.
  async function confirmNativeLanguage(lang: string): Promise<void> {
    try {
      await invoke('confirm_native_language', { lang })
    } finally {
      tellOtherTabs({ kind: 'native-language' })
      // The lesson store is fetched with the lesson page, not at the start.
      void import('./lesson').then(({ useLessonStore }) => useLessonStore().loadNativeLanguage())
    }
  }

  function hostOs(): Promise<string> {
    return invoke<string>('host_os').catch(() => '')
  }

  // The key is checked with the service before it is stored; a refusal stores nothing.
  async function saveKey(key: string): Promise<void> {
    await invoke('validate_openrouter_key', { key })
    await invoke('save_openrouter_key', { key })
    void models.refreshKey()
  }

  async function removeKey(): Promise<void> {
    await invoke('save_openrouter_key', { key: '' })
    void models.refreshKey()
  }

  function hasKey(): Promise<boolean> {
    return models.refreshKey()
  }

  // Whether a speech model is on disk; rejects when the check fails.
  function speechModelPresent(model: string): Promise<boolean> {
    return invoke<boolean>('check_model', { model }).then((v) => v === true)
  }

  async function downloadSpeechModel(model: string): Promise<void> {
    await invoke('download_model', { model })
    void models.refreshSpeechModels()
  }

  function saveSpeechModel(model: string): Promise<void> {
    return invoke<null>('save_whisper_model', { model }).then(() => void models.refreshSpeechModels())
  }

  function cancelSpeechDownload(): void {
    invoke('cancel_whisper_download').catch(logFailure('cancel_whisper_download'))
  }

  async function deleteSpeechModel(model: string): Promise<void> {
    await invoke('delete_whisper_model', { model })
    void models.refreshSpeechModels()
  }

  // Local translation models present on disk (a failure or a non-list counts as none).
  async function localModelsPresent(): Promise<string[]> {
    try {
      const list = await invoke<unknown>('list_local_models')
      return Array.isArray(list) ? list.map((m: { id?: unknown }) => m?.id).filter((id): id is string => typeof id === 'string') : []
    } catch {
      return []
    }
  }

  // Resolves with the stored file's path.
  async function downloadLocalModel(modelId: string): Promise<string> {
    const path = await invoke<string>('download_local_model', { modelId })
    void models.refreshLocalModels()
    return path
  }

  function cancelLocalDownload(): void {
    invoke('cancel_llm_download').catch(logFailure('cancel_llm_download'))
  }

  async function deleteLocalModel(modelId: string): Promise<void> {
    await invoke('delete_local_model', { modelId })
    void models.refreshLocalModels()
  }

  function loadYtdlpAutoUpdate(): Promise<boolean> {
    return invoke<boolean>('load_ytdlp_auto_update').then((v) => v !== false)
  }

  function saveYtdlpAutoUpdate(enabled: boolean): Promise<void> {
    return invoke<null>('save_ytdlp_auto_update', { enabled }).then(() => undefined)
  }

  function installedYtdlpVersion(): Promise<string> {
    return invoke<string>('get_installed_ytdlp_version')
  }

  function latestYtdlpVersion(): Promise<string> {
    return invoke<string>('get_latest_ytdlp_version')
  }

  function updateYtdlp(version: string): Promise<void> {
    return invoke<null>('download_ytdlp_update', { version }).then(() => undefined)
  }

  return {
    loadServerSettings,
    saveLocalModel,
    saveLlmProvider,
    saveNParallel,
    saveFullGpu,
    loadNativeLanguage,
    isNativeLanguageConfirmed,
    confirmNativeLanguage,
    hostOs,
    saveKey,
    removeKey,
    hasKey,
    speechModelPresent,
    downloadSpeechModel,
    saveSpeechModel,
    cancelSpeechDownload,
    deleteSpeechModel,
    localModelsPresent,
    downloadLocalModel,
    cancelLocalDownload,
    deleteLocalModel,
    loadYtdlpAutoUpdate,
    saveYtdlpAutoUpdate,
    installedYtdlpVersion,
    latestYtdlpVersion,
    updateYtdlp,
  }
})
