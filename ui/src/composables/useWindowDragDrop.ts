import { computed, type Ref } from 'vue'
import type { EventTarget as ListenTarget } from '@/native'
import { useNativeEvent } from './useNativeEvent'

export interface DragDropEvent {
  type: 'enter' | 'leave' | 'drop'
  paths: string[]
}

const MAIN_WINDOW: ListenTarget = { kind: 'WebviewWindow', label: 'main' }

function droppedPaths(payload: unknown): string[] {
  const list = (payload as { paths?: unknown } | null)?.paths
  return Array.isArray(list) ? list.filter((p): p is string => typeof p === 'string') : []
}

// Follows drags of local files over the window for the lifetime of the calling component. The
// shell reports them as three events; the callback sees them as one stream. The answer turns
// true once all three subscriptions are in place, which is once the page is idle after its paint.
export function useWindowDragDrop(callback: (event: DragDropEvent) => void): Readonly<Ref<boolean>> {
  const options = { target: MAIN_WINDOW, whenIdle: true }
  const enter = useNativeEvent('window:drag-enter', (p) => callback({ type: 'enter', paths: droppedPaths(p) }), options)
  const leave = useNativeEvent('window:drag-leave', () => callback({ type: 'leave', paths: [] }), options)
  const drop = useNativeEvent('window:drag-drop', (p) => callback({ type: 'drop', paths: droppedPaths(p) }), options)
  return computed(() => enter.value && leave.value && drop.value)
}
