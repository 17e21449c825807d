// The whole vocabulary as the vocabulary page reviews it: filtered lists, counts, details, and
// changes to single words or to every word a filter matches. Unlike the `vocabulary` store it
// keeps no state of its own; the page holds the listed rows and changes them locally.

import { defineStore } from 'pinia'
import { invoke } from '@/native'
import type { LangPair, VocabExample, VocabFilterArgs, VocabRow, VocabSource } from '@/lib/vocab_review'

export interface SurfaceForm {
  surface: string
  isSplit: boolean
  splitVocabId: number | null
}

export interface LookupAnswer {
  entries?: { lemma: string; ipa?: string | null; pos?: string | null; senses?: unknown }[]
}

type WordKey = Pick<VocabRow, 'word' | 'sourceLang' | 'targetLang'>
const wordKey = (row: WordKey) => ({ word: row.word, sourceLang: row.sourceLang, targetLang: row.targetLang })

export const useVocabularyReviewStore = defineStore('vocabularyReview', () => {
  const langPairs = () => invoke<LangPair[]>('get_vocab_lang_pairs')
  const sources = (sourceLang: string | null) => invoke<VocabSource[]>('list_vocab_sources', { sourceLang, targetLang: null })
  const stats = (pair: LangPair) => invoke<{ status: number; count: number }[]>('get_vocab_stats', { ...pair })
  const updateStatus = (row: WordKey, status: number) => invoke('update_vocab_status', { ...wordKey(row), status })
  const deleteWord = (row: WordKey) => invoke('delete_vocab_word', wordKey(row))
  const countFiltered = (args: VocabFilterArgs) => invoke<number>('count_vocab_filtered', { ...args })
  const deleteFiltered = (args: VocabFilterArgs) => invoke<number>('delete_vocab_filtered', { ...args })
  const definition = (vocabId: number) => invoke<string | null>('get_vocab_definition', { vocabId })
  const examples = (vocabId: number) => invoke<VocabExample[]>('get_vocab_examples', { vocabId })
  const surfaceForms = (vocabId: number) => invoke<SurfaceForm[]>('list_surface_forms_for_vocab', { vocabId })
  const backfillInflections = (vocabId: number) => invoke<number>('backfill_inflections_for_vocab', { vocabId })
  const splitOrigin = (vocabId: number) => invoke<string | null>('get_vocab_split_origin', { vocabId })
  const splitForm = (surface: string, row: WordKey) => invoke('split_surface_form', { surface, sourceLang: row.sourceLang, targetLang: row.targetLang })
  const restoreForm = (surface: string, row: WordKey) => invoke('restore_surface_form', { surface, sourceLang: row.sourceLang, targetLang: row.targetLang })
  const lookup = (row: WordKey) => invoke<LookupAnswer>('lookup_word', wordKey(row))
  const saveDefinition = (row: VocabRow, definition: string, phonetic: string | null) =>
    invoke('upsert_vocab_word', { ...wordKey(row), status: row.status, definition, phonetic, lessonId: row.lessonId, example: null })

  return { langPairs, sources, stats, definition, updateStatus, deleteWord, countFiltered, deleteFiltered, examples, surfaceForms, backfillInflections, splitOrigin, splitForm, restoreForm, lookup, saveDefinition }
})
