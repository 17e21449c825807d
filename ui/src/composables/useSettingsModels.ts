import { computed, reactive } from 'vue'
import { errorText } from '@/lib/errors'
import { LOCAL_LLM_MODELS, WHISPER_MODELS } from '@/lib/models'
import { useSettingsStore } from '@/stores/settings'
import { useNativeEvent } from './useNativeEvent'

export interface LocalModelRow {
  downloaded: boolean
  downloading: boolean
  verifying: boolean
  percent: number | null
}

export interface SpeechProgress {
  percent: number
  downloaded_mb: number
  total_mb: number
}

export interface SpeechModelRow {
  downloaded: boolean
  downloading: boolean
  progress: SpeechProgress | null
}

// The model rows of the Settings window, alive as long as the window: downloads started here keep
// their rows while another section is shown. While any model downloads, no other model can be
// downloaded or removed. Failures are logged only; the row returns to its Download button.
export function useSettingsModels(onChosenLocalModel: (id: string) => void) {
  const settings = useSettingsStore()
  const local = reactive<Record<string, LocalModelRow>>(
    Object.fromEntries(LOCAL_LLM_MODELS.map((m) => [m.id, { downloaded: false, downloading: false, verifying: false, percent: null }])),
  )
  const speech = reactive<Record<string, SpeechModelRow>>(Object.fromEntries(WHISPER_MODELS.map((m) => [m.id, { downloaded: false, downloading: false, progress: null }])))

  const busy = computed(() => Object.values(local).some((r) => r.downloading) || Object.values(speech).some((r) => r.downloading))

  useNativeEvent<{ model_id?: string; percent?: number; phase?: string }>('local-model-download-progress', (p) => {
    const row = p?.model_id ? local[p.model_id] : undefined
    if (!row) return
    row.verifying = p.phase === 'verifying'
    if (typeof p.percent === 'number') row.percent = p.percent
  })
  useNativeEvent<SpeechProgress>('model-download-progress', (p) => {
    const row = Object.values(speech).find((r) => r.downloading)
    if (row && p) row.progress = p
  })

  async function refreshLocal(): Promise<void> {
    const present = await settings.localModelsPresent()
    for (const [id, row] of Object.entries(local)) row.downloaded = present.includes(id)
  }

  function refreshSpeech(): void {
    for (const [id, row] of Object.entries(speech))
      settings.speechModelPresent(id).then(
        (present) => (row.downloaded = present),
        () => {},
      )
  }

  async function downloadLocal(id: string): Promise<void> {
    const row = local[id]
    if (!row || busy.value) return
    onChosenLocalModel(id)
    row.downloading = true
    row.percent = 0
    console.info(`[local-llm] download started: ${id}`)
    try {
      const path = await settings.downloadLocalModel(id)
      await refreshLocal()
      console.info(`[local-llm] download finished: ${id} → ${path}`)
    } catch (e) {
      console.error(`[local-llm] download FAILED: ${id} — ${errorText(e)}`)
    } finally {
      row.downloading = false
      row.verifying = false
      row.percent = null
    }
  }

  async function removeLocal(id: string, label: string): Promise<void> {
    if (busy.value || !window.confirm(`Remove the ${label} translation model to free disk space? You can re-download it anytime.`)) return
    try {
      await settings.deleteLocalModel(id)
      await refreshLocal()
    } catch (e) {
      console.error(`[local-llm] remove failed: ${id} —`, e)
    }
  }

  async function downloadSpeech(id: string): Promise<void> {
    const row = speech[id]
    if (!row || busy.value) return
    row.downloading = true
    row.progress = null
    try {
      await settings.downloadSpeechModel(id)
      row.downloaded = true
    } catch (e) {
      console.error('Download failed:', e)
    } finally {
      row.downloading = false
      row.progress = null
    }
  }

  async function removeSpeech(id: string, label: string): Promise<void> {
    if (busy.value || !window.confirm(`Remove the ${label} transcription model to free disk space? You can re-download it anytime.`)) return
    try {
      await settings.deleteSpeechModel(id)
      speech[id].downloaded = false
    } catch (e) {
      console.error(`[whisper] remove failed: ${id} —`, e)
    }
  }

  return { local, speech, busy, refreshLocal, refreshSpeech, downloadLocal, removeLocal, downloadSpeech, removeSpeech }
}
