// Usage analytics. This build carries no analytics project key, so `track` sends nothing; the
// identity is still created once and kept, as the preferences table expects.

import { getPref, setPref } from './prefs'
import { appVersion } from './app_version'

let started = false
const superProperties: Record<string, unknown> = {}

const round2 = (v: number) => Math.round(v * 100) / 100

export async function initAnalytics(): Promise<void> {
  if (started) return
  let id = getPref<string>('analytics_id')
  if (typeof id !== 'string' || !id) {
    id = crypto.randomUUID()
    setPref('analytics_id', id)
  }
  started = true
  try {
    superProperties.app_version = await appVersion()
  } catch (e) {
    console.warn('[analytics] app version fetch failed:', e)
  }
}

export function track(name: string, properties: Record<string, unknown> = {}): void {
  if (!started) return
  // No client without a project key: the event stops here.
  void name
  void properties
}

export function trackLessonImported(media: 'youtube' | 'video' | 'book', durationSeconds?: number): void {
  const props: Record<string, unknown> = { media }
  if (durationSeconds && durationSeconds > 0) props.media_duration_seconds = Math.round(durationSeconds)
  track('lesson_imported', props)
}

export function trackLessonDeleted(media: 'youtube' | 'local' | 'book'): void {
  track('lesson_deleted', { media })
}

export interface TranscriptionPerf {
  transcription_ms?: number
  audio_seconds?: number
  backend?: string
  device?: string
  threads?: number
}

export function trackTranscriptionSucceeded(model: string, perf: TranscriptionPerf | null | undefined, totalSeconds: number, sourceLang?: string, targetLang?: string): void {
  const props: Record<string, unknown> = { model, total_seconds: round2(totalSeconds) }
  if (perf) {
    const seconds = (perf.transcription_ms ?? 0) / 1000
    props.transcription_seconds = round2(seconds)
    props.audio_seconds = round2(perf.audio_seconds ?? 0)
    props.realtime_factor = seconds > 0 ? round2((perf.audio_seconds ?? 0) / seconds) : null
    props.backend = perf.backend
    props.device = perf.device
    props.threads = perf.threads
  }
  if (sourceLang) props.source_lang = sourceLang
  if (targetLang) props.target_lang = targetLang
  track('transcription_succeeded', props)
}

export const trackTranscriptionFailed = (model: string) => track('transcription_failed', { model })
export const trackTranslationSucceeded = (provider: string, model: string) => track('translation_succeeded', { provider, model })
export const trackTranslationFailed = (provider: string) => track('translation_failed', { provider })
