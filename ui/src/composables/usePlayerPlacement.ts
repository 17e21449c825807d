import { onUnmounted, ref, watch, type Ref } from 'vue'

// Keeps the page's one player over whichever slot should hold it, so that switching between
// reading and video mode moves the player instead of reloading its media. Without a slot the
// player is hidden but keeps playing. Nothing is measured nor placed before the first `evaluate`:
// the page calls it once its player is built, which follows the page's first paint, so that the
// first frame neither reads a slot's place nor draws the page again to move an empty overlay.
export function usePlayerPlacement(slot: () => HTMLElement | null, triggers: () => unknown) {
  const style = ref<Record<string, string>>({ opacity: '0', pointerEvents: 'none' })
  let observer: ResizeObserver | null = null
  let current: HTMLElement | null = null
  let started = false

  // The page is rendered again only when the player moves: a slot measured where it already was
  // (its first report, a resize elsewhere) changes nothing.
  function show(next: Record<string, string>): void {
    const now = style.value
    const keys = Object.keys(next)
    if (keys.length !== Object.keys(now).length || keys.some((k) => now[k] !== next[k])) style.value = next
  }

  function place(): void {
    if (!started) return
    if (!current || !current.isConnected) {
      show({ opacity: '0', pointerEvents: 'none', transform: 'translate(-10000px, 0)', width: '300px', height: '190px' })
      return
    }
    const r = current.getBoundingClientRect()
    show({ transform: `translate(${Math.round(r.left)}px, ${Math.round(r.top)}px)`, width: `${Math.round(r.width)}px`, height: `${Math.round(r.height)}px`, opacity: '1', pointerEvents: 'auto' })
  }

  // Where a slot is read from the layout of the frame about to be painted, not from one forced in
  // the middle of a render that goes on changing the page.
  let frame = 0
  function placeBeforePaint(): void {
    if (typeof requestAnimationFrame === 'undefined') return place()
    cancelAnimationFrame(frame)
    frame = requestAnimationFrame(place)
  }

  function evaluate(): void {
    started = true
    observer?.disconnect()
    current = slot()
    if (current) {
      observer = new ResizeObserver(place)
      observer.observe(current)
    }
    placeBeforePaint()
  }

  watch(
    triggers,
    () => {
      if (started) evaluate()
    },
    { flush: 'post', deep: true },
  )
  window.addEventListener('resize', place)
  window.addEventListener('scroll', place, true)
  onUnmounted(() => {
    if (typeof cancelAnimationFrame !== 'undefined') cancelAnimationFrame(frame)
    observer?.disconnect()
    window.removeEventListener('resize', place)
    window.removeEventListener('scroll', place, true)
  })
  return { style, evaluate } as { style: Ref<Record<string, string>>; evaluate: () => void }
}
