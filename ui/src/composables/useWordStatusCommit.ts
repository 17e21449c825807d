import { useDictionaryStore } from '@/stores/dictionary'
import { useVocabularyStore } from '@/stores/vocabulary'
import { buildExampleInput, snapshotEntry } from '@/lib/word_status'

// What a status key or button does with a word: the same status again untracks it; a stored word
// changes status (with the example of the current selection); a new word is stored with its
// definition snapshot, pronunciation and example.
export function useWordStatusCommit() {
  const dictionary = useDictionaryStore()
  const vocabulary = useVocabularyStore()

  return function commit(word: string, status: number): void {
    if (!word) return
    const selected = (dictionary.selectedWord ?? '').toLowerCase() === word.toLowerCase()
    const entries = selected ? dictionary.lookupResult?.entries ?? [] : []
    const context = selected ? dictionary.selectedContext : null
    const current = vocabulary.getWordStatus(word)
    if (current === status) {
      void vocabulary.removeWord(word)
      return
    }
    const example = context ? buildExampleInput(word, context) : null
    const lessonId = context?.kind === 'lesson' ? context.id : null
    if (current > 0) {
      void vocabulary.updateStatus(word, status)
      if (example) void vocabulary.upsertWord(word, status, null, null, lessonId, example)
      return
    }
    let definition: string | null = null
    let phonetic: string | null = null
    if (entries.length > 0) {
      const offline = dictionary.offlineDefinitionSnapshot()
      const snapshot = offline.length > 0 ? offline : entries.map((e) => snapshotEntry(e))
      definition = JSON.stringify(snapshot)
      phonetic = snapshot[0]?.ipa ?? null
    }
    void vocabulary.upsertWord(word, status, definition, phonetic, lessonId, example)
  }
}
