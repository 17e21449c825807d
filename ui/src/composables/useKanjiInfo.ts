import { getCurrentScope, onScopeDispose, shallowRef, watch, type Ref } from 'vue'
import { ideographsOf } from '@/lib/kanji'
import { useKanjiStore, type KanjiRecord } from '@/stores/kanji'

// Character -> KANJIDIC record for the ideographs of a text; follows the text. Only the answer to
// the latest text is kept, and nothing is asked for a text without ideographs.
export function useKanjiInfo(text: Ref<string>): Ref<Map<string, KanjiRecord>> {
  const kanji = useKanjiStore()
  const known = shallowRef(new Map<string, KanjiRecord>())
  let alive = true
  let run = 0
  watch(
    text,
    async (t) => {
      const mine = ++run
      const chars = ideographsOf(t ?? '')
      if (chars.length === 0) {
        if (known.value.size > 0) known.value = new Map()
        return
      }
      let answer: KanjiRecord[] = []
      try {
        answer = (await kanji.lookupKanjis(chars)) ?? []
      } catch {
        answer = []
      }
      if (mine !== run || !alive) return
      known.value = new Map(answer.map((k) => [k.char, k]))
    },
    { immediate: true },
  )
  if (getCurrentScope()) onScopeDispose(() => (alive = false))
  return known
}
