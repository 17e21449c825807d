import { getCurrentScope, onScopeDispose, ref, shallowRef, watch, isRef, type Ref } from 'vue'
import { invoke } from '@/native'

export interface CommandQueryOptions {
  // While it gives false no run starts, and the answer of a run in flight is dropped.
  enabled?: () => boolean
  // For a command whose run the app can end (one that waits on a child program or the network):
  // each run is sent with a fresh id under `key`, and a run whose answer will not be used (newer
  // arguments, the query turned off, its page gone) is ended with `command` {[idKey]: id}, rather
  // than left to run on for nothing.
  cancel?: { key: string; command: string; idKey: string }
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
  let inFlight: string | null = null // the id of the cancellable run whose answer is awaited

  function endInFlight(): void {
    if (!inFlight || !options.cancel) return
    invoke(options.cancel.command, { [options.cancel.idKey]: inFlight }).catch(() => {})
    inFlight = null
  }

  // A plain copy: command arguments are JSON, and nested reactive proxies cannot be cloned.
  const currentArgs = () => JSON.parse(JSON.stringify(isRef(args) ? args.value : args)) as Record<string, unknown>

  async function refetch(): Promise<void> {
    const run = ++counter
    endInFlight()
    if (!enabled()) {
      loading.value = false
      return
    }
    loading.value = true
    const runId = options.cancel ? crypto.randomUUID() : null
    inFlight = runId
    try {
      const answer = await invoke<T>(command, runId ? { ...currentArgs(), [options.cancel!.key]: runId } : currentArgs())
      if (run !== counter) return
      data.value = answer
      error.value = undefined
    } catch (e) {
      if (run !== counter) return
      error.value = e
    } finally {
      if (inFlight === runId) inFlight = null
      if (run === counter) loading.value = false
    }
  }

  function mutate(value: T): void {
    data.value = value
  }

  watch([() => (isRef(args) ? args.value : args), enabled], () => void refetch(), { deep: true })
  if (getCurrentScope())
    onScopeDispose(() => {
      counter++
      endInFlight()
    })
  void refetch()
  return { data, loading, error, refetch, mutate }
}
