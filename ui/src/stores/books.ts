// Books: importing an EPUB, the ids of the stored books, and what the reader reads of one book.

import { defineStore } from 'pinia'
import { convertFileSrc, invoke } from '@/native'
import { SEARCH_SHOWN, type BlockBook, type BookChapter, type BookSearchHit } from '@/lib/book_pager'
import type { JaToken } from '@/lib/word_status'

export interface ImportedBook {
  id: string
  title?: string | null
}

export interface Book {
  id: string
  title: string | null
  author: string | null
  language: string | null
  target_lang: string | null
  block_count: number
  last_chapter_idx: number
  last_block_idx: number
}

export const useBooksStore = defineStore('books', () => {
  const importEpub = (path: string) => invoke<ImportedBook>('import_epub', { path })

  async function bookIds(): Promise<Set<string>> {
    try {
      return new Set(((await invoke<{ id: string }[]>('get_books')) ?? []).map((b) => b.id))
    } catch (e) {
      console.error('[tavesh] get_books failed:', e)
      return new Set()
    }
  }

  const book = (id: string) => invoke<Book | null>('get_book', { id })
  const chapters = (bookId: string) => invoke<BookChapter[]>('get_book_chapters', { bookId })
  const chapterBlocks = (bookId: string, chapterIdx: number) => invoke<BlockBook[]>('get_book_blocks_for_chapter', { bookId, chapterIdx })
  const search = (bookId: string, query: string) => invoke<BookSearchHit[]>('search_book', { bookId, query, limit: SEARCH_SHOWN + 1 })
  const tokenizeJapanese = (texts: string[]) => invoke<JaToken[][]>('batch_tokenize_japanese', { texts })
  // Where the page loads a picture of the book from in this run; never stored.
  const imageAddress = (path: string) => convertFileSrc(path)

  // Page turns come faster than their writes, and commands run side by side on the native side:
  // two writes in flight could be stored in either order. So a book has one write in flight at a
  // time, and only the newest position waits for it.
  const progressWaiting = new Map<string, { chapterIdx: number; blockIdx: number }>()
  const progressWriting = new Set<string>()

  async function writeProgress(id: string): Promise<void> {
    progressWriting.add(id)
    for (let next = progressWaiting.get(id); next; next = progressWaiting.get(id)) {
      progressWaiting.delete(id)
      try {
        await invoke('update_book_progress', { id, ...next })
      } catch (e) {
        console.error('update_book_progress failed:', e)
      }
    }
    progressWriting.delete(id)
  }

  function saveProgress(id: string, chapterIdx: number, blockIdx: number): void {
    progressWaiting.set(id, { chapterIdx, blockIdx })
    if (!progressWriting.has(id)) void writeProgress(id)
  }

  return { importEpub, bookIds, book, chapters, chapterBlocks, search, tokenizeJapanese, imageAddress, saveProgress }
})
