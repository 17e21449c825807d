import { describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { computed, defineComponent, h, ref } from 'vue'
import { useVirtualizer } from '@tanstack/vue-virtual'
import { settle } from './support/fake_native'
import { builtWithPage, keptSizes, useRowMeasure, type KeptSizes } from '@/composables/useRowMeasure'

// A list of 100 rows estimated at 50 px, built into the page; `renders` counts its renders.
function mountList(kept?: KeptSizes) {
  const scroller = ref<HTMLElement | null>(null)
  const viewport = builtWithPage(kept)
  const estimateSize = kept ? kept.estimate : () => 50
  const virtualizer = useVirtualizer(computed(() => ({ ...viewport, count: 100, getScrollElement: () => scroller.value, estimateSize, overscan: 0 })))
  const counts = { renders: 0 }
  const List = defineComponent({
    setup() {
      const measure = useRowMeasure(virtualizer)
      return () => {
        counts.renders++
        return h('div', { ref: scroller, class: 'list' }, virtualizer.value.getVirtualItems().map((r) => h('p', { key: String(r.key), class: 'row', 'data-index': String(r.index), ref: measure })))
      }
    },
  })
  return { wrapper: mount(List, { attachTo: document.body }), virtualizer, counts }
}

const list = () => document.querySelector('.list')

// A ResizeObserver whose reports come when the test calls the function returned, as a browser's
// come once the page is laid out: the list at 300 px high, every row at the size `rowSize` gives
// its index.
function stubResizeObserverReports() {
  const observers: { targets: Element[]; cb: (entries: unknown[]) => void }[] = []
  vi.stubGlobal(
    'ResizeObserver',
    class {
      entry: { targets: Element[]; cb: (entries: unknown[]) => void }
      constructor(cb: (entries: unknown[]) => void) {
        this.entry = { targets: [], cb }
        observers.push(this.entry)
      }
      observe(el: Element) {
        this.entry.targets.push(el)
      }
      unobserve(el: Element) {
        this.entry.targets = this.entry.targets.filter((t) => t !== el)
      }
      disconnect() {
        this.entry.targets = []
      }
    },
  )
  return (rowSize: (index: number) => number) => {
    for (const o of observers)
      if (o.targets.length)
        o.cb(o.targets.map((target) => ({ target, borderBoxSize: [{ blockSize: target === list() ? 300 : rowSize(Number((target as HTMLElement).dataset.index)), inlineSize: 400 }] })))
  }
}

// The same, with the list's own height read as 300 px; the function returned reports until
// nothing is built again, as the browser goes on reporting within one frame.
function stubResizeObserver() {
  const reportOnce = stubResizeObserverReports()
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this === list() ? 300 : 0
  })
  return async (rowSize: (index: number) => number) => {
    for (let round = 0; round < 5; round++) {
      reportOnce(rowSize)
      await settle()
    }
  }
}

