import { describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { computed, defineComponent, h, ref } from 'vue'
import { useVirtualizer } from '@tanstack/vue-virtual'
import { settle } from './support/fake_native'
import { builtWithPage, useRowMeasure } from '@/composables/useRowMeasure'

// A list of 100 rows estimated at 50 px, built into the page.
function mountList() {
  const scroller = ref<HTMLElement | null>(null)
  const viewport = builtWithPage()
  const virtualizer = useVirtualizer(computed(() => ({ ...viewport, count: 100, getScrollElement: () => scroller.value, estimateSize: () => 50, overscan: 0 })))
  const List = defineComponent({
    setup() {
      const measure = useRowMeasure(virtualizer)
      return () => h('div', { ref: scroller, class: 'list' }, virtualizer.value.getVirtualItems().map((r) => h('p', { key: String(r.key), class: 'row', 'data-index': String(r.index), ref: measure })))
    },
  })
  return { wrapper: mount(List, { attachTo: document.body }), virtualizer }
}

describe('a virtual list built with its page', () => {
  it('are built without laying the page out: the sizes come from the ResizeObserver reports, and the list follows them', async () => {
    const reads: string[] = []
    const list = () => document.querySelector('.list')
    for (const prop of ['clientHeight', 'clientWidth', 'scrollTop', 'scrollHeight', 'offsetHeight', 'offsetWidth'] as const)
      vi.spyOn(HTMLElement.prototype, prop, 'get').mockImplementation(function (this: HTMLElement) {
        reads.push(prop)
        return this === list() && prop === 'clientHeight' ? 300 : 0
      })
    const rect = vi.spyOn(Element.prototype, 'getBoundingClientRect')
    const scrollTo = vi.spyOn(Element.prototype, 'scrollTo').mockImplementation(() => {})
    // Reports after the page is laid out, as a browser's would: every observed element at the
    // size the test gives its kind (the rows are 100 px high, twice their estimate).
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
    const report = () => {
      for (const o of observers)
        if (o.targets.length) o.cb(o.targets.map((target) => ({ target, borderBoxSize: [{ blockSize: target === list() ? 300 : 100, inlineSize: 400 }] })))
    }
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
})
