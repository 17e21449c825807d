// The job queue's code is not part of the start code: the first screen shows no job. The window
// and the home page reach the queue store through this loader, which fetches its code when first
// asked (the window asks once the page is idle after its first paint); the pages that show jobs
// import it.
import type { useQueueStore } from './queue'

export type QueueStore = ReturnType<typeof useQueueStore>

// The queue store of the active store set, its code fetched once.
export function loadQueue(): Promise<QueueStore> {
  return import('./queue').then((m) => m.useQueueStore())
}
