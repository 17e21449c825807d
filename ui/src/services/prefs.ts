// The front end's preferences (./prefs_file) and the reactive preference of components.

import { ref, watch, type Ref } from 'vue'
import { afterPaintWhenIdle } from '@/lib/after_paint'
import { cachePref, getPref, hasPref, setPref, type PrefValidator } from './prefs_file'

export {
  getPref,
  initPrefs,
  isBooleanPref,
  isIntInRange,
  isOneOf,
  resetPrefsForTests,
  setPref,
  type PrefValidator,
} from './prefs_file'

// A reactive preference. A default or a replaced invalid value reaches the file on first use,
// once the page has painted (nothing is written before a page's first paint); a valid stored value
// is not written again.
export function usePref<T>(key: string, fallback: T, validator?: PrefValidator): Ref<T> {
  const stored = getPref(key)
  const valid = hasPref(key) && (!validator || validator(stored))
  const value = ref(valid ? stored : fallback) as Ref<T>
  let written = false
  if (!valid) {
    cachePref(key, value.value)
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
