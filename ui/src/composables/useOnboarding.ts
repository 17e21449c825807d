import { computed, ref } from 'vue'
import { getActivePinia } from 'pinia'
import { afterPaintWhenIdle } from '@/lib/after_paint'
import { errorText, isCancelled } from '@/lib/errors'
import { getPref, setPref } from '@/services/prefs'
import { useModelsStore } from '@/stores/models'
import { useSettingsStore } from '@/stores/settings'
import { useNativeEvent } from './useNativeEvent'
import type { SpeechProgress } from './useSettingsModels'

export type OnboardingStage = 'checking-model' | 'no-model' | 'downloading-model' | 'idle'

const TRANSLATION_SKIPPED = 'onboarding.translationSkipped'
// Whether the last start found the profile set up: if so, the next one shows the application at
// once and makes its checks once the page is idle after its first paint, leaving for the set-up
// only if they fail.
const SET_UP = 'onboarding.setUp'

// The first-run set-up's state, one instance for the run (held by the root). It is decided anew
// at every start: a speech model on disk, a way to translate (a key, a local model, or the
// learner's choice to skip) and a confirmed native language let the application open directly.
const stage = ref<OnboardingStage>('checking-model')
const setupStep = ref(0)
const downloadedModels = ref<string[]>([])
const downloadingModel = ref<string | null>(null)
const whisperProgress = ref<SpeechProgress | null>(null)
const downloadedLlmModels = ref<string[]>([])
const downloadingLlmModel = ref<string | null>(null)
const llmProgress = ref(0)
const llmVerifying = ref(false)
const openRouterKeyConfigured = ref(false)
const error = ref('')
// The local model whose progress events count; others are ignored.
let countedLlmModel: string | null = null

const isSetupStage = computed(() => stage.value === 'no-model' || stage.value === 'downloading-model')
const translationPathReady = computed(() => openRouterKeyConfigured.value || downloadedLlmModels.value.length > 0)

export function useOnboarding() {
  const models = useModelsStore()
  // The settings store is made when a check or a set-up step first asks for it, not in the first
  // screen's mount: a profile found set up reads it only once the page is idle after its paint.
  const pinia = getActivePinia()
  const settings = () => useSettingsStore(pinia)

  // A download starts from the set-up's buttons, well after the first paint.
  useNativeEvent<SpeechProgress>(
    'model-download-progress',
    (p) => {
      if (downloadingModel.value) whisperProgress.value = p
    },
    { whenIdle: true },
  )
  useNativeEvent<{ model_id?: string; percent?: number; phase?: string }>(
    'local-model-download-progress',
    (p) => {
      if (!countedLlmModel || p?.model_id !== countedLlmModel) return
      if (typeof p.percent === 'number') llmProgress.value = p.percent
      llmVerifying.value = p.phase === 'verifying'
    },
    { whenIdle: true },
  )

  // Every check at once, read through the models store: the pages that open next find them
  // there instead of asking again. A speech model check that fails counts as no model.
  async function bootstrap(): Promise<void> {
    if (getPref(SET_UP) === true && stage.value === 'checking-model') {
      stage.value = 'idle'
      await afterPaintWhenIdle()
    }
    const [, confirmed] = await Promise.all([models.loadOnce(), settings().isNativeLanguageConfirmed({ atStart: true })])
    downloadedModels.value = [...models.downloadedSpeechModels]
    openRouterKeyConfigured.value = await models.savedKey()
    downloadedLlmModels.value = [...models.localModels]
    const skipped = getPref(TRANSLATION_SKIPPED) === true
    if (downloadedModels.value.length === 0) {
      setupStep.value = 0
      stage.value = 'no-model'
    } else if (!translationPathReady.value && !skipped) {
      setupStep.value = 2
      stage.value = 'no-model'
    } else if (confirmed) {
      stage.value = 'idle'
    } else {
      setupStep.value = 3
      stage.value = 'no-model'
    }
    rememberSetUp(stage.value === 'idle')
  }

  // Written only when it changes, and after the paint: a start writes nothing before it.
  function rememberSetUp(setUp: boolean): void {
    if ((getPref(SET_UP) === true) === setUp) return
    void afterPaintWhenIdle().then(() => setPref(SET_UP, setUp))
  }

  async function handleDownloadWhisper(model: string): Promise<void> {
    error.value = ''
    downloadingModel.value = model
    stage.value = 'downloading-model'
    whisperProgress.value = null
    try {
      await settings().downloadSpeechModel(model)
      await settings().saveSpeechModel(model)
      if (!downloadedModels.value.includes(model)) downloadedModels.value = [...downloadedModels.value, model]
      setupStep.value = translationPathReady.value ? 3 : 2
      stage.value = 'no-model'
    } catch (e) {
      if (!isCancelled(e)) error.value = errorText(e)
      stage.value = 'no-model'
    } finally {
      downloadingModel.value = null
      whisperProgress.value = null
    }
  }

  function handleCancelWhisper(): void {
    settings().cancelSpeechDownload()
  }

  async function handleDownloadLlm(model: string): Promise<void> {
    console.info(`[local-llm] download started: ${model}`)
    error.value = ''
    countedLlmModel = model
    downloadingLlmModel.value = model
    llmProgress.value = 0
    llmVerifying.value = false
    try {
      const path = await settings().downloadLocalModel(model)
      await settings().saveLlmProvider('local')
      await settings().saveLocalModel(model)
      if (!downloadedLlmModels.value.includes(model)) downloadedLlmModels.value = [...downloadedLlmModels.value, model]
      console.info(`[local-llm] download finished: ${model} → ${path}`)
    } catch (e) {
      if (!isCancelled(e)) {
        console.error(`[local-llm] download FAILED: ${model} — ${errorText(e)}`)
        error.value = errorText(e)
      }
    } finally {
      countedLlmModel = null
      downloadingLlmModel.value = null
      llmProgress.value = 0
      llmVerifying.value = false
    }
  }

  function handleCancelLlm(): void {
    settings().cancelLocalDownload()
  }

  function handleOpenRouterKeySaved(): void {
    openRouterKeyConfigured.value = true
  }

  function handleSkipTranslation(): void {
    setPref(TRANSLATION_SKIPPED, true)
    setupStep.value = 3
  }

  async function handleFinishSetup(): Promise<void> {
    const [key, local] = await Promise.all([settings().hasKey(), settings().localModelsPresent()])
    openRouterKeyConfigured.value = key
    downloadedLlmModels.value = local
    stage.value = 'idle'
    rememberSetUp(true)
  }

  return {
    stage,
    setupStep,
    isSetupStage,
    downloadedModels,
    downloadingModel,
    whisperProgress,
    downloadedLlmModels,
    downloadingLlmModel,
    llmProgress,
    llmVerifying,
    openRouterKeyConfigured,
    error,
    translationPathReady,
    bootstrap,
    handleDownloadWhisper,
    handleCancelWhisper,
    handleDownloadLlm,
    handleCancelLlm,
    handleFinishSetup,
    handleSkipTranslation,
    handleOpenRouterKeySaved,
  }
}
