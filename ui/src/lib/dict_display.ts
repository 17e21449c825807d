// How dictionary entries are shown: short tab names, part-of-speech labels, sizes, and the
// pitch-accent graph's morae and pattern names.

export function shortDictName(name: string): string {
  let s = name.trim()
  s = s.replace(/\s*\([a-z]{2,3}(?:-[a-z]{2,4})?\)\s*$/i, '')
  s = s.replace(/\s*\bdictionary\b\s*/gi, ' ').trim()
  const dash = s.indexOf('-', 1)
  if (dash > 0 && s.length - dash > 4) {
    const after = s.slice(dash + 1).trim()
    if (after.length >= 4 && /[A-Za-z]/.test(after)) s = after
  }
  s = s.replace(/\s+/g, ' ').trim()
  if (s.length > 18) s = `${s.slice(0, 17).trimEnd()}…`
  return s || name
}

export function posLabel(pos: string): string {
  const head = pos.split(';', 1)[0].replace(/\s*\([^)]*\)/g, '').trim()
  return head || pos.trim()
}

// A pronunciation between slashes: dictionaries store most of them with their slashes (or IPA
// brackets, or Littré's parentheses: "(li-vr')") already, and adding more showed "//haus//".
export function slashedPhonetic(phonetic: string): string {
  const p = phonetic.trim()
  if ((p.length >= 2 && p.startsWith('/') && p.endsWith('/')) || (p.startsWith('[') && p.endsWith(']'))) return p
  if (p.startsWith('(') && p.endsWith(')')) return p
  return `/${p}/`
}

export function formatDictSize(bytes: number): string {
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`
  return `${(bytes / 1_048_576).toFixed(1)} MB`
}

const SMALL_KANA = new Set([...'ぁぃぅぇぉゃゅょゎァィゥェォャュョヮ'])

export function splitMorae(reading: string): string[] {
  const morae: string[] = []
  for (const ch of reading) {
    if (SMALL_KANA.has(ch) && morae.length > 0) morae[morae.length - 1] += ch
    else morae.push(ch)
  }
  return morae
}

export function pitchPatternName(p: number, n: number): string {
  if (p === 0) return 'heiban (flat, no drop)'
  if (p === 1) return 'atamadaka (drop after 1st mora)'
  if (p === n) return 'odaka (drop after final mora)'
  return `nakadaka (drop after mora ${p})`
}

export interface PitchPoint {
  x: number
  y: number
  label: string
  trailing: boolean
}

// The points of one accent row: morae high or low by the drop position, then the particle after
// a final drop.
export function pitchPoints(morae: readonly string[], p: number, n: number): PitchPoint[] {
  const points: PitchPoint[] = []
  for (let i = 1; i <= n; i++) {
    const high = (p === 0 && i > 1) || (p === 1 && i === 1) || (p >= 2 && i >= 2 && i <= p)
    points.push({ x: 8 + 16 * (i - 1), y: high ? 6 : 18, label: morae[i - 1] ?? '', trailing: false })
  }
  if (p === n && p > 0) points.push({ x: 8 + 16 * n, y: 18, label: '', trailing: true })
  return points
}
