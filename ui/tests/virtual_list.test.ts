import { describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { computed, defineComponent, h, ref } from 'vue'
import { useVirtualizer } from '@tanstack/vue-virtual'
import { settle } from './support/fake_native'
import { builtWithPage, useRowMeasure } from '@/composables/useRowMeasure'

describe('a virtual list built with its page', () => {
  it('are built without laying the page out until their rows are measured, and follow their viewport', async () => {
    const reads: string[] = []
    const list = () => document.querySelector('.list')
    for (const prop of ['clientHeight', 'clientWidth', 'scrollTop', 'scrollHeight', 'offsetHeight'] as const)
      vi.spyOn(HTMLElement.prototype, prop, 'get').mockImplementation(function (this: HTMLElement) {
        reads.push(prop)
        if (prop === 'offsetHeight') return 50
        return this === list() && prop === 'clientHeight' ? 300 : 0
      })
    const scrollTo = vi.spyOn(Element.prototype, 'scrollTo').mockImplementation(() => {})
    const observers: { target: Element | null; cb: () => void }[] = []
    vi.stubGlobal(
      'ResizeObserver',
      class {
        entry: { target: Element | null; cb: () => void }
        constructor(cb: () => void) {
          this.entry = { target: null, cb }
          observers.push(this.entry)
        }
        observe(el: Element) {
          this.entry.target = el
        }
        unobserve() {}
        disconnect() {}
      },
    )
    try {
      const scroller = ref<HTMLElement | null>(null)
      const viewport = builtWithPage()
      const virtualizer = useVirtualizer(computed(() => ({ ...viewport, count: 100, getScrollElement: () => scroller.value, estimateSize: () => 50, overscan: 0 })))
      const List = defineComponent({
        setup() {
          const measure = useRowMeasure(virtualizer)
          return () => h('div', { ref: scroller, class: 'list' }, virtualizer.value.getVirtualItems().map((r) => h('p', { key: String(r.key), class: 'row', 'data-index': String(r.index), ref: measure })))
        },
      })
      const wrapper = mount(List, { attachTo: document.body })
      await settle()
      expect(new Set(reads)).toEqual(new Set(['offsetHeight']))
      expect(scrollTo).not.toHaveBeenCalled()
      expect(document.querySelectorAll('.row').length).toBeGreaterThan(300 / 50)

      observers.find((o) => o.target === list())?.cb()
      await settle()
      expect(document.querySelectorAll('.row')).toHaveLength(300 / 50)
      virtualizer.value.scrollToIndex(50, { align: 'start' })
      await settle()
      expect(scrollTo).toHaveBeenCalled()
      wrapper.unmount()
    } finally {
      vi.unstubAllGlobals()
      vi.restoreAllMocks()
    }
  })
})
