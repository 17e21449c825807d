// The state and the flows of the new-lesson page. A video-site address or a single local file is
// previewed first and confirmed with "Create lesson"; several files go straight into the job queue;
// a book is imported and opened. The state lives as long as the page: leaving it starts afresh.
//
// The address preview is a latest-wins query, so the answer for an address that was typed over
// never shows. Native calls go through the stores; the page only lays out what this returns.

import { computed, onMounted, reactive, ref, watch } from 'vue'
import { toast } from '@/services/toast'
import { useCommandQuery } from '@/composables/useCommandQuery'
import { useWindowDragDrop, type DragDropEvent } from '@/composables/useWindowDragDrop'
import { hostedByWindow } from '@/native'
import { useModelsStore } from '@/stores/models'
import { useNewLessonStore } from '@/stores/new_lesson'
import { loadQueue, type QueueStore } from '@/stores/queue_loader'
import { useUiStore } from '@/stores/ui'
import { explainFailure, errorText, type FailureContext } from '@/lib/errors'
import { afterPaintWhenIdle } from '@/lib/after_paint'
import { sendingText, sentPercent } from '@/lib/browser_files'
import { AUTO_DETECT } from '@/lib/languages'
import {
  addedMessage,
  classifyMediaFile,
  isEbookFile,
  isVideoAddress,
  noneAddedMessage,
  nothingToAddMessage,
  parseVideoInfo,
  planFileEnqueue,
  skippedMessage,
  unsupportedFileMessage,
  type MediaPreview,
} from '@/lib/media_sources'
import { ACTIVE_QUEUE_STATUSES } from '@/lib/queue_job'
import { effectiveTranslationModel, translationChoice } from '@/lib/translation_choice'
import { generateVideoId } from '@/lib/video_id'
import { trackLessonImported } from '@/services/analytics'
import { openPage } from '@/router_in'

export type InputSource = 'local' | 'youtube' | 'none'

