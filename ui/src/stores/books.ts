// Books: importing an EPUB and the ids of the stored books.

import { defineStore } from 'pinia'
import { invoke } from '@/native'

export interface ImportedBook {
  id: string
  title?: string | null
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

  return { importEpub, bookIds }
})
