import { getCurrentScope, onScopeDispose, ref, watch, type Ref } from 'vue'
import { useVocabularyStore } from '@/stores/vocabulary'

// Keeps the language's lemma table loaded on the native side while the caller lives; true once
// the load of the current language has answered (either way). Every load gets exactly one
// release, even one sent before the load answered.
export function useLemmaTable(lang: Ref<string>): Ref<boolean> {
  const vocabulary = useVocabularyStore()
  const ready = ref(false)
  let held = ''
  const release = () => {
    if (held) void vocabulary.releaseLemmaTable(held)
    held = ''
  }
  watch(
    () => lang.value.trim(),
    (code) => {
      release()
      ready.value = false
      if (!code) return
      held = code
      vocabulary.loadLemmaTable(code).then(
        () => {},
        () => {},
      ).finally(() => {
        if (held === code) ready.value = true
      })
    },
    { immediate: true },
  )
  if (getCurrentScope()) onScopeDispose(release)
  return ready
}
