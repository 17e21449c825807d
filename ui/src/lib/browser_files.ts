// Texts of the files a browser sends to the app.

function sizeText(bytes: number): string {
  if (bytes >= 1 << 30) return `${(bytes / (1 << 30)).toFixed(1)} GB`
  if (bytes >= 1 << 20) return `${(bytes / (1 << 20)).toFixed(1)} MB`
  return `${Math.max(1, Math.round(bytes / 1024))} KB`
}

// How much of a file is sent, in whole percent; an empty file is sent whole.
export function sentPercent(sent: number, total: number): number {
  return total > 0 ? Math.min(100, Math.floor((sent / total) * 100)) : 100
}

// "Sending “talk.mp4” to the app… 42% of 1.2 GB".
export function sendingText(name: string, sent: number, total: number): string {
  return `Sending “${name}” to the app… ${sentPercent(sent, total)}% of ${sizeText(total)}`
}

// Of the files chosen together, the one an importer opens: the first whose extension is one of
// `extensions` (the others go with it). Null when none is.
export function mainDictionaryFile(paths: string[], extensions: string[]): string | null {
  const wanted = new Set(extensions.map((e) => e.toLowerCase()))
  return paths.find((p) => wanted.has((p.split('.').pop() ?? '').toLowerCase())) ?? null
}
