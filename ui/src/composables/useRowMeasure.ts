import { nextTick, type Ref } from 'vue'

interface Measures {
  measureElement(el: HTMLElement): void
}

// The ref of a virtual list's rows: each row rendered is measured once the whole render is in the
// page, all of them in one pass. Measuring a row as it is inserted would lay the page out again
// for every row, since each insertion undoes the layout the previous measure made.
export function useRowMeasure(virtualizer: Ref<Measures>): (el: unknown) => void {
  const pending = new Set<HTMLElement>()
  let queued = false
  return (el: unknown) => {
    if (!el) return
    pending.add(el as HTMLElement)
    if (queued) return
    queued = true
    void nextTick(() => {
      queued = false
      const rows = [...pending]
      pending.clear()
      for (const row of rows) virtualizer.value.measureElement(row)
    })
  }
}
