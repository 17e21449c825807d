import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { deferred, fake, settle, type Deferred } from './support/fake_native'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)

import { useBooksStore } from '@/stores/books'

beforeEach(() => {
  setActivePinia(createPinia())
  fake.reset()
})

describe('saving the reading position', () => {
  it('writes one position at a time per book, and the newest one last', async () => {
    const writes: Deferred[] = []
    fake.on('update_book_progress', () => {
      const write = deferred()
      writes.push(write)
      return write.promise
    })
    const books = useBooksStore()
    books.saveProgress('a', 1, 10)
    books.saveProgress('a', 1, 20)
    books.saveProgress('a', 1, 30)
    books.saveProgress('b', 0, 5)
    await settle()
    // Book a waits for its first write; book b does not wait for a.
    expect(fake.callsOf('update_book_progress')).toEqual([
      { id: 'a', chapterIdx: 1, blockIdx: 10 },
      { id: 'b', chapterIdx: 0, blockIdx: 5 },
    ])
    writes[0].reject(new Error('database is locked'))
    await settle()
    // A failed write does not stop the next; the position between is never written.
    expect(fake.callsOf('update_book_progress').slice(2)).toEqual([{ id: 'a', chapterIdx: 1, blockIdx: 30 }])
    writes[2].resolve(null)
    await settle()
    books.saveProgress('a', 2, 0)
    await settle()
    expect(fake.callsOf('update_book_progress').slice(3)).toEqual([{ id: 'a', chapterIdx: 2, blockIdx: 0 }])
  })
})
