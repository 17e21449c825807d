import { markRaw } from 'vue'
import { toast } from '@/services/toast'
import ToastNotification from '@/components/ToastNotification.vue'
import { jobKind, type QueueJob } from '@/lib/queue_job'
import { getPref, setPref } from './prefs'

const NOTIFICATIONS_KEY = 'in-app-notifications-enabled'

export function notificationsEnabled(): boolean {
  const value = getPref(NOTIFICATIONS_KEY)
  return typeof value === 'boolean' ? value : true
}

export function setNotificationsEnabled(flag: boolean): void {
  setPref(NOTIFICATIONS_KEY, flag)
}

export function notifyJobFinished(job: Pick<QueueJob, 'kind' | 'title'>, status: string, failedStep?: string): void {
  if (!notificationsEnabled() || status === 'cancelled') return
  const message = job.title || 'Untitled'
  const translate = jobKind(job) === 'translate'
  if (status === 'done') {
    const title = translate ? 'Translation completed' : 'Transcription completed'
    toast.custom(markRaw(ToastNotification), { duration: 5000, componentProps: { title, message, status: 'success' } })
    return
  }
  const title = translate || failedStep === 'translation' ? 'Translation failed' : 'Transcription failed'
  toast.custom(markRaw(ToastNotification), { duration: 7000, componentProps: { title, message, status: 'error' } })
}
