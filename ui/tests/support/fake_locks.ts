// A stand-in for the Web Locks API (navigator.locks) shared by the pages of a test, as the browser
// shares it between the tabs of one origin: exclusive locks, granted in the order asked for, with
// `ifAvailable` and an abort `signal`. Two Pinia instances in one test then behave as two tabs.

type Callback = (lock: { name: string } | null) => unknown

interface Waiter {
  grant: () => void
}

export class FakeLocks {
  private held = new Set<string>()
  private queues = new Map<string, Waiter[]>()

  request(name: string, optionsOrCallback: LockOptions | Callback, maybeCallback?: Callback): Promise<unknown> {
    const options = typeof optionsOrCallback === 'function' ? {} : optionsOrCallback
    const callback = (typeof optionsOrCallback === 'function' ? optionsOrCallback : maybeCallback) as Callback
    if (options.ifAvailable && this.held.has(name)) return Promise.resolve(callback(null))
    return new Promise((resolve, reject) => {
      const waiter: Waiter = {
        grant: () => {
          options.signal?.removeEventListener('abort', onAbort)
          this.held.add(name)
          Promise.resolve(callback({ name }))
            .then(resolve, reject)
            .finally(() => this.release(name))
        },
      }
      const onAbort = () => {
        const queue = this.queues.get(name) ?? []
        const at = queue.indexOf(waiter)
        if (at < 0) return
        queue.splice(at, 1)
        reject(new DOMException('The request was aborted.', 'AbortError'))
      }
      if (options.signal?.aborted) return reject(new DOMException('The request was aborted.', 'AbortError'))
      options.signal?.addEventListener('abort', onAbort)
      if (!this.held.has(name)) return waiter.grant()
      const queue = this.queues.get(name) ?? []
      queue.push(waiter)
      this.queues.set(name, queue)
    })
  }

  // The browser lets go of the locks of a page that closes or crashes, whatever they wait for.
  dropHeld(name: string): void {
    if (this.held.has(name)) this.release(name)
  }

  private release(name: string): void {
    this.held.delete(name)
    this.queues.get(name)?.shift()?.grant()
  }
}
