// The front end's own preferences, kept in "prefs.json" through the shell's store facility.
// Reads come from an in-memory cache filled once before the first screen; writes go to the cache
// at once and then to the file (set, then save) without the caller waiting. The channel sends
// calls in issue order, so a save never overtakes its set. This part needs no Vue: the page's
// first script reads the file with it while the app's code still loads (see ./prefs for the
// reactive preference).
//
// A value written reaches the app's other pages (its window and browser tabs alike): the app
// sends them "pref-changed" with it, never to the page that wrote it. A value another page set is
// taken into the cache (and given to whoever follows that key) without being written again: two
// pages never show two values of one preference for long, nor write a stale one back.

import { listen, store } from '@/native'

const PREFS_FILE = 'prefs.json'

const cache = new Map<string, unknown>()
let initOnce: Promise<void> | null = null
let rid: Promise<number> | null = null
const followers = new Map<string, Set<(value: unknown) => void>>()
let hearing: Promise<(() => void) | null> | null = null

// The app's news of a value another page wrote: {key, value}.
function taken(payload: unknown): void {
  if (typeof payload !== 'object' || payload === null || Array.isArray(payload)) return
  const { key, value } = payload as Record<string, unknown>
  if (typeof key !== 'string' || !('value' in payload)) return
  cache.set(key, value)
  for (const follow of [...(followers.get(key) ?? [])]) follow(value)
}

function hearOtherPages(): void {
  hearing ??= listen('pref-changed', taken).catch((e) => {
    console.warn('[prefs] other pages\' changes will not show here:', e)
    return null
  })
}

// Calls `follow` with each value of `key` that another page sets; returns the function that stops it.
export function onPrefFromOtherTab(key: string, follow: (value: unknown) => void): () => void {
  hearOtherPages()
  const set = followers.get(key) ?? new Set()
  followers.set(key, set)
  set.add(follow)
  return () => set.delete(follow)
}

// The store's handle, from `open` when none is kept; a failed load is tried again by the next write.
function storeHandle(open: () => Promise<number> = () => store.load(PREFS_FILE, {})): Promise<number> {
  if (!rid) {
    const handle = open()
    rid = handle
    handle.catch(() => {
      if (rid === handle) rid = null
    })
  }
  return rid
}

export function initPrefs(): Promise<void> {
  if (!initOnce) {
    hearOtherPages()
    // The handle and the file's entries come in one answer: the first screen waits for this one
    // round trip, not for a second one sent once the first is in.
    const opened = store.loadEntries(PREFS_FILE, {})
    void storeHandle(() => opened.then((o) => o.rid))
    initOnce = (async () => {
      try {
        const { entries } = await opened
        // A value another page set while the file was being read is newer than the file's.
        for (const [key, value] of entries) if (!cache.has(key)) cache.set(key, value)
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
  void hearing?.then((stop) => stop?.())
  hearing = null
  followers.clear()
}
