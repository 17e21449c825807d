// The front end's own preferences, kept in "prefs.json" through the shell's store facility.
// Reads come from an in-memory cache filled once before the first screen; writes go to the cache
// at once and then to the file (set, then save) without the caller waiting. The channel sends
// calls in issue order, so a save never overtakes its set.

import { ref, watch, type Ref } from 'vue'
import { store } from '@/native'
import { afterPaintWhenIdle } from '@/lib/after_paint'

const PREFS_FILE = 'prefs.json'

const cache = new Map<string, unknown>()
let initOnce: Promise<void> | null = null
let rid: Promise<number> | null = null

// The store's handle; a failed load is tried again by the next write.
function storeHandle(): Promise<number> {
  if (!rid) {
    rid = store.load(PREFS_FILE, {})
    rid.catch(() => {
      rid = null
    })
  }
  return rid
}

export function initPrefs(): Promise<void> {
  if (!initOnce) {
    initOnce = (async () => {
      try {
        const entries = await store.entries(await storeHandle())
        for (const [key, value] of entries) cache.set(key, value)
      } catch (e) {
        console.warn('[prefs] init failed; running with empty cache', e)
      }
    })()
  }
  return initOnce
}

export function getPref<T = unknown>(key: string): T | undefined {
  return cache.get(key) as T | undefined
}

export function setPref(key: string, value: unknown): void {
  cache.set(key, value)
  const failed = (e: unknown) => console.warn(`[prefs] set "${key}" failed`, e)
  storeHandle().then((handle) => {
    store.set(handle, key, value).catch(failed)
    store.save(handle).catch(failed)
  }, failed)
}

export type PrefValidator = (value: unknown) => boolean

export const isBooleanPref: PrefValidator = (v) => typeof v === 'boolean'

export function isIntInRange(min?: number, max?: number): PrefValidator {
  return (v) => typeof v === 'number' && Number.isInteger(v) && (min === undefined || v >= min) && (max === undefined || v <= max)
}

export function isOneOf(values: readonly string[]): PrefValidator {
  return (v) => typeof v === 'string' && values.includes(v)
}

// A reactive preference. A default or a replaced invalid value reaches the file on first use,
// once the page has painted (nothing is written before a page's first paint); a valid stored value
// is not written again.
export function usePref<T>(key: string, fallback: T, validator?: PrefValidator): Ref<T> {
  const stored = cache.get(key)
  const valid = cache.has(key) && (!validator || validator(stored))
  const value = ref(valid ? stored : fallback) as Ref<T>
  let written = false
  if (!valid) {
    cache.set(key, value.value)
    void afterPaintWhenIdle().then(() => {
      if (!written) setPref(key, value.value)
    })
  }
  watch(
    value,
    (v) => {
      written = true
      setPref(key, v)
    },
    { deep: true },
  )
  return value
}

// Tests start each case from an empty cache.
export function resetPrefsForTests(): void {
  cache.clear()
  initOnce = null
  rid = null
}
