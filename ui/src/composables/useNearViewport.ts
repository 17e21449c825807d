import { onUnmounted, shallowRef } from 'vue'

// Which children of a scrolling list are on screen or close to it, by their data-index. The
// flowing transcript draws word tokens only for those, so a long lesson stays one cheap stream of
// text and the clickable words follow the reader. The set is replaced as a whole once per batch
// of observer entries, so scrolling re-renders the block once, not once per chunk.
export function useNearViewport(margin = '600px') {
  const near = shallowRef<ReadonlySet<number>>(new Set())
  let observer: IntersectionObserver | null = null
  const observed = new WeakSet<Element>()

  function ensureObserver(): IntersectionObserver | null {
    if (observer || typeof IntersectionObserver === 'undefined') return observer
    observer = new IntersectionObserver(
      (entries) => {
        const next = new Set(near.value)
        for (const e of entries) {
          const index = Number((e.target as HTMLElement).dataset.index)
          if (e.isIntersecting) next.add(index)
          else next.delete(index)
        }
        near.value = next
      },
      // The viewport as root: the scroll container's clipping already counts, and the container's
      // own element may not be set yet when the first chunks are.
      { rootMargin: `${margin} 0px` },
    )
    return observer
  }

  // A template ref callback for each child; an element is observed once.
  function track(el: unknown): void {
    if (!(el instanceof HTMLElement) || observed.has(el)) return
    const o = ensureObserver()
    if (!o) return
    observed.add(el)
    o.observe(el)
  }

  onUnmounted(() => observer?.disconnect())
  // Without an observer (no layout, as in unit tests) every child counts as near.
  const isNear = (index: number) => typeof IntersectionObserver === 'undefined' || near.value.has(index)
  return { track, isNear }
}
