import { onMounted, ref } from 'vue'
import { process as shellProcess, updater, type UpdateHandle } from '@/native'
import { afterPaintWhenIdle } from '@/lib/after_paint'
import { errorText } from '@/lib/errors'

export type UpdatePhase = 'idle' | 'checking' | 'uptodate' | 'available' | 'downloading' | 'ready' | 'failed' | 'disabled'

// A build whose update address was never filled in names this marker in the check's failure.
const UNCONFIGURED_ENDPOINT = '__r2_public_url_host__'

export function updatePercent(progress: { downloaded: number; total: number | null }): number | null {
  if (!progress.total || progress.total <= 0) return null
  return Math.min(100, Math.round((progress.downloaded / progress.total) * 100))
}

// `checkAfterPaint`: the automatic check waits for the page to have painted (the app's start,
// whose first screen does not depend on it).
export function useUpdater(options: { autoCheck?: boolean; checkAfterPaint?: boolean } = {}) {
  const phase = ref<UpdatePhase>('idle')
  const update = ref<UpdateHandle | null>(null)
  const progress = ref<{ downloaded: number; total: number | null }>({ downloaded: 0, total: null })
  const error = ref('')
  let busy = false

  async function recheck(): Promise<void> {
    if (busy) return
    busy = true
    phase.value = 'checking'
    error.value = ''
    try {
      const found = await updater.check()
      update.value = found ?? null
      phase.value = found ? 'available' : 'uptodate'
    } catch (e) {
      const text = errorText(e)
      // No update server is no failure: the shell answered without asking anyone.
      if (text.toLowerCase().includes(UNCONFIGURED_ENDPOINT)) {
        phase.value = 'disabled'
        return
      }
      console.error('[updater] check failed:', e)
      error.value = text
      phase.value = 'failed'
    } finally {
      busy = false
    }
  }

  async function install(): Promise<void> {
    if (!update.value || busy) return
    busy = true
    phase.value = 'downloading'
    progress.value = { downloaded: 0, total: null }
    error.value = ''
    try {
      await updater.downloadAndInstall(update.value, (event) => {
        if (event.event === 'Started') progress.value = { downloaded: 0, total: event.data?.contentLength ?? null }
        else if (event.event === 'Progress') progress.value = { ...progress.value, downloaded: progress.value.downloaded + event.data.chunkLength }
        else if (event.event === 'Finished') phase.value = 'ready'
      })
      phase.value = 'ready'
    } catch (e) {
      console.error('[updater] install failed:', e)
      error.value = errorText(e)
      phase.value = 'failed'
    } finally {
      busy = false
    }
  }

  async function relaunch(): Promise<void> {
    try {
      await shellProcess.relaunch()
    } catch (e) {
      console.error('[updater] relaunch failed:', e)
    }
  }

  if (options.autoCheck ?? true) onMounted(() => void (options.checkAfterPaint ? afterPaintWhenIdle().then(recheck) : recheck()))
  return { phase, update, progress, error, recheck, install, relaunch }
}
