import { ref } from 'vue'
import { invoke } from '@/native'
import type { JapaneseDownloadProgress, UnidicOffer } from '@/lib/japanese_install'
import { useNativeEvent } from './useNativeEvent'


// The install state of one Japanese data set: asks whether it is installed at once, follows its
// download's progress events, and downloads or cancels on request. A cancel is no error.
function useJapaneseInstall(kind: 'unidic' | 'jmdict') {
  const installed = ref(false)
  const checked = ref(false)
  const downloading = ref(false)
  const progress = ref<JapaneseDownloadProgress | null>(null)
  const error = ref<string | null>(null)

  // False only for a data set this build cannot download at all (JMdict without a source).
  const available = ref(true)
  // UniDic: whether the install takes the archive on this computer or downloads it, and its size
  // (null when the app did not say).
  const offer = ref<UnidicOffer | null>(null)

  Promise.all([
    invoke<boolean>(`check_${kind}_installed`).catch(() => false),
    kind === 'jmdict' ? invoke<boolean>('check_jmdict_available').catch(() => true) : true,
    kind === 'unidic' ? invoke<UnidicOffer>('get_unidic_offer').catch(() => null) : null,
  ]).then(([answer, canDownload, source]) => {
    installed.value = answer === true
    available.value = canDownload !== false
    offer.value = source && typeof source.local === 'boolean' && typeof source.archive_bytes === 'number' ? source : null
    checked.value = true
  })

  useNativeEvent<JapaneseDownloadProgress>(`${kind}-download-progress`, (payload) => {
    progress.value = payload
    if (payload.phase !== 'done') return
    downloading.value = false
    installed.value = true
  })

  async function install(): Promise<void> {
    if (downloading.value) return
    error.value = null
    progress.value = { phase: 'downloading', percent: 0, downloaded_mb: 0, total_mb: 0 }
    downloading.value = true
    try {
      await invoke(`download_${kind}`)
      installed.value = true
      downloading.value = false
    } catch (e) {
      const text = typeof e === 'string' ? e : e instanceof Error && e.message ? e.message : 'Download failed'
      if (text !== 'cancelled') error.value = text
      downloading.value = false
      progress.value = null
    }
  }

  function cancel(): void {
    invoke(`cancel_${kind}_download`).catch(() => {})
  }

  return { installed, available, offer, checked, downloading, progress, error, install, cancel }
}

export type JapaneseInstall = ReturnType<typeof useJapaneseInstall>

export const useUnidicInstall = () => useJapaneseInstall('unidic')
export const useJmdictInstall = () => useJapaneseInstall('jmdict')
