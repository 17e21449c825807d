// Cutting segment text into clickable words and the gaps between them, and laying a reading over
// a Japanese word as furigana.

// `reading` is shown above the word; `lookupReading`, when given, is the dictionary form's reading
// that a lookup orders entries by (食べた shows たべた and looks up たべる).
export type TokenPiece = { kind: 'gap'; text: string } | { kind: 'word'; word: string; reading?: string; lookupReading?: string }

export const WORD_PATTERN = /(\p{L}[\p{L}'‘’-]*(?:['‘’-]\p{L}+)*)/gu

export function primarySubtag(lang: string | null | undefined): string {
  return (lang ?? '').toLowerCase().split(/[-_]/, 1)[0]
}

export function splitWordsAndGaps(text: string): TokenPiece[] {
  const pieces: TokenPiece[] = []
  let last = 0
  for (const m of text.matchAll(WORD_PATTERN)) {
    const at = m.index ?? 0
    if (at > last) pieces.push({ kind: 'gap', text: text.slice(last, at) })
    pieces.push({ kind: 'word', word: m[0] })
    last = at + m[0].length
  }
  if (last < text.length) pieces.push({ kind: 'gap', text: text.slice(last) })
  return pieces
}

// Japanese words come whole from the timed words (or morphology), so no gaps are cut between them.
export function tokenPieces(text: string, words: readonly { word: string; reading?: string; lookupReading?: string }[], sourceLang: string): TokenPiece[] {
  if (primarySubtag(sourceLang) === 'ja' && words.length > 0) return words.map((w) => ({ kind: 'word', word: w.word, reading: w.reading, ...(w.lookupReading !== undefined ? { lookupReading: w.lookupReading } : {}) }))
  return splitWordsAndGaps(text)
}

// The distinct words of a text in order, as written: the lemmas a capital changes (German
// "Weiche", the noun, beside "weiche") are asked for that spelling.
export function distinctWords(text: string): string[] {
  const seen = new Set<string>()
  addWords(text, seen)
  return [...seen]
}

function addWords(text: string, seen: Set<string>): void {
  for (const m of text.matchAll(WORD_PATTERN)) seen.add(m[0])
}

// The same, read `slice` characters at a time with `pause()` awaited between the slices: the words
// of a long lesson (a megabyte of text) are not cut in one stretch that holds every click and key
// meanwhile. A slice ends at a space, so no word is cut in two.
export async function distinctWordsInSlices(text: string, pause: () => Promise<void>, slice = 32768): Promise<string[]> {
  const seen = new Set<string>()
  let from = 0
  while (from < text.length) {
    const space = text.indexOf(' ', from + slice)
    const to = space < 0 ? text.length : space
    addWords(text.slice(from, to), seen)
    from = to
    if (from < text.length) await pause()
  }
  return [...seen]
}

export interface RubyPart {
  text: string
  reading: string
}

type CharClass = 'kanji' | 'kana' | 'other'

function charClass(ch: string): CharClass {
  const c = ch.codePointAt(0) ?? 0
  if ((c >= 0x4e00 && c <= 0x9fff) || (c >= 0x3400 && c <= 0x4dbf) || c === 0x3005 || c === 0x3006) return 'kanji'
  if ((c >= 0x3041 && c <= 0x309f) || (c >= 0x30a0 && c <= 0x30ff) || (c >= 0xff66 && c <= 0xff9f)) return 'kana'
  return 'other'
}

export function toHiragana(text: string): string {
  return [...text].map((ch) => {
    const c = ch.codePointAt(0) ?? 0
    return c >= 0x30a1 && c <= 0x30f6 ? String.fromCodePoint(c - 0x60) : ch
  }).join('')
}

// Readings go on the kanji runs only; kana runs anchor the reading. When the reading cannot be
// aligned the whole word carries the whole reading.
export function splitFurigana(word: string, reading: string): RubyPart[] {
  if (!word) return []
  const chars = [...word]
  if (!reading || !chars.some((c) => charClass(c) === 'kanji')) return [{ text: word, reading: '' }]
  const whole = [{ text: word, reading }]
  const runs: { cls: CharClass; text: string }[] = []
  for (const ch of chars) {
    const cls = charClass(ch)
    const last = runs[runs.length - 1]
    if (last && last.cls === cls) last.text += ch
    else runs.push({ cls, text: ch })
  }
  const kana = toHiragana(reading)
  let pos = 0
  const parts: RubyPart[] = []
  for (let i = 0; i < runs.length; i++) {
    const run = runs[i]
    if (run.cls === 'kana') {
      const h = toHiragana(run.text)
      if (!kana.startsWith(h, pos)) return whole
      parts.push({ text: run.text, reading: '' })
      pos += h.length
    } else if (run.cls === 'kanji') {
      const nextKana = runs.slice(i + 1).find((r) => r.cls === 'kana')
      let end: number
      if (!nextKana) {
        end = kana.length
        if (end <= pos) return whole
      } else {
        end = kana.indexOf(toHiragana(nextKana.text), pos)
        if (end <= pos) return whole
      }
      parts.push({ text: run.text, reading: kana.slice(pos, end) })
      pos = end
    } else {
      parts.push({ text: run.text, reading: '' })
    }
  }
  if (pos !== kana.length) return whole
  return parts
}
