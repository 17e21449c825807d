// How words look on every page that shows them: furigana over kanji, and the style of the status
// marker. Both are mirrored onto the root element (`data-furigana`, `data-word-style`), where the
// token styles read them, from the start of the app on: a book opened before any lesson after a
// restart still shows its unknown and learning words.

import { defineStore } from 'pinia'
import { watch } from 'vue'
import { isOneOf, usePref } from '@/services/prefs'

export type FuriganaMode = 'always' | 'off'
export type WordHighlightStyle = 'highlight' | 'underline'

export const useWordDisplayStore = defineStore('wordDisplay', () => {
  const furiganaMode = usePref<FuriganaMode>('lesson.furiganaMode', 'off', isOneOf(['always', 'off']))
  const wordHighlightStyle = usePref<WordHighlightStyle>('lesson.wordHighlightStyle', 'highlight', isOneOf(['highlight', 'underline']))
  const root = document.documentElement
  watch(furiganaMode, (m) => root.setAttribute('data-furigana', m), { immediate: true })
  watch(wordHighlightStyle, (s) => root.setAttribute('data-word-style', s), { immediate: true })
  return { furiganaMode, wordHighlightStyle }
})
