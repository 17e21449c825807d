import { ref, watch, type Ref } from 'vue'
import { useVocabularyStore, type Coverage } from '@/stores/vocabulary'
import { afterPaintWhenIdle, nextTask } from '@/lib/after_paint'
import { distinctWordsInSlices, primarySubtag } from '@/lib/word_tokens'
import { japaneseContentWords } from '@/lib/word_status'

// The surface-to-lemma map of the words on the page, so inflected forms show their lemma's status.
// A change of `readAgain` makes it again for the same text: Japanese text is cut into words only
// once the analyser is installed.
export function useLemmaCache(text: Ref<string>, lang: Ref<string>, tableReady: Ref<boolean>, readAgain: Ref<number> = ref(0)) {
  const vocabulary = useVocabularyStore()
  let run = 0
  watch(
    [text, lang, tableReady, readAgain],
    async ([t, l, ready]) => {
      const mine = ++run
      if (!l || !t || !ready) return vocabulary.setLemmaCache([])
      // Cutting a long lesson into its distinct words waits for the transcript to be on screen,
      // and lets clicks and keys through between its slices.
      await afterPaintWhenIdle()
      if (mine !== run) return
      try {
        const words = primarySubtag(l) === 'ja' ? japaneseContentWords(await vocabulary.tokenizeJapanese(t)) : await distinctWordsInSlices(t, nextTask)
        if (mine !== run) return
        if (words.length === 0) return vocabulary.setLemmaCache([])
        const answer = await vocabulary.lemmatize(words, l)
        if (mine !== run) return
        const pairs: [string, string][] = Array.isArray(answer) ? answer.map((e) => [e.word, e.lemma]) : Object.entries(answer ?? {})
        vocabulary.setLemmaCache(pairs)
      } catch {
        if (mine === run) vocabulary.setLemmaCache([])
      }
    },
    { immediate: true },
  )
}

// The lesson's coverage counts, asked again after every change of the learner's statuses, and
// at a change of `readAgain` (Japanese text counts its words only once the analyser is installed).
export function useVocabCoverage(
  kind: 'lesson' | 'book',
  id: Ref<string>,
  lang: Ref<string>,
  readAgain: Ref<number> = ref(0),
): Ref<Coverage | null> {
  const vocabulary = useVocabularyStore()
  const coverage = ref<Coverage | null>(null)
  let run = 0
  watch(
    [id, lang, () => vocabulary.stats, () => vocabulary.settledWrites, readAgain],
    async ([i, l]) => {
      const mine = ++run
      if (!i || !l) {
        coverage.value = null
        return
      }
      const answer = await vocabulary.coverage(kind, i)
      if (mine === run) coverage.value = answer
    },
    { immediate: true },
  )
  return coverage
}
