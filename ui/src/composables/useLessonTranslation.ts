import { computed, ref, watch, type Ref } from 'vue'
import { useLessonStore } from '@/stores/lesson'
import { useModelsStore } from '@/stores/models'
import { useQueueStore } from '@/stores/queue'
import { useTranslationChoice, type TranslateDialogState } from '@/composables/useTranslationChoice'
import { followUpChoice, type Provider } from '@/lib/lesson_translation'
import type { QueueJob } from '@/lib/queue_job'

const FINISHED = ['done', 'error', 'cancelled']

// The lesson's translation: the Quick Translate choice, the job it queues, and noticing when a
// translation job of this lesson has finished so that its translations show without reopening.
export function useLessonTranslation(routeTargetLang: Ref<string>, localFilePath: Ref<string>) {
  const lesson = useLessonStore()
  const models = useModelsStore()
  const queue = useQueueStore()

  const choice = useTranslationChoice()
  const retryTargetLang = ref('')
  const hostedIds = () => models.hostedOptions.map((m) => m.id)

  watch(
    () => [lesson.lessonTargetLang, routeTargetLang.value],
    () => (retryTargetLang.value = lesson.lessonTargetLang || routeTargetLang.value || ''),
    { immediate: true },
  )

  const openTranslateModal = () => choice.open()

  // The lesson a job is for, taken when it is asked for: the page may close before it is queued.
  const openLesson = () => ({ info: lesson.videoInfo, videoId: lesson.videoId, sourceLang: lesson.sourceLang, source: localFilePath.value || '' })

  function addTranslateJob(targetLang: string, provider: Provider, model: string, onlyMissing: boolean, of = openLesson()): void {
    const { info, videoId, sourceLang, source } = of
    if (!info || !videoId) return
    queue.addJob({
      kind: 'translate',
      videoId,
      title: info.title,
      thumbnail: info.thumbnail,
      duration: info.duration,
      mediaType: info.mediaType,
      source,
      inputSource: 'local',
      whisperModel: '',
      sourceLang,
      targetLang,
      llmProvider: provider,
      modelName: model,
      temperature: 0.3,
      ...(onlyMissing ? { translateOnlyMissing: true } : {}),
    })
  }

  function startTranslationJob(): void {
    if (!retryTargetLang.value || !choice.model.value || !lesson.videoId || !lesson.videoInfo) return
    addTranslateJob(retryTargetLang.value, choice.provider.value, choice.model.value, false)
    choice.close()
  }

  async function queueTranslationJob(): Promise<void> {
    if (!lesson.videoId || !lesson.lessonTargetLang || !lesson.videoInfo) return
    const of = openLesson()
    const targetLang = lesson.lessonTargetLang
    try {
      const saved = followUpChoice(await lesson.translationSettings(), hostedIds())
      if (!saved) return
      addTranslateJob(targetLang, saved.provider, saved.model, true, of)
    } catch (e) {
      console.error('[tavesh] failed to queue translation:', e)
    }
  }

  const activeJob = computed<QueueJob | null>(() => queue.jobs.find((j) => j.videoId === lesson.videoId && !FINISHED.includes(j.status)) ?? null)
  const translationInProgress = computed(() => activeJob.value !== null)
  const hasPartialTranslationGap = computed(() => lesson.translations.some((t) => t.trim() !== '') && lesson.translations.some((t) => t.trim() === ''))
  const lastCompletedJobId = ref('')
  watch(activeJob, (now, before) => {
    if (!before || now) return
    const finished = queue.jobs.find((j) => j.id === before.id)
    if (finished?.status !== 'done') return
    lastCompletedJobId.value = finished.id
    void lesson.reload()
  })

  const dialog: TranslateDialogState = {
    isOpen: choice.isOpen,
    provider: choice.provider,
    model: choice.model,
    targetLang: retryTargetLang,
    localModels: choice.localModels,
    hasKey: choice.hasKey,
    changeProvider: choice.changeProvider,
    close: choice.close,
    start: startTranslationJob,
  }

  return {
    dialog,
    openTranslateModal,
    queueTranslationJob,
    translationInProgress,
    hasPartialTranslationGap,
    lastCompletedJobId,
  }
}