describe('a virtual list built with its page', () => {
  it('are built without laying the page out: the sizes come from the ResizeObserver reports, and the list follows them', async () => {
    const reads: string[] = []
    for (const prop of ['clientHeight', 'clientWidth', 'scrollTop', 'scrollHeight', 'offsetHeight', 'offsetWidth'] as const)
      vi.spyOn(HTMLElement.prototype, prop, 'get').mockImplementation(function (this: HTMLElement) {
        reads.push(prop)
        return this === list() && prop === 'clientHeight' ? 300 : 0
      })
    const rect = vi.spyOn(Element.prototype, 'getBoundingClientRect')
    const scrollTo = vi.spyOn(Element.prototype, 'scrollTo').mockImplementation(() => {})
    // Reports after the page is laid out, as a browser's would: the rows are 100 px high, twice
    // their estimate.
    const reportOnce = stubResizeObserverReports()
    const report = () => reportOnce(() => 100)
    try {
      const { wrapper, virtualizer } = mountList()
      await settle()
      expect(reads).toEqual([])
      expect(rect).not.toHaveBeenCalled()
      expect(scrollTo).not.toHaveBeenCalled()
      // Until the reports, the rows of a window's height at their estimate.
      const built = document.querySelectorAll('.row').length
      expect(built).toBeGreaterThan(300 / 50)

      report()
      await settle()
      report()
      await settle()
      expect(document.querySelectorAll('.row')).toHaveLength(300 / 100)
      // Every row built was measured at its reported size; the others keep their estimate.
      expect(virtualizer.value.getTotalSize()).toBe(built * 100 + (100 - built) * 50)
      expect(rect).not.toHaveBeenCalled()
      virtualizer.value.scrollToIndex(50, { align: 'start' })
      await settle()
      expect(scrollTo).toHaveBeenCalled()
      wrapper.unmount()
    } finally {
      vi.unstubAllGlobals()
      vi.restoreAllMocks()
    }
  })

  it('measure their rows at once where there is no ResizeObserver', async () => {
    vi.stubGlobal('ResizeObserver', undefined)
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(100)
    try {
      const { wrapper, virtualizer } = mountList()
      await settle()
      expect(virtualizer.value.getVirtualItems()[1]?.start).toBe(100)
      wrapper.unmount()
    } finally {
      vi.unstubAllGlobals()
      vi.restoreAllMocks()
    }
  })

  it('built again for the same rows start from their measured sizes: the first screen is built once and its measure changes nothing', async () => {
    const report = stubResizeObserver()
    try {
      const first = mountList(keptSizes(() => 'lesson-a', 50))
      await settle()
      await report(() => 100)
      first.wrapper.unmount()

      const again = mountList(keptSizes(() => 'lesson-a', 50))
      await settle()
      expect(document.querySelectorAll('.row')).toHaveLength(3)
      const renders = again.counts.renders
      await report(() => 100)
      expect(again.counts.renders).toBe(renders)
      expect(document.querySelectorAll('.row')).toHaveLength(3)
      again.wrapper.unmount()

      // Other rows (another lesson, another width) start from the estimate.
      const other = mountList(keptSizes(() => 'lesson-b', 50))
      await settle()
      expect(document.querySelectorAll('.row').length).toBeGreaterThan(3)
      other.wrapper.unmount()
    } finally {
      vi.unstubAllGlobals()
      vi.restoreAllMocks()
    }
  })

  it('estimate the rows not measured yet at the mean of the first screen, and keep that estimate once it is settled', async () => {
    const report = stubResizeObserver()
    try {
      const sizes = keptSizes(() => 'lesson-c', 50)
      const { wrapper, virtualizer } = mountList(sizes)
      await settle()
      // The first screen's rows measure 90 and 110 px in turn: the rest are estimated at 100.
      await report((i) => (i % 2 ? 110 : 90))
      const built = virtualizer.value.getVirtualItems()
      expect(built.at(-1)!.end).toBeGreaterThanOrEqual(300)
      const measured = built.reduce((sum, r) => sum + r.size, 0)
      expect(virtualizer.value.getTotalSize()).toBe(measured + (100 - built.length) * 100)

      // Measures after that leave the estimate of the rows not measured as it was.
      sizes.settle()
      sizes.keep(60, 300)
      expect(sizes.estimate(99)).toBe(100)
      wrapper.unmount()
    } finally {
      vi.unstubAllGlobals()
      vi.restoreAllMocks()
    }
  })

  it('keep the rows built for the first screen until it is settled, then follow the viewport found', async () => {
    const report = stubResizeObserver()
    try {
      const sizes = keptSizes(() => 'lesson-d', 50)
      const { wrapper } = mountList(sizes)
      await settle()
      const built = document.querySelectorAll('.row').length
      expect(built).toBeGreaterThan(300 / 50)
      // The list is 300 px high, less than the window it was built for: nothing is dropped yet.
      await report(() => 50)
      expect(document.querySelectorAll('.row')).toHaveLength(built)
      sizes.settle()
      await settle()
      expect(document.querySelectorAll('.row')).toHaveLength(300 / 50)
      wrapper.unmount()
    } finally {
      vi.unstubAllGlobals()
      vi.restoreAllMocks()
    }
  })
})
