import { computed, ref, type Ref } from 'vue'
import { toast } from '@/services/toast'
import { useNativeEvent } from '@/composables/useNativeEvent'
import { useTranslationChoice, type TranslateDialogState } from '@/composables/useTranslationChoice'
import type { Provider, TranslationReadout } from '@/lib/lesson_translation'
import { getPref, setPref } from '@/services/prefs'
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
  const queue = useQueueStore()
  const choice = useTranslationChoice()
  const { provider, model } = choice
  const targetLang = ref('')

  const runningJob = computed(
    () =>
      queue.jobs.find(
        (j) => j.kind === 'book-chapter-translation' && j.bookId === options.bookId.value && j.chapterIdx === options.chapterIdx.value && (j.status === 'pending' || j.status === 'translating'),
      ) ?? null,
  )

  // The last choice, while its provider is still set up.
  function usableLast(last: unknown, readout: TranslationReadout): LastChoice | null {
    if (!last || typeof last !== 'object') return null
    const c = last as Partial<LastChoice>
    if (c.provider === 'local' && readout.localModels.length > 0) return c as LastChoice
    if (c.provider === 'openrouter' && readout.hasKey) return c as LastChoice
    return null
  }

  async function openDialog(): Promise<void> {
    if (runningJob.value) return
    let last: LastChoice | null = null
    await choice.open((readout) => (last = usableLast(getPref(LAST_CHOICE), readout)))
    targetLang.value = (last as LastChoice | null)?.targetLang || options.nativeLang.value || options.book.value?.target_lang || ''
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
    choice.close()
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

  const dialog: TranslateDialogState = {
    isOpen: choice.isOpen,
    provider,
    model,
    targetLang,
    localModels: choice.localModels,
    hasKey: choice.hasKey,
    changeProvider: choice.changeProvider,
    close: choice.close,
    start,
  }

  return { dialog, runningJob, openDialog }
}
