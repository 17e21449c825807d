import { defineStore } from 'pinia'
import { invoke } from '@/native'

// The ids of the stored lessons, for deciding whether a finished job can open one.
export const useLibraryStore = defineStore('library', () => {
  async function lessonIds(): Promise<Set<string>> {
    try {
      return new Set(((await invoke<{ id: string }[]>('get_lessons')) ?? []).map((l) => l.id))
    } catch (e) {
      console.error('[tavesh] get_lessons failed:', e)
      return new Set()
    }
  }
  return { lessonIds }
})
