import { onMounted, onUnmounted, readonly, ref, type Ref } from 'vue'
import { afterPaintWhenIdle } from '@/lib/after_paint'
import { listen, type EventTarget as ListenTarget, type UnlistenFn } from '@/native'

export interface NativeEventOptions {
  target?: ListenTarget
  // Subscribe once the page is idle after its first paint, not as the component mounts: for an
  // event the first screen cannot be waiting for, so that its subscription's answer (and what it
  // turns on) stays out of the frames that follow the paint.
  whenIdle?: boolean
}

// Follows a native event for the lifetime of the calling component. An event arriving after
// unmounting is ignored, and a subscription that completes only after unmounting ends at once.
// The answer turns true once the subscription is in place (events sent before are not seen).
export function useNativeEvent<T = unknown>(name: string, handler: (payload: T) => void, options: NativeEventOptions = {}): Readonly<Ref<boolean>> {
  const ready = ref(false)
  let mounted = false
  let unlisten: UnlistenFn | null = null
  const { whenIdle, ...listenOptions } = options
  onMounted(async () => {
    mounted = true
    if (whenIdle) await afterPaintWhenIdle()
    if (!mounted) return
    listen<T>(
      name,
      (payload) => {
        if (mounted) handler(payload)
      },
      listenOptions,
    ).then(
      (off) => {
        if (!mounted) return off()
        unlisten = off
        ready.value = true
      },
      (e) => console.warn(`[tavesh] listen ${name} failed:`, e),
    )
  })
  onUnmounted(() => {
    mounted = false
    ready.value = false
    unlisten?.()
    unlisten = null
  })
  return readonly(ready)
}
