// Japanese morphology for the lesson on screen: the tokens of each segment text (for the Mine
// buttons) and readings for timed words that lack one. The tokens are refilled by each lesson
// and cleared for lessons that are not Japanese.

import { defineStore } from 'pinia'
import { ref, shallowRef } from 'vue'
import { invoke } from '@/native'
import { classifyMiningTier, type JaToken } from '@/lib/word_status'
import { useVocabularyStore } from './vocabulary'

export const useSentenceMiningStore = defineStore('sentenceMining', () => {
  const enabled = ref(false)
  const tokens = shallowRef(new Map<string, JaToken[]>())
  const vocabulary = useVocabularyStore()
  let feedRun = 0

  function setEnabled(flag: boolean): void {
    enabled.value = flag
  }

  function ingest(items: { text: string; tokens: JaToken[] }[]): void {
    const next = new Map(tokens.value)
    for (const item of items) next.set(item.text, item.tokens)
    tokens.value = next
  }

  function clear(): void {
    feedRun++
    tokens.value = new Map()
    enabled.value = false
  }

  function classifyText(text: string) {
    const list = tokens.value.get(text)
    if (!enabled.value || !list || list.length === 0) return { tier: 'none' as const, targetWords: [], unseenCount: 0 }
    return classifyMiningTier(list, (w) => vocabulary.getWordStatus(w))
  }

  const tokenize = (texts: string[]) => invoke<JaToken[][]>('batch_tokenize_japanese', { texts })

  async function feed(texts: string[]): Promise<void> {
    const run = ++feedRun
    const distinct = [...new Set(texts.filter((t) => t))]
    if (distinct.length === 0) return
    try {
      const result = await tokenize(distinct)
      if (run !== feedRun) return
      ingest(distinct.map((text, i) => ({ text, tokens: Array.isArray(result?.[i]) ? result[i] : [] })))
      enabled.value = true
    } catch (e) {
      console.error('segment tokenization failed:', e)
    }
  }

  return { enabled, setEnabled, ingest, clear, classifyText, feed, tokenize }
})
