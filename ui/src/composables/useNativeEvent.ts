import { onMounted, onUnmounted, readonly, ref, type Ref } from 'vue'
import { listen, type EventTarget as ListenTarget, type UnlistenFn } from '@/native'

// Follows a native event for the lifetime of the calling component. An event arriving after
// unmounting is ignored, and a subscription that completes only after unmounting ends at once.
// The answer turns true once the subscription is in place (events sent before are not seen).
export function useNativeEvent<T = unknown>(name: string, handler: (payload: T) => void, options: { target?: ListenTarget } = {}): Readonly<Ref<boolean>> {
  const ready = ref(false)
  let mounted = false
  let unlisten: UnlistenFn | null = null
  onMounted(() => {
    mounted = true
    listen<T>(
      name,
      (payload) => {
        if (mounted) handler(payload)
      },
      options,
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
