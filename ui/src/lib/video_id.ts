// A lesson's id: the SHA-256 of its source address or file path exactly as given, in lower-case
// hex. It is the lesson's key on every device, so two spellings of one address are two lessons.
export async function generateVideoId(source: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(source))
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('')
}
