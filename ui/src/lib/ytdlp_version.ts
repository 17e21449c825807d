// yt-dlp version texts ("2024.12.13", "2025.1.2.232512"): compared field by field, each field as a
// number when both are digits (so "2025.10.1" is newer than "2025.9.30"), else as text; a missing
// field counts as 0.
export function compareYtdlpVersions(a: string, b: string): number {
  const left = a.trim().split('.')
  const right = b.trim().split('.')
  for (let i = 0; i < Math.max(left.length, right.length); i++) {
    const x = left[i] ?? '0'
    const y = right[i] ?? '0'
    const numeric = /^\d+$/.test(x) && /^\d+$/.test(y)
    const order = numeric ? Math.sign(Number(x) - Number(y)) : x < y ? -1 : x > y ? 1 : 0
    if (order !== 0) return order
  }
  return 0
}

export function isNewerYtdlp(latest: string, installed: string): boolean {
  return compareYtdlpVersions(latest, installed) > 0
}
