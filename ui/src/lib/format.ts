const pad2 = (n: number) => String(n).padStart(2, '0')

export function formatDuration(seconds: number): string {
  const total = Math.max(0, Math.floor(seconds))
  const h = Math.floor(total / 3600)
  const m = Math.floor((total % 3600) / 60)
  const s = total % 60
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s)}` : `${m}:${pad2(s)}`
}

export function formatClock(seconds: number): string {
  const total = Math.max(0, Math.round(seconds))
  const h = Math.floor(total / 3600)
  const m = Math.floor((total % 3600) / 60)
  const s = total % 60
  return h > 0 ? `${pad2(h)}:${pad2(m)}:${pad2(s)}` : `${pad2(m)}:${pad2(s)}`
}

// A line's time to the millisecond: minutes and seconds as on any clock, the milliseconds after a
// decimal point ("01:05.043"), so that they never read as a third clock field.
export function formatClockMs(seconds: number): string {
  const totalMs = Math.max(0, Math.round(seconds * 1000))
  const ms = totalMs % 1000
  const total = Math.floor(totalMs / 1000)
  const h = Math.floor(total / 3600)
  const m = Math.floor((total % 3600) / 60)
  const s = total % 60
  const tail = `${pad2(m)}:${pad2(s)}.${String(ms).padStart(3, '0')}`
  return h > 0 ? `${pad2(h)}:${tail}` : tail
}

// Rounded to one decimal before the unit is chosen, so 999,950 reads "1.0M", never "1000.0K".
export function formatCount(n: number): string {
  if (n < 1_000) return String(n)
  const thousands = Math.round(n / 100) / 10
  if (thousands < 1_000) return `${thousands.toFixed(1)}K`
  return `${(Math.round(n / 100_000) / 10).toFixed(1)}M`
}

// How long a job took, for the queue's cards.
export function formatElapsed(seconds: number): string {
  const total = Math.round(seconds)
  if (total < 60) return `${total}s`
  return `${Math.floor(total / 60)}m ${total % 60}s`
}

// A day as "Mar 5, 2025" in the reader's locale. One formatter for every card: the engine's first
// date formatter of a run loads the locale's calendar data, tens of milliseconds, so a page that
// will show dates calls `prepareDayFormat` while it waits for its data.
let dayFormat: Intl.DateTimeFormat | null = null
export function prepareDayFormat(): Intl.DateTimeFormat {
  dayFormat ??= new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', year: 'numeric' })
  return dayFormat
}

export function formatDay(seconds: number): string {
  return prepareDayFormat().format(new Date(seconds * 1000))
}

// A moment as "Mar 5, 02:30 PM" in the reader's locale, for the queue's cards. One formatter for all
// of them, as for days: `toLocaleString` with options builds a new formatter on every call (about a
// hundred times the cost of formatting), once for each card of a queue page that shows a hundred.
let momentFormat: Intl.DateTimeFormat | null = null
export function formatDate(ms: number): string {
  momentFormat ??= new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' })
  return momentFormat.format(new Date(ms))
}
