import { ref, shallowRef, watch, isRef, type Ref } from 'vue'
import { invoke } from '@/native'

export interface CommandQueryOptions {
  // While it gives false no run starts, and the answer of a run in flight is dropped.
  enabled?: () => boolean
}

// Keeps a value in step with its command arguments: runs at creation and on every deep change of
// the arguments; only the latest run's answer or failure is applied. The answer is kept as it came,
// not made reactive row by row: it is only ever replaced whole (a new answer or `mutate`), and a
// list of thousands of rows read through proxies costs a long pause on every change.
export function useCommandQuery<T>(command: string, args: Record<string, unknown> | Ref<Record<string, unknown>> = {}, options: CommandQueryOptions = {}) {
  const data = shallowRef<T | undefined>()
  const loading = ref(true)
  const error = ref<unknown>(undefined)
  const enabled = options.enabled ?? (() => true)
  let counter = 0

  // A plain copy: command arguments are JSON, and nested reactive proxies cannot be cloned.
  const currentArgs = () => JSON.parse(JSON.stringify(isRef(args) ? args.value : args)) as Record<string, unknown>

  async function refetch(): Promise<void> {
    const run = ++counter
    if (!enabled()) {
      loading.value = false
      return
    }
    loading.value = true
    try {
      const answer = await invoke<T>(command, currentArgs())
      if (run !== counter) return
      data.value = answer
      error.value = undefined
    } catch (e) {
      if (run !== counter) return
      error.value = e
    } finally {
      if (run === counter) loading.value = false
    }
  }

  function mutate(value: T): void {
    data.value = value
  }

  watch([() => (isRef(args) ? args.value : args), enabled], () => void refetch(), { deep: true })
  void refetch()
  return { data, loading, error, refetch, mutate }
}
