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

// A reactive preference. A missing value takes the default and is not written: the file holds
// only what the learner chose (its absence means the default). A stored value the validator
// refuses is replaced by the default, which is written once the page is idle after its paint
// (nothing is written before a page's first paint); a valid stored value is not written again.
// Every change is written.
export function usePref<T>(key: string, fallback: T, validator?: PrefValidator): Ref<T> {
  const stored = getPref(key)
  const present = hasPref(key)
  const valid = present && (!validator || validator(stored))
  const value = ref(valid ? stored : fallback) as Ref<T>
  let written = false
  if (!valid) cachePref(key, value.value)
  if (present && !valid) {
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
