import { defineStore } from 'pinia'
import { convertFileSrc, invoke } from '@/native'
import { isLocalSource, type LibraryItem } from '@/lib/library_items'
import { trackLessonDeleted } from '@/services/analytics'

// The stored lessons and books as the library shows them.
export const useLibraryStore = defineStore('library', () => {
  // The ids of the stored lessons, for deciding whether a finished job can open one.
  async function lessonIds(): Promise<Set<string>> {
    try {
      return new Set(((await invoke<{ id: string }[]>('get_lessons')) ?? []).map((l) => l.id))
    } catch (e) {
      console.error('[tavesh] get_lessons failed:', e)
      return new Set()
    }
  }

  // Where the page loads a local picture (a book's cover) from in this run.
  const assetAddress = (path: string): string => convertFileSrc(path)

  // Deletes one card's lesson or book; true when the native side did. A failure is logged only:
  // the card stays and the learner can try again.
  async function deleteItem(item: LibraryItem): Promise<boolean> {
    try {
      if (item.kind === 'book') {
        await invoke('delete_book', { id: item.id })
        trackLessonDeleted('book')
      } else {
        await invoke('delete_lesson', { id: item.id })
        trackLessonDeleted(isLocalSource(item.url) ? 'local' : 'youtube')
      }
      return true
    } catch (e) {
      console.error(`[tavesh] deleting ${item.kind} ${item.id} failed:`, e)
      return false
    }
  }

  return { lessonIds, assetAddress, deleteItem }
})
