// Which open page owns a row of the queue table, and which page's job runs now. Every page (a
// browser tab, or the window) keeps its own queue, and all of them keep their unfinished jobs in
// the one table so that a restart can resume them. A page holds a Web Lock named after each row it
// keeps there, for as long as it keeps it; a row whose lock another page holds is that page's job,
// at work or waiting, and not one a closed app left behind. The locks go with the page that holds them, however it ends.

const PREFIX = 'varnook-queue-job:'
const releases = new Map<string, () => void>()

const locks = (): LockManager | undefined => (typeof navigator === 'undefined' ? undefined : navigator.locks)

// Holds the row `id` for this page (again: nothing more).
export function claimJob(id: string): void {
  const manager = locks()
  if (!manager || releases.has(id)) return
  let release!: () => void
  const held = new Promise<void>((resolve) => (release = resolve))
  releases.set(id, release)
  manager.request(PREFIX + id, () => held).catch(() => releases.delete(id))
}

export function releaseJob(id: string): void {
  releases.get(id)?.()
  releases.delete(id)
}

// Takes, for this page, each of the rows `ids` that no other open page holds, and answers the ids
// taken (without locks, every one). Each is taken at once or not at all, so that of two pages
// opened together only one takes a row left behind.
export async function claimFreeJobs(ids: readonly string[]): Promise<Set<string>> {
  const manager = locks()
  if (!manager) return new Set(ids)
  const taken = await Promise.all(ids.map((id) => tryClaim(manager, id)))
  return new Set(ids.filter((_, i) => taken[i]))
}

function tryClaim(manager: LockManager, id: string): Promise<boolean> {
  if (releases.has(id)) return Promise.resolve(true)
  let release!: () => void
  const held = new Promise<void>((resolve) => (release = resolve))
  return new Promise<boolean>((answer) => {
    manager
      .request(PREFIX + id, { ifAvailable: true }, (lock) => {
        if (!lock) {
          answer(false)
          return undefined
        }
        releases.set(id, release)
        answer(true)
        return held
      })
      .catch(() => {
        // No lock to be had either way: the row is taken as left behind, as without locks.
        releases.delete(id)
        answer(true)
      })
  })
}

const TURN = 'varnook-queue-turn'

// Waits until no other open page runs a job, then holds the turn for this page until the answered
// `release` runs (or the page goes). The app runs one job at a time: two tabs each running their
// own would transcribe side by side, each slower and with a speech model loaded twice. Pages get
// the turn in the order they asked for it, so two tabs with jobs waiting take turns. An aborted
// `signal` gives up the wait (the promise rejects); without locks the turn is this page's at once.
// `waits` runs when another page has the turn, before the wait begins.
export function takeQueueTurn(signal: AbortSignal, waits: () => void): Promise<() => void> {
  const manager = locks()
  if (!manager) return Promise.resolve(() => {})
  let release!: () => void
  const held = new Promise<void>((resolve) => (release = resolve))
  return new Promise((resolve, reject) => {
    const granted = () => {
      resolve(release)
      return held
    }
    manager
      .request(TURN, { ifAvailable: true }, (lock) => {
        if (lock) return granted()
        waits()
        manager.request(TURN, { signal }, granted).catch(reject)
        return undefined
      })
      .catch(reject)
  })
}
