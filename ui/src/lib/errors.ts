// The text of a failure as the user sees it: a rejected command gives its native message as is.
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message
  if (typeof e === 'string') return e
  if (e === undefined || e === null) return ''
  return String(e)
}

// A user's cancel: never shown as an error.
export function isCancelled(e: unknown): boolean {
  return errorText(e) === 'cancelled'
}
