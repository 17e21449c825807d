import { onMounted, onUnmounted } from 'vue'
import { listen, type UnlistenFn } from '@/native'

// Follows a native event for the lifetime of the calling component. An event arriving after
// unmounting is ignored, and a subscription that completes only after unmounting ends at once.
export function useNativeEvent<T = unknown>(name: string, handler: (payload: T) => void): void {
  let mounted = false
  let unlisten: UnlistenFn | null = null
  onMounted(() => {
    mounted = true
    listen<T>(name, (payload) => {
      if (mounted) handler(payload)
    }).then(
      (off) => {
        if (mounted) unlisten = off
        else off()
      },
      (e) => console.warn(`[tavesh] listen ${name} failed:`, e),
    )
  })
  onUnmounted(() => {
    mounted = false
    unlisten?.()
    unlisten = null
  })
}
