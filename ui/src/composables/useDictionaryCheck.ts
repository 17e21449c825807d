import { watch } from 'vue'
import { useDictionaryStore } from '@/stores/dictionary'

// Asks whether an offline dictionary is installed for the pair a page reads in, whenever that
// pair becomes known or changes, so that the dictionary can offer one where none is.
export function useDictionaryCheck(sourceLang: () => string, targetLang: () => string): void {
  const dictionary = useDictionaryStore()
  watch(
    () => [sourceLang(), targetLang()] as const,
    ([src, tgt]) => {
      if (src && tgt) void dictionary.checkDictAvailable(src, tgt)
    },
    { immediate: true },
  )
}
