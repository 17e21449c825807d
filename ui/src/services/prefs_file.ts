// The front end's own preferences, kept in "prefs.json" through the shell's store facility.
// Reads come from an in-memory cache filled once before the first screen; writes go to the cache
// at once and then to the file (set, then save) without the caller waiting. The channel sends
// calls in issue order, so a save never overtakes its set. This part needs no Vue: the page's
// first script reads the file with it while the app's code still loads (see ./prefs for the
// reactive preference).

import { store } from '@/native'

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

export function hasPref(key: string): boolean {
  return cache.has(key)
}

export function getPref<T = unknown>(key: string): T | undefined {
  return cache.get(key) as T | undefined
}

// Puts a value in the cache only; the caller writes it to the file when it sees fit.
export function cachePref(key: string, value: unknown): void {
  cache.set(key, value)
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

// Tests start each case from an empty cache.
export function resetPrefsForTests(): void {
  cache.clear()
  initOnce = null
  rid = null
}
