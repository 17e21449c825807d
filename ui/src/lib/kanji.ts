// Kanji of a headword and the lines of its information block.
import type { KanjiRecord } from '@/stores/kanji'

// CJK Unified Ideographs and Extension A: the characters KANJIDIC can know.
export function isCjkIdeograph(ch: string): boolean {
  const cp = ch.codePointAt(0) ?? 0
  return (cp >= 0x4e00 && cp <= 0x9fff) || (cp >= 0x3400 && cp <= 0x4dbf)
}

// The ideographs of a text in order, repeats kept.
export const ideographsOf = (text: string): string[] => [...text].filter(isCjkIdeograph)

export interface KanjiBlock {
  char: string
  tags: { text: string; title?: string }[]
  meanings: string
  on: string
  kun: string
  radical: string
}

export const FREQ_TOOLTIP = 'Mainichi Shimbun newspaper frequency rank (1 = most common)'

// One block per character of the headword that the map knows, each once, in headword order.
// Meanings (and the radical's meaning) only when the definitions are in English: KANJIDIC's are.
export function kanjiBlocks(headword: string, known: Map<string, KanjiRecord>, english: boolean): KanjiBlock[] {
  const blocks: KanjiBlock[] = []
  const seen = new Set<string>()
  for (const char of headword) {
    const k = known.get(char)
    if (!k || seen.has(char)) continue
    seen.add(char)
    const tags: KanjiBlock['tags'] = []
    if (k.jlpt != null) tags.push({ text: `N${k.jlpt}` })
    if (k.grade != null && k.grade <= 6) tags.push({ text: `Grade ${k.grade}` })
    if (k.freq != null) tags.push({ text: `Freq #${k.freq}`, title: FREQ_TOOLTIP })
    if (k.stroke_count != null) tags.push({ text: `${k.stroke_count} stroke${k.stroke_count === 1 ? '' : 's'}` })
    let radical = k.radical_char ?? ''
    if (radical && english && k.radical_meaning) radical += ` (${k.radical_meaning})`
    blocks.push({
      char,
      tags,
      meanings: english ? k.meanings.join(', ') : '',
      on: k.on_readings.join('、'),
      kun: k.kun_readings.join('、'),
      radical,
    })
  }
  return blocks
}
