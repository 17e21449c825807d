import { computed, ref, type Ref } from 'vue'
import { toast } from 'vue-sonner'
import { useNativeEvent } from '@/composables/useNativeEvent'
import { initialProvider, modelFor, type Provider, type TranslationReadout } from '@/lib/lesson_translation'
import { getPref, setPref } from '@/services/prefs'
import { useLessonStore } from '@/stores/lesson'
import { useModelsStore } from '@/stores/models'
import { useQueueStore } from '@/stores/queue'
import type { Book } from '@/stores/books'
import { chapterLabel, type BookChapter } from '@/lib/book_pager'

const LAST_CHOICE = 'lesson.lastTranslationChoice'

interface LastChoice {
  provider: Provider
  model: string
  targetLang: string
}

// The translation of the chapter being read, run as a job of the queue: the choice dialog, the
// job, and the native side's word that it ended (`onDone` reloads the chapter).
export function useBookChapterTranslation(options: {
  bookId: Ref<string>
  book: Ref<Book | null>
  chapterIdx: Ref<number>
  chapters: Ref<BookChapter[]>
  nativeLang: Ref<string>
  onDone: (chapterIdx: number) => void
}) {
  const lesson = useLessonStore()
  const models = useModelsStore()
  const queue = useQueueStore()

  const dialogOpen = ref(false)
  const provider = ref<Provider>('openrouter')
  const model = ref('')
  const targetLang = ref('')
  const localModels = ref<string[]>([])
  const hasKey = ref(false)
  let readout: TranslationReadout = { provider: null, localModel: null, hasKey: false, localModels: [] }
  const hostedIds = () => models.hostedOptions.map((m) => m.id)

  const runningJob = computed(
    () =>
      queue.jobs.find(
        (j) => j.kind === 'book-chapter-translation' && j.bookId === options.bookId.value && j.chapterIdx === options.chapterIdx.value && (j.status === 'pending' || j.status === 'translating'),
      ) ?? null,
  )

  function usableLast(last: unknown): LastChoice | null {
    if (!last || typeof last !== 'object') return null
    const c = last as Partial<LastChoice>
    if (c.provider === 'local' && readout.localModels.length > 0) return c as LastChoice
    if (c.provider === 'openrouter' && readout.hasKey) return c as LastChoice
    return null
  }

  async function openDialog(): Promise<void> {
    if (runningJob.value) return
    models.loadHostedPrices()
    readout = await lesson.translationSettings()
    localModels.value = readout.localModels
    hasKey.value = readout.hasKey
    const last = usableLast(getPref(LAST_CHOICE))
    provider.value = last?.provider ?? initialProvider(readout)
    const lastModelValid = last && last.provider === provider.value && (provider.value === 'local' ? readout.localModels.includes(last.model) : hostedIds().includes(last.model))
    model.value = lastModelValid ? last.model : modelFor(provider.value, readout, hostedIds(), '')
    targetLang.value = last?.targetLang || options.nativeLang.value || options.book.value?.target_lang || ''
    dialogOpen.value = true
  }

  function changeProvider(next: Provider): void {
    provider.value = next
    model.value = modelFor(next, readout, hostedIds(), model.value)
  }

  function start(): void {
    const book = options.book.value
    if (!book || !targetLang.value || !model.value) return
    setPref(LAST_CHOICE, { provider: provider.value, model: model.value, targetLang: targetLang.value })
    const idx = options.chapterIdx.value
    queue.addJob({
      kind: 'book-chapter-translation',
      videoId: book.id,
      title: book.title || 'Book',
      thumbnail: '',
      duration: 0,
      source: '',
      inputSource: 'local',
      whisperModel: '',
      sourceLang: book.language || '',
      targetLang: targetLang.value,
      llmProvider: provider.value,
      modelName: model.value,
      temperature: 0.3,
      bookId: book.id,
      chapterIdx: idx,
      chapterTitle: chapterLabel(
        options.chapters.value.find((c) => c.idx === idx),
        idx,
      ),
    })
    dialogOpen.value = false
  }

  useNativeEvent<{ book_id?: string; chapter_idx?: number }>('book-translation-done', (p) => {
    if (p?.book_id !== options.bookId.value) return
    toast.success('Chapter translated.')
    options.onDone(p.chapter_idx ?? options.chapterIdx.value)
  })
  useNativeEvent<{ book_id?: string; error?: string }>('book-translation-failed', (p) => {
    if (p?.book_id !== options.bookId.value) return
    // A cancelled job is the learner's own choice, not a failure.
    if (p.error === 'cancelled') return
    toast.error(`Translation failed: ${p.error || 'unknown error'}`)
  })

  return { dialogOpen, provider, model, targetLang, localModels, hasKey, runningJob, openDialog, changeProvider, start }
}
