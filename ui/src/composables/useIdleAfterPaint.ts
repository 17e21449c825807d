import { ref, type Ref } from 'vue'
import { afterPaintWhenIdle } from '@/lib/after_paint'

// A flag that turns true once the page has painted and has a moment with nothing else to do: what
// the first screen does not need is rendered behind it, so it stays out of the first frames.
export function useIdleAfterPaint(): Readonly<Ref<boolean>> {
  const idle = ref(false)
  void afterPaintWhenIdle().then(() => (idle.value = true))
  return idle
}
