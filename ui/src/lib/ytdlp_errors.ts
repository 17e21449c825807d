export const YTDLP_OUTDATED_PHRASES: readonly string[] = [
  'confirm you are on the latest version',
  'yt-dlp -u',
  'update to the latest version',
  'unable to extract',
  'failed to extract any player response',
  'nsig extraction failed',
  'signature extraction failed',
  'some formats may be missing',
  'requested format is not available',
  'http error 403',
  'sign in to confirm you',
]

// A yt-dlp failure that an update of yt-dlp is likely to cure.
export function isYtdlpOutdatedError(text: string | null | undefined): boolean {
  if (!text) return false
  const lower = text.toLowerCase()
  return YTDLP_OUTDATED_PHRASES.some((p) => lower.includes(p))
}
