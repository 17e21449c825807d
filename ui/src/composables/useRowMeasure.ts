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
// One call per list: the first write is the one its scroller was created with.
export function builtWithPage() {
  let firstWrite = true
  return {
    initialRect: { width: window.innerWidth, height: window.innerHeight },
    observeElementRect: (instance: Virtualizer<HTMLElement, Element>, cb: (rect: { width: number; height: number }) => void) => {
      const el = instance.scrollElement
      if (!el || typeof ResizeObserver === 'undefined') return
      const observer = new ResizeObserver(() => cb({ width: el.clientWidth, height: el.clientHeight }))
      observer.observe(el)
      return () => observer.disconnect()
    },
    // A row's size is read from the ResizeObserver's report, which comes after the frame's layout;
    // until then it keeps the size known for it, or its estimate. Reading it at once would lay the
    // page out in the middle of building it.
    measureElement: (el: Element, entry: ResizeObserverEntry | undefined, instance: Virtualizer<HTMLElement, Element>) => {
      const box = entry?.borderBoxSize?.[0]
      if (box) return Math.round(box.blockSize)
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