export function useNewLesson() {
  const source = useNewLessonStore()
  const models = useModelsStore()
  const ui = useUiStore()

  const url = ref('')
  const urlError = ref('')
  const localFilePath = ref('')
  const preview = ref<MediaPreview | null>(null)
  const status = ref<'idle' | 'fetching' | 'error'>('idle')
  const error = ref('')
  // The system's own text behind a failure that `error` says in the user's words.
  const errorDetail = ref<string | null>(null)
  const isDragOver = ref(false)
  const sourceLang = ref(AUTO_DETECT)
  const targetLang = ref('')
  const translationModel = ref<string | null>(null)
  const pendingAction = ref<(() => void | Promise<void>) | null>(null)
  const japanese = ref({ unidic: false, jmdict: false })
  // The files the learner gave, while a browser sends them to the app (with how far, in percent)
  // and then while they are read; null when none is on its way.
  const fileWork = ref<{ text: string; percent: number | null } | null>(null)
  // Set from a choice or a drop until its files are previewed, queued or refused: files given
  // meanwhile are left alone, so that nothing is sent or read twice.
  let takingFiles = false

  const inputSource = computed<InputSource>(() => (localFilePath.value ? 'local' : url.value.trim() ? 'youtube' : 'none'))
  const japaneseBlocked = computed(() => sourceLang.value === 'ja' && !(japanese.value.unidic && japanese.value.jmdict))
  const translationPossible = computed(() => models.hasKey || models.localModels.length > 0)
  const effectiveModel = computed(() => effectiveTranslationModel(translationModel.value, models.hasKey, models.localModels))
  const showCreate = computed(() => !!preview.value && !!sourceLang.value)
  const fetchingAddress = computed(() => status.value === 'fetching' && inputSource.value === 'youtube')
  const activeSources = (queue: QueueStore) => new Set(queue.jobs.filter((j) => ACTIVE_QUEUE_STATUSES.includes(j.status)).map((j) => j.source))

  function clearSource(): void {
    localFilePath.value = ''
    preview.value = null
    status.value = 'idle'
    error.value = ''
    url.value = ''
    urlError.value = ''
  }

  function failWith(e: unknown, context?: FailureContext): void {
    const failure = context ? explainFailure(context, e) : { message: errorText(e), detail: null }
    error.value = failure.message
    errorDetail.value = failure.detail
    status.value = 'error'
  }

  // The address that is previewed: a valid one typed while no local file is chosen.
  const previewedAddress = computed(() => {
    const address = url.value.trim()
    return !localFilePath.value && isVideoAddress(address) ? address : ''
  })
  // A preview the learner has moved on from (another address, the field cleared, another page) ends
  // its yt-dlp run instead of letting it fetch on.
  const videoInfo = useCommandQuery<string>('get_video_info', computed(() => ({ url: previewedAddress.value })), {
    enabled: () => previewedAddress.value !== '',
    cancel: { key: 'previewId', command: 'cancel_transcription', idKey: 'jobId' },
  })

  watch([() => url.value.trim(), localFilePath], ([address]) => {
    if (localFilePath.value) return
    preview.value = null
    if (!address) {
      urlError.value = ''
      error.value = ''
      status.value = 'idle'
      return
    }
    // A failure shown belongs to what was there before: the field's own note says what is wrong now.
    if (!isVideoAddress(address)) {
      urlError.value = 'Not a valid YouTube URL'
      error.value = ''
      status.value = 'idle'
      return
    }
    urlError.value = ''
    error.value = ''
    status.value = 'fetching'
  })

  // A new object at every settled run, so that the same answer twice still shows. Read after the
  // query has seen a new address (post flush): until then its data belongs to the old one.
  const addressOutcome = computed(() => (previewedAddress.value && !videoInfo.loading.value ? { text: videoInfo.data.value, failure: videoInfo.error.value } : null))
  watch(
    addressOutcome,
    (outcome) => {
      if (!outcome) return
      if (outcome.failure !== undefined) return failWith(outcome.failure, 'video-site')
      try {
        const info = parseVideoInfo(outcome.text ?? '')
        preview.value = info
        status.value = 'idle'
        const lang = (info.language ?? '').toLowerCase().split(/[-_]/, 1)[0]
        if (lang === 'ja' && sourceLang.value === AUTO_DETECT) sourceLang.value = 'ja'
      } catch (e) {
        failWith(e)
      }
    },
    { flush: 'post' },
  )

  // Typing an address leaves the local file chosen for it.
  function onUrlInput(address: string): void {
    url.value = address
    localFilePath.value = ''
    preview.value = null
  }

  async function importBook(path: string): Promise<void> {
    error.value = ''
    status.value = 'fetching'
    try {
      // The books' code comes with the first book, not with the home page.
      const { useBooksStore } = await import('@/stores/books')
      const book = await useBooksStore().importEpub(path)
      status.value = 'idle'
      trackLessonImported('book')
      toast.success(`Imported “${book.title || 'book'}”`, { duration: 2500 })
      void openPage({ path: '/lesson', query: { bookId: book.id } })
    } catch (e) {
      failWith(e, 'book-import')
    }
  }

  async function takeOneFile(path: string): Promise<void> {
    if (isEbookFile(path)) return importBook(path)
    if (!classifyMediaFile(path)) return failWith(unsupportedFileMessage(path))
    url.value = ''
    urlError.value = ''
    error.value = ''
    status.value = 'fetching'
    try {
      const info = await source.localMediaInfo(path)
      localFilePath.value = path
      preview.value = info
      status.value = 'idle'
    } catch (e) {
      failWith(e)
    }
  }

  // The checks every add passes; false when the add stops (or waits for the translation warning).
  function readyToAdd(action: () => void | Promise<void>, what: 'files' | 'lesson'): boolean {
    if (!sourceLang.value) {
      toast.error(what === 'files' ? 'Pick the source language before adding files.' : 'Pick the source language before creating a lesson.', { duration: 3500 })
      return false
    }
    if (japaneseBlocked.value) {
      toast.error('Install Japanese support to transcribe Japanese videos.', { duration: 4000 })
      return false
    }
    if (targetLang.value && !translationPossible.value) {
      pendingAction.value = action
      return false
    }
    return true
  }

  function jobSettings() {
    const { provider, model } = translationChoice(effectiveModel.value)
    return {
      whisperModel: models.speechModel,
      sourceLang: sourceLang.value,
      targetLang: targetLang.value,
      llmProvider: provider,
      modelName: model,
      temperature: 0.1,
    }
  }

  async function enqueueFiles(paths: string[]): Promise<void> {
    const queue = await loadQueue()
    const plan = planFileEnqueue(paths, activeSources(queue))
    if (plan.toAdd.length === 0) {
      toast.error(nothingToAddMessage(plan), { duration: 4500 })
      error.value = ''
      status.value = 'idle'
      return
    }
    clearSource()
    status.value = 'fetching'
    const settings = jobSettings()
    let added = 0
    let failed = 0
    for (const path of plan.toAdd) {
      try {
        const [info, videoId] = await Promise.all([source.localMediaInfo(path), generateVideoId(path)])
        queue.addJob({
          videoId,
          title: info.title,
          thumbnail: info.thumbnail,
          duration: info.duration,
          mediaType: info.mediaType ?? 'video',
          source: path,
          inputSource: 'local',
          ...settings,
        })
        added++
      } catch (e) {
        console.error('Failed to prepare local file:', e)
        failed++
      }
    }
    status.value = 'idle'
    error.value = ''
    if (added === 0) {
      toast.error(noneAddedMessage(plan, failed), { duration: 4500 })
      return
    }
    toast.success(addedMessage(added), { duration: 3500 })
    const skipped = skippedMessage(plan, failed)
    if (skipped) toast.info(skipped, { duration: 4500 })
    void openPage('/queue')
  }

  async function takePaths(paths: string[]): Promise<void> {
    if (paths.length === 1) return takeOneFile(paths[0])
    if (paths.length === 0) return
    const action = () => enqueueFiles(paths)
    if (readyToAdd(action, 'files')) await action()
  }

  function onSend(name: string, sent: number, total: number): void {
    fileWork.value = { text: sendingText(name, sent, total), percent: sentPercent(sent, total) }
  }

  // Takes the files `get` answers (sent to the app first in a browser), one choice or drop at a time.
  async function takeFiles(get: () => Promise<string[]>): Promise<void> {
    if (takingFiles) return
    takingFiles = true
    try {
      const paths = await get()
      if (paths.length > 0) fileWork.value = { text: paths.length === 1 ? `Reading “${paths[0].split('/').pop()}”…` : `Reading ${paths.length} files…`, percent: null }
      await takePaths(paths)
    } catch (e) {
      failWith(e)
    } finally {
      takingFiles = false
      fileWork.value = null
    }
  }

  async function enqueueLesson(): Promise<void> {
    const info = preview.value
    if (!info) return
    const local = inputSource.value === 'local'
    const lessonSource = local ? localFilePath.value : url.value.trim()
    const queue = await loadQueue()
    if (activeSources(queue).has(lessonSource)) {
      toast.info('This video is already in the queue.', { duration: 3500 })
      void openPage('/queue')
      return
    }
    queue.addJob({
      videoId: await generateVideoId(lessonSource),
      title: info.title,
      thumbnail: info.thumbnail,
      duration: info.duration,
      mediaType: info.mediaType ?? 'video',
      source: lessonSource,
      inputSource: local ? 'local' : 'youtube',
      ...jobSettings(),
    })
    clearSource()
    void openPage('/queue')
  }

  function createLesson(): void {
    if (!preview.value) return
    if (readyToAdd(enqueueLesson, 'lesson')) void enqueueLesson()
  }

  function browse(): Promise<void> {
    return takeFiles(() => source.chooseFiles(onSend))
  }

  function continueWithoutTranslation(): void {
    const action = pendingAction.value
    pendingAction.value = null
    if (action) void action()
  }

  function addApiKey(): void {
    ui.openSettings('cloud-providers')
    pendingAction.value = null
  }

  function onDrag(event: DragDropEvent): void {
    if (event.type !== 'drop') {
      isDragOver.value = event.type === 'enter'
      return
    }
    isDragOver.value = false
    void takeFiles(async () => event.paths)
  }
  // Set once the window's drops reach this page (the end-to-end suite waits for it).
  const dropReady = useWindowDragDrop(onDrag)

  // Files dragged over the page in a browser; the window reports its drags as paths (onDrag).
  // A file of a type no lesson takes is refused before it is sent.
  function onBrowserDrag(event: DragEvent): void {
    if (hostedByWindow() || !event.dataTransfer?.types.includes('Files')) return
    event.preventDefault()
    if (event.type !== 'drop') {
      isDragOver.value = event.type !== 'dragleave'
      return
    }
    isDragOver.value = false
    if (takingFiles) return
    const files = [...event.dataTransfer.files]
    const refused = files.find((f) => !classifyMediaFile(f.name))
    if (refused && files.length === 1) return failWith(unsupportedFileMessage(refused.name))
    void takeFiles(() => source.sendDropped(files.filter((f) => classifyMediaFile(f.name)), onSend))
  }

  function refreshJapaneseSupport(): void {
    void source.japaneseSupport().then((installed) => (japanese.value = installed))
  }

  onMounted(() => {
    void models.loadOnce()
    // Whether Japanese support is installed matters once Japanese is the source language, which
    // the page never starts with; the live prices only mark the hosted models in the list, which
    // opens on a click. Both are asked for once the page is idle, and their answers stay out of
    // the frames after the paint.
    void afterPaintWhenIdle().then(() => {
      refreshJapaneseSupport()
      models.loadHostedPrices()
    })
  })

  // Reactive, so that a page reads and binds its fields as plain properties.
  return reactive({
    url,
    urlError,
    localFilePath,
    preview,
    fileWork,
    status,
    error,
    errorDetail,
    isDragOver,
    sourceLang,
    targetLang,
    translationModel,
    pendingAction,
    inputSource,
    japaneseBlocked,
    translationPossible,
    effectiveModel,
    showCreate,
    fetchingAddress,
    dropReady,
    onBrowserDrag,
    clearSource,
    refreshJapaneseSupport,
    onUrlInput,
    createLesson,
    browse,
    continueWithoutTranslation,
    addApiKey,
  })
}
