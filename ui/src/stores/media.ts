// What the home page asks of the native side: metadata of a video address or a local file, book
// import, the installed speech and translation models, the hosted-service key, the file dialog
// and the window's drag-and-drop.

import { defineStore } from 'pinia'
import { convertFileSrc, dialog, getCurrentWindow, invoke, type DragDropEvent, type UnlistenFn } from '@/native'
import { AUDIO_EXTENSIONS, EBOOK_EXTENSIONS, VIDEO_EXTENSIONS, classifyMediaFile, fileTitle } from '@/lib/media_sources'
import { WHISPER_MODELS } from '@/lib/models'
import { hostedModelOptions, type HostedModel, type PriceMap } from '@/lib/models'
import { ref } from 'vue'

export interface MediaPreview {
  title: string
  thumbnail: string
  duration: number
  uploader: string
  view_count: number
  language?: string | null
  mediaType?: 'video' | 'audio'
}

export interface ImportedBook {
  id: string
  title?: string | null
}

function readMediaDuration(path: string, kind: 'video' | 'audio'): Promise<number> {
  return new Promise((resolve, reject) => {
    const element = document.createElement(kind)
    element.preload = 'metadata'
    element.muted = true
    const done = () => {
      element.removeAttribute('src')
      element.load()
    }
    element.onloadedmetadata = () => {
      const d = element.duration
      done()
      resolve(Number.isFinite(d) ? d : 0)
    }
    element.onerror = () => {
      done()
      reject(new Error(kind === 'audio' ? 'Cannot read audio file. Check the format is supported.' : 'Cannot read video file. Check the format is supported.'))
    }
    element.src = convertFileSrc(path)
  })
}

let pricing: Promise<PriceMap> | null = null

export const useMediaStore = defineStore('media', () => {
  const hostedOptions = ref<HostedModel[]>(hostedModelOptions({}))

  async function videoInfo(url: string): Promise<MediaPreview> {
    const text = await invoke<string>('get_video_info', { url })
    return JSON.parse(text) as MediaPreview
  }

  // Reads a local file's metadata through its asset address; a video also gets a thumbnail.
  async function localMediaInfo(path: string): Promise<MediaPreview> {
    const kind = classifyMediaFile(path) === 'audio' ? 'audio' : 'video'
    const duration = await readMediaDuration(path, kind)
    let thumbnail = ''
    if (kind === 'video') {
      try {
        thumbnail = await invoke<string>('extract_thumbnail', { filePath: path })
      } catch (e) {
        console.error('Thumbnail extraction failed:', e)
      }
    }
    return { title: fileTitle(path), thumbnail, duration, uploader: '', view_count: 0, mediaType: kind }
  }

  const importEpub = (path: string) => invoke<ImportedBook>('import_epub', { path })

  // The downloaded speech models and the saved choice; failures count as none.
  async function speechModels(): Promise<{ downloaded: string[]; saved: string | null }> {
    const [flags, saved] = await Promise.all([
      Promise.all(WHISPER_MODELS.map((m) => invoke<boolean>('check_model', { model: m.id }).catch(() => false))),
      invoke<string | null>('load_whisper_model').catch(() => null),
    ])
    return { downloaded: WHISPER_MODELS.filter((_, i) => flags[i] === true).map((m) => m.id), saved: typeof saved === 'string' ? saved : null }
  }

  function saveWhisperModel(model: string): void {
    invoke('save_whisper_model', { model }).catch((e) => console.error('[whisper] save_whisper_model failed:', e))
  }

  const hasOpenrouterKey = () => invoke<boolean>('has_openrouter_key').then((v) => v === true, () => false)

  async function localModelIds(): Promise<string[]> {
    try {
      const list = await invoke<{ id: string }[]>('list_local_models')
      return (list ?? []).map((m) => m.id)
    } catch {
      return []
    }
  }

  // The hosted models' live prices, asked once per run and shared.
  function loadHostedPrices(): void {
    if (!pricing) pricing = invoke<PriceMap | null>('openrouter_model_pricing').then((m) => m ?? {}, () => ({}))
    pricing.then((map) => (hostedOptions.value = hostedModelOptions(map)))
  }

  async function chooseFiles(): Promise<string[]> {
    const answer = await dialog.open({
      multiple: true,
      filters: [
        { name: 'Video', extensions: [...VIDEO_EXTENSIONS] },
        { name: 'Audio', extensions: [...AUDIO_EXTENSIONS] },
        { name: 'Ebook', extensions: [...EBOOK_EXTENSIONS] },
      ],
    })
    if (!answer) return []
    return Array.isArray(answer) ? answer : [answer]
  }

  const onDragDrop = (callback: (event: DragDropEvent) => void): Promise<UnlistenFn> => getCurrentWindow().onDragDropEvent(callback)

  const japaneseSupport = async () => {
    const [unidic, jmdict] = await Promise.all([
      invoke<boolean>('check_unidic_installed').catch(() => false),
      invoke<boolean>('check_jmdict_installed').catch(() => false),
    ])
    return { unidic: unidic === true, jmdict: jmdict === true }
  }

  return { hostedOptions, videoInfo, localMediaInfo, importEpub, speechModels, saveWhisperModel, hasOpenrouterKey, localModelIds, loadHostedPrices, chooseFiles, onDragDrop, japaneseSupport }
})
