import type { RouterHistory } from 'vue-router'
import { afterPaint } from '@/lib/after_paint'

// A browser tab's history whose address changes wait for the next paint. Writing an entry reads the
// page's scroll position, which makes the browser lay out the page that was just pressed before the
// new page can be built; held back one frame, the new page paints first and the address follows.
// Writes keep their order. Back or Forward in that frame drops them: the tab has already left the
// entry they would have been written after. The scroll position saved with an entry is then the new
// page's, which nothing reads, since the router restores no scroll.
export function historyAfterPaint(inner: RouterHistory): RouterHistory {
  let pending: (() => void)[] = []
  let pendingLocation: string | null = null

  const flush = () => {
    const writes = pending
    pending = []
    pendingLocation = null
    for (const write of writes) write()
  }
  const drop = () => {
    pending = []
    pendingLocation = null
  }
  const hold = (to: string, write: () => void) => {
    if (!pending.length) void afterPaint().then(flush)
    pending.push(write)
    pendingLocation = to
  }
  window.addEventListener('popstate', drop)

  return {
    get base() {
      return inner.base
    },
    get location() {
      return pendingLocation ?? inner.location
    },
    get state() {
      return inner.state
    },
    push: (to, data) => hold(to, () => inner.push(to, data)),
    replace: (to, data) => {
      if (pending.length) hold(to, () => inner.replace(to, data))
      else inner.replace(to, data)
    },
    go: (delta, triggerListeners) => {
      flush()
      inner.go(delta, triggerListeners)
    },
    listen: (callback) => inner.listen(callback),
    createHref: (location) => inner.createHref(location),
    destroy: () => {
      window.removeEventListener('popstate', drop)
      drop()
      inner.destroy()
    },
  }
}
