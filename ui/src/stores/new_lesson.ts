// What the new-lesson page asks of the native side besides models and books: metadata of a local
// media file, the file dialog, and whether Japanese support is installed.

import { defineStore } from 'pinia'
import { convertFileSrc, invoke } from '@/native'
import { chooseFiles as chooseLocalFiles, sendDroppedFiles, type SendingNews } from '@/services/files'
import { AUDIO_EXTENSIONS, EBOOK_EXTENSIONS, VIDEO_EXTENSIONS, classifyMediaFile, fileTitle, type MediaPreview } from '@/lib/media_sources'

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

export const useNewLessonStore = defineStore('newLesson', () => {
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

  // `onSend` follows the chosen files while a browser sends them to the app.
  function chooseFiles(onSend?: SendingNews): Promise<string[]> {
    return chooseLocalFiles({
      onSend,
      multiple: true,
      filters: [
        { name: 'Video', extensions: [...VIDEO_EXTENSIONS] },
        { name: 'Audio', extensions: [...AUDIO_EXTENSIONS] },
        { name: 'Ebook', extensions: [...EBOOK_EXTENSIONS] },
      ],
    })
  }

  // Files dropped on the page in a browser (the window reports its drops as paths).
  const sendDropped = (files: File[], onSend?: SendingNews) => sendDroppedFiles(files, onSend)

  // JMdict counts as done in a build that cannot download it: nothing could ever install it.
  async function japaneseSupport(): Promise<{ unidic: boolean; jmdict: boolean }> {
    const [unidic, jmdict, jmdictAvailable] = await Promise.all([
      invoke<boolean>('check_unidic_installed').catch(() => false),
      invoke<boolean>('check_jmdict_installed').catch(() => false),
      invoke<boolean>('check_jmdict_available').catch(() => true),
    ])
    return { unidic: unidic === true, jmdict: jmdict === true || jmdictAvailable === false }
  }

  return { localMediaInfo, chooseFiles, sendDropped, japaneseSupport }
})
