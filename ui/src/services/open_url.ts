import { opener } from '@/native'

// Opens an address in the user's browser (a "mailto:" address in the mail program).
export function openUrl(url: string): Promise<void> {
  return opener.openUrl(url).then(
    () => undefined,
    (e) => console.error('[tavesh] open url failed:', e),
  )
}
