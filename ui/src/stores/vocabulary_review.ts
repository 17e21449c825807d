// The whole vocabulary as the vocabulary page reviews it: filtered lists, counts, details, and
// changes to single words or to every word a filter matches. Unlike the `vocabulary` store it
// keeps no state of its own; the page holds the listed rows and changes them locally.

import { defineStore } from 'pinia'
import { invoke } from '@/native'
import type { BookChapter } from '@/lib/book_pager'
import { useBooksStore } from '@/stores/books'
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
  // The titles of the books and lessons examples come from, and each book's chapter titles by
  // position: what an example's source is called. Unknown ones are simply left out.
  async function exampleSourceNames(examples: readonly VocabExample[]): Promise<Map<string, { title: string | null; chapters: Map<number, string> }>> {
    const names = new Map<string, { title: string | null; chapters: Map<number, string> }>()
    if (!examples.some((ex) => ex.source_kind && ex.source_id)) return names
    const listed = await sources(null).catch(() => [] as VocabSource[])
    for (const s of listed ?? []) names.set(`${s.kind}:${s.id}`, { title: s.title, chapters: new Map() })
    const books = new Set(examples.filter((ex) => ex.source_kind === 'book' && ex.source_id && ex.chapter_idx != null).map((ex) => ex.source_id!))
    await Promise.all(
      [...books].map(async (bookId) => {
        const chapters = await useBooksStore()
          .chapters(bookId)
          .catch(() => [] as BookChapter[])
        const entry = names.get(`book:${bookId}`) ?? { title: null, chapters: new Map<number, string>() }
        for (const c of chapters ?? []) if (c.title?.trim()) entry.chapters.set(c.idx, c.title.trim())
        names.set(`book:${bookId}`, entry)
      }),
    )
    return names
  }
  const saveDefinition = (row: VocabRow, definition: string, phonetic: string | null) =>
    invoke('upsert_vocab_word', { ...wordKey(row), status: row.status, definition, phonetic, lessonId: row.lessonId, example: null })

  return {
    langPairs,
    sources,
    stats,
    definition,
    updateStatus,
    deleteWord,
    countFiltered,
    deleteFiltered,
    examples,
    exampleSourceNames,
    surfaceForms,
    backfillInflections,
    splitOrigin,
    splitForm,
    restoreForm,
    lookup,
    saveDefinition,
  }
})
