import { nextTick, type Ref } from 'vue'
import { elementScroll, type Virtualizer } from '@tanstack/vue-virtual'

interface Measures {
  measureElement(el: HTMLElement): void
}

// The ref of a virtual list's rows: each row rendered is measured once the whole render is in the
// page, all of them in one pass. Measuring a row as it is inserted would lay the page out again
// for every row, since each insertion undoes the layout the previous measure made.
export function useRowMeasure(virtualizer: Ref<Measures>): (el: unknown) => void {
  const pending = new Set<HTMLElement>()
  let queued = false
  return (el: unknown) => {
    if (!el) return
    pending.add(el as HTMLElement)
    if (queued) return
    queued = true
    void nextTick(() => {
      queued = false
      const rows = [...pending]
      pending.clear()
      for (const row of rows) virtualizer.value.measureElement(row)
    })
  }
}

type ScrollOptions = { adjustments?: number; behavior?: ScrollBehavior }

// The options of a virtual list built with the rest of its page, so that building it does not lay
// the page out before the page is whole (its rows are then measured in one pass, above):
//   - the viewport's size comes from a ResizeObserver, which reports it once the page is laid out
//     for its next frame; until then the list takes the window's size, which it never exceeds;
//   - the list's first scroll write, to the top where a list just built already is, is not made.
// One call per list: the first write is the one its scroller was created with. Given `kept`, the
// list starts from the viewport and row sizes last measured for the same rows (see keptSizes).
export function builtWithPage(kept?: KeptSizes) {
  let firstWrite = true
  const initialRect = kept?.viewport() ?? { width: window.innerWidth, height: window.innerHeight }
  return {
    initialRect,
    observeElementRect: (instance: Virtualizer<HTMLElement, Element>, cb: (rect: { width: number; height: number }) => void) => {
      const el = instance.scrollElement
      if (!el || typeof ResizeObserver === 'undefined') return
      // Until the first screen is settled, a viewport found smaller than the one the list was
      // built for keeps the rows built for it (a few beyond the fold), rather than dropping them
      // in the frame about to be painted; the list takes the true size once it is settled.
      const report = () => {
        if (!el.isConnected) return
        const rect = { width: el.clientWidth, height: el.clientHeight }
        kept?.keepViewport(rect)
        cb(kept?.settling() ? { width: rect.width, height: Math.max(rect.height, initialRect.height) } : rect)
      }
      const observer = new ResizeObserver(report)
      observer.observe(el)
      kept?.whenSettled(report)
      return () => observer.disconnect()
    },
    // A row's size is read from the ResizeObserver's report, which comes after the frame's layout;
    // until then it keeps the size known for it, or its estimate. Reading it at once would lay the
    // page out in the middle of building it.
    measureElement: (el: Element, entry: ResizeObserverEntry | undefined, instance: Virtualizer<HTMLElement, Element>) => {
      const box = entry?.borderBoxSize?.[0]
      if (box) {
        const size = Math.round(box.blockSize)
        kept?.keep(instance.indexFromElement(el), size)
        return size
      }
      if (typeof ResizeObserver === 'undefined') return (el as HTMLElement).offsetHeight
      const index = instance.indexFromElement(el)
      return instance.itemSizeCache.get(instance.options.getItemKey(index)) ?? instance.options.estimateSize(index)
    },
    scrollToFn: (offset: number, options: ScrollOptions, instance: Virtualizer<HTMLElement, Element>) => {
      const atTopAlready = firstWrite && offset === 0 && !options.adjustments
      firstWrite = false
      if (!atTopAlready) elementScroll(offset, options, instance)
    },
  }
}

// The sizes last measured for one list's rows and viewport, kept for the next list built with the
// same `key` (the same lesson shown again at the same width): its first screen is then built
// with the rows that fit, and their first measure changes nothing, so nothing is built again
// before the first paint. Only the last list's sizes are kept. A size that no longer holds (the
// text was edited, a translation came in) is measured again as any row is.
// Rows not measured yet are estimated at the mean size of the rows of the list's first screen,
// once these are measured, and at `estimate` before: the rows the first screen lacks are then
// added in one pass, not one by one as each measure shows room for another. The estimate is
// settled when the first screen is (`settle`): changed later, it would move the rows in view.
export interface KeptSizes {
  estimate(index: number): number
  viewport(): { width: number; height: number } | undefined
  keep(index: number, size: number): void
  keepViewport(rect: { width: number; height: number }): void
  settle(): void
  settling(): boolean
  whenSettled(then: () => void): void
}

let kept: { key: string; rows: Map<number, number>; viewport?: { width: number; height: number } } = { key: '', rows: new Map() }

// `key` names the rows and what their size depends on; read at each measure, so that sizes
// measured after it changed are kept under the new key.
export function keptSizes(key: () => string, estimate: number): KeptSizes {
  const known = kept.key === key() ? kept : null
  let settled = false
  const onSettled: (() => void)[] = []
  const firstScreen = new Map<number, number>()
  let sum = 0
  let unknown = estimate
  const mine = () => {
    const k = key()
    if (kept.key !== k) kept = { key: k, rows: new Map() }
    return kept
  }
  return {
    estimate: (index) => known?.rows.get(index) ?? unknown,
    viewport: () => known?.viewport,
    keep: (index, size) => {
      mine().rows.set(index, size)
      if (settled) return
      sum += size - (firstScreen.get(index) ?? 0)
      firstScreen.set(index, size)
      unknown = Math.round(sum / firstScreen.size)
    },
    // The first screen's viewport: what the page adds above the lines later (a notice) is not
    // there when the lesson is shown again.
    keepViewport: (rect) => {
      if (!settled) mine().viewport = rect
    },
    settle: () => {
      if (settled) return
      settled = true
      for (const then of onSettled.splice(0)) then()
    },
    settling: () => !settled,
    whenSettled: (then) => void (settled ? then() : onSettled.push(then)),
  }
}
