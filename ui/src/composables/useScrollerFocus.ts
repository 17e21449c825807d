import { onMounted, onUnmounted, watch, type Ref } from 'vue'

// A virtual list renders only the rows in view: a focused row that Page Down scrolls out of view
// is removed, and the focus falls to the page's body, where ↑, ↓ and the page keys scroll
// nothing. The list's scroller (which carries tabindex="-1") then takes the focus, so the keys
// go on scrolling the list. `rows` is what the list renders; it changes as the list scrolls.
export function useScrollerFocus(scroller: Ref<HTMLElement | null>, rows: Ref<unknown>): void {
  let focused: Element | null = null
  const onFocusIn = (event: FocusEvent) => (focused = event.target as Element)
  const onFocusOut = (event: FocusEvent) => {
    // The focus went somewhere else in the page: the list no longer holds it.
    if (event.relatedTarget) focused = null
  }
  watch(
    rows,
    () => {
      const box = scroller.value
      if (!box || !focused || focused.isConnected) return
      focused = null
      if (document.activeElement === document.body || document.activeElement === null) box.focus({ preventScroll: true })
    },
    { flush: 'post' },
  )
  onMounted(() => {
    scroller.value?.addEventListener('focusin', onFocusIn)
    scroller.value?.addEventListener('focusout', onFocusOut)
  })
  onUnmounted(() => {
    scroller.value?.removeEventListener('focusin', onFocusIn)
    scroller.value?.removeEventListener('focusout', onFocusOut)
  })
}
