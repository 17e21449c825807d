import { ref, type Ref } from 'vue'
import { initialProvider, modelFor, type Provider, type TranslationReadout } from '@/lib/lesson_translation'
import { useLessonStore } from '@/stores/lesson'
import { useModelsStore } from '@/stores/models'

// The translate dialog as a lesson and a book chapter both offer it, under one set of names, so
// one component (TranslateDialog.vue) binds it.
export interface TranslateDialogState {
  isOpen: Ref<boolean>
  provider: Ref<Provider>
  model: Ref<string>
  targetLang: Ref<string>
  localModels: Ref<string[]>
  hasKey: Ref<boolean>
  changeProvider: (next: Provider) => void
  close: () => void
  start: () => void
}

// The choice that the translate dialog offers, for a lesson or a book chapter alike: the provider,
// its model, and what is set up (local models, a hosted key), read afresh each time it opens.
export function useTranslationChoice() {
  const lesson = useLessonStore()
  const models = useModelsStore()

  const isOpen = ref(false)
  const provider = ref<Provider>('local')
  const model = ref('')
  const localModels = ref<string[]>([])
  const hasKey = ref(false)
  let readout: TranslationReadout = { provider: null, localModel: null, hasKey: false, localModels: [] }
  const hostedIds = () => models.hostedOptions.map((m) => m.id)

  // Reads the settings and opens the dialog on `preferred` when that choice is set up, else on
  // the saved provider and model.
  async function open(preferred?: (r: TranslationReadout, hostedIds: readonly string[]) => { provider: Provider; model: string } | null): Promise<void> {
    models.loadHostedPrices()
    readout = await lesson.translationSettings()
    localModels.value = readout.localModels
    hasKey.value = readout.hasKey
    const wanted = preferred?.(readout, hostedIds()) ?? null
    provider.value = wanted?.provider ?? initialProvider(readout)
    model.value = modelFor(provider.value, readout, hostedIds(), wanted?.model ?? '')
    isOpen.value = true
  }

  // Another provider keeps the model when that provider offers it too.
  function changeProvider(next: Provider): void {
    provider.value = next
    model.value = modelFor(next, readout, hostedIds(), model.value)
  }

  function close(): void {
    isOpen.value = false
  }

  return { isOpen, provider, model, localModels, hasKey, open, changeProvider, close }
}
