// Kanji information from the bundled KANJIDIC database.

import { defineStore } from 'pinia'
import { invoke } from '@/native'

export interface KanjiRecord {
  char: string
  on_readings: string[]
  kun_readings: string[]
  meanings: string[]
  jlpt: number | null
  grade: number | null
  stroke_count: number | null
  freq: number | null
  radical_number?: number | null
  radical_char: string | null
  radical_meaning: string | null
}

export const useKanjiStore = defineStore('kanji', () => {
  // The records of the characters found, in the order asked; characters not found are left out.
  const lookupKanjis = (chars: string[]) => invoke<KanjiRecord[]>('lookup_kanjis', { chars })
  return { lookupKanjis }
})
