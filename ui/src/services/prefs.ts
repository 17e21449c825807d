// The front end's preferences (./prefs_file) and the reactive preference of components.

import { getCurrentScope, onScopeDispose, ref, toRaw, watch, type Ref } from 'vue'
import { afterPaintWhenIdle } from '@/lib/after_paint'
import { cachePref, getPref, hasPref, onPrefFromOtherTab, setPref, type PrefValidator } from './prefs_file'

export {
  getPref,
  initPrefs,
  onPrefFromOtherTab,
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
// Every change is written. A value another page of the app (its window, a browser tab) sets, and
// the validator takes, becomes this one's and is not written again.
export function usePref<T>(key: string, fallback: T, validator?: PrefValidator): Ref<T> {
  const stored = getPref(key)
  const present = hasPref(key)
  const valid = present && (!validator || validator(stored))
  const value = ref(valid ? stored : fallback) as Ref<T>
  let written = false
  const NONE = Symbol('none')
  let fromOtherTab: unknown = NONE
  const stop = onPrefFromOtherTab(key, (v) => {
    if ((validator && !validator(v)) || Object.is(toRaw(value.value), v)) return
    fromOtherTab = v
    value.value = v as T
  })
  if (getCurrentScope()) onScopeDispose(stop)
  if (!valid) cachePref(key, value.value)
  if (present && !valid) {
    void afterPaintWhenIdle().then(() => {
      if (!written) setPref(key, value.value)
    })
  }
  watch(
    value,
    (v) => {
      const told = fromOtherTab
      fromOtherTab = NONE
      if (Object.is(toRaw(v), told)) return
      written = true
      setPref(key, v)
    },
    { deep: true },
  )
  return value
}
