// The models a new lesson can use: the downloaded speech models and the chosen one, the
// downloaded local translation models, whether a hosted-service key is saved, and the hosted
// models with their live prices. Whoever changes one of these (the Settings window, the first-run
// set-up) calls the matching refresh; pages and the queue read the state, which the first of
// them to need it loads once a run (loadOnce). A failed read counts as none.

import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { invoke } from '@/native'
import { readOnce } from '@/services/early_reads'
import { DEFAULT_WHISPER_MODEL, WHISPER_MODELS, hostedModelOptions, type HostedModel, type PriceMap } from '@/lib/models'

type Read = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>

export const useModelsStore = defineStore('models', () => {
  // Never empty: it starts as the default model and is only replaced by a non-empty list.
  const speechModels = ref<string[]>([DEFAULT_WHISPER_MODEL])
  // The speech models on disk, as the latest check found them (empty until one ran).
  const downloadedSpeechModels = ref<string[]>([])
  const chosenSpeechModel = ref(DEFAULT_WHISPER_MODEL)
  const localModels = ref<string[]>([])
  const hasKey = ref(false)
  const hostedOptions = ref<HostedModel[]>(hostedModelOptions({}))
  let keyAnswer: Promise<boolean> = Promise.resolve(false)
  let pricing: Promise<PriceMap> | null = null

  const speechModel = computed(() => (speechModels.value.includes(chosenSpeechModel.value) ? chosenSpeechModel.value : speechModels.value[0]))

  // The first load of the run takes the answers the page's first script asked for (readOnce); a
  // refresh after a change asks afresh (invoke).
  async function readSpeechModels(read: Read): Promise<void> {
    const [flags, saved] = await Promise.all([
      Promise.all(WHISPER_MODELS.map((m) => read<boolean>('check_model', { model: m.id }).catch(() => false))),
      read<string | null>('load_whisper_model').catch(() => null),
    ])
    const downloaded = WHISPER_MODELS.filter((_, i) => flags[i] === true).map((m) => m.id)
    downloadedSpeechModels.value = downloaded
    if (downloaded.length === 0) return
    speechModels.value = downloaded
    if (typeof saved === 'string' && downloaded.includes(saved)) chosenSpeechModel.value = saved
    else if (!downloaded.includes(chosenSpeechModel.value)) chosenSpeechModel.value = downloaded[0]
  }

  function chooseSpeechModel(model: string): void {
    chosenSpeechModel.value = model
    invoke('save_whisper_model', { model }).catch((e) => console.error('[whisper] save_whisper_model failed:', e))
  }

  const refreshSpeechModels = (): Promise<void> => readSpeechModels(invoke)

  function readKey(read: Read): Promise<boolean> {
    const answer = read<boolean>('has_openrouter_key').then(
      (v) => v === true,
      () => false,
    )
    keyAnswer = answer
    void answer.then((saved) => {
      if (keyAnswer === answer) hasKey.value = saved
    })
    return answer
  }

  const refreshKey = (): Promise<boolean> => readKey(invoke)

  // The answer of the latest key check, for work that must not start on an older one.
  const savedKey = (): Promise<boolean> => keyAnswer

  async function readLocalModels(read: Read): Promise<void> {
    try {
      const list = await read<{ id: string }[]>('list_local_models')
      localModels.value = (list ?? []).map((m) => m.id)
    } catch {
      localModels.value = []
    }
  }

  const refreshLocalModels = (): Promise<void> => readLocalModels(invoke)

  // The speech models, the key and the local models, read by the first caller of the run; later
  // callers share that reading (the refreshes above keep it current after a change).
  let loaded: Promise<void> | null = null
  function loadOnce(): Promise<void> {
    loaded ??= Promise.all([readSpeechModels(readOnce), readKey(readOnce), readLocalModels(readOnce)]).then(() => {})
    return loaded
  }

  // The hosted models' live prices, asked once per run and shared.
  function loadHostedPrices(): void {
    if (!pricing)
      pricing = invoke<PriceMap | null>('openrouter_model_pricing').then(
        (m) => m ?? {},
        () => ({}),
      )
    void pricing.then((map) => (hostedOptions.value = hostedModelOptions(map)))
  }

  return {
    speechModels,
    downloadedSpeechModels,
    speechModel,
    localModels,
    hasKey,
    hostedOptions,
    refreshSpeechModels,
    chooseSpeechModel,
    refreshKey,
    savedKey,
    refreshLocalModels,
    loadOnce,
    loadHostedPrices,
  }
})
