// What a status change stores with a word (the example sentence, the definition snapshot) and
// which words a sentence leaves unknown for sentence mining.

import { splitWordsAndGaps } from './word_tokens'

export const STATUS_UNKNOWN = 0
export const STATUS_LEARNING = 1
export const STATUS_KNOWN = 2
export const STATUS_IGNORED = 3

export interface SourceContext {
  kind: 'lesson' | 'book'
  id: string
  segmentIdx?: number
  chapterIdx?: number
  containerText: string
  containerTranslation?: string
}

export interface VocabExampleInput {
  sentence: string
  sentenceTranslation?: string
  sourceKind: 'lesson' | 'book'
  sourceId: string
  chapterIdx?: number
  segmentIdx?: number
}

export function exampleSentences(text: string): string[] {
  return text
    .split(/(?<=[.!?])\s+|(?<=[。？！])/u)
    .map((s) => s.trim())
    .filter((s) => s !== '')
}

export function buildExampleInput(word: string, context: SourceContext): VocabExampleInput | null {
  const lower = word.toLowerCase()
  const sentence = (exampleSentences(context.containerText).find((s) => s.toLowerCase().includes(lower)) ?? context.containerText).trim()
  if (!sentence) return null
  return {
    sentence,
    sentenceTranslation: context.containerTranslation,
    sourceKind: context.kind,
    sourceId: context.id,
    chapterIdx: context.chapterIdx,
    segmentIdx: context.segmentIdx,
  }
}

export interface DictEntryLike {
  lemma: string
  ipa?: string | null
  pos?: string | null
  senses?: unknown
}

export interface SnapshotEntry {
  dict?: string
  lemma: string
  ipa: string | null
  pos: string
  senses: unknown
}

export const snapshotEntry = (e: DictEntryLike, dict?: string): SnapshotEntry => ({
  ...(dict !== undefined ? { dict } : {}),
  lemma: e.lemma,
  ipa: e.ipa ?? null,
  pos: e.pos ?? '',
  senses: e.senses ?? '[]',
})

// `reading` is the dictionary form's (食べた: たべる), `surfaceReading` the text's as written
// (たべた): the one shown above the text.
export interface JaToken {
  surface: string
  lemma?: string
  reading?: string
  pos?: string
  surfaceReading?: string
}

// The reading to show above a token.
export const shownReading = (t: JaToken): string | undefined => t.surfaceReading ?? t.reading

const FUNCTION_POS = ['助詞', '助動詞', '記号', '補助記号', '空白']

export function isFunctionWordPos(pos: string | undefined): boolean {
  if (!pos) return false
  return FUNCTION_POS.some((p) => pos === p || pos.startsWith(`${p},`) || pos.startsWith(`${p}-`))
}

// The surfaces of the content tokens, each once, in text order: the words a Japanese page shows.
export function japaneseContentWords(tokens: readonly JaToken[] | null | undefined): string[] {
  const words = new Set<string>()
  for (const t of tokens ?? []) if (t.surface && !isFunctionWordPos(t.pos)) words.add(t.surface)
  return [...words]
}

export type MiningTier = 'i+1' | 'i+2' | 'none'

export function classifyMiningTier(tokens: readonly JaToken[], statusOf: (word: string) => number): { tier: MiningTier; targetWords: string[]; unseenCount: number } {
  const seen = new Map<string, string>()
  for (const t of tokens) {
    if (isFunctionWordPos(t.pos) || statusOf(t.surface) !== STATUS_UNKNOWN) continue
    const key = t.lemma || t.surface
    if (!seen.has(key)) seen.set(key, t.surface)
  }
  const targetWords = [...seen.values()]
  if (targetWords.length === 1) return { tier: 'i+1', targetWords, unseenCount: 1 }
  if (targetWords.length === 2) return { tier: 'i+2', targetWords, unseenCount: 2 }
  return { tier: 'none', targetWords: [], unseenCount: targetWords.length }
}

// The words Shift+K or Shift+L mark in a line: each distinct word once, skipping those already at
// the status (marking them again would untrack them).
export function wordsToMark(text: string, timedWords: readonly { word: string }[], sourceLang: string, status: number, statusOf: (word: string) => number): string[] {
  const japanese = sourceLang.toLowerCase().split(/[-_]/, 1)[0] === 'ja' && timedWords.length > 0
  const words = japanese ? timedWords.map((w) => w.word.trim()).filter((w) => w) : splitWordsAndGaps(text).flatMap((p) => (p.kind === 'word' ? [p.word] : []))
  const seen = new Set<string>()
  const out: string[] = []
  for (const w of words) {
    const key = w.toLowerCase()
    if (seen.has(key)) continue
    seen.add(key)
    if (statusOf(w) !== status) out.push(w)
  }
  return out
}

interface ReadingSegment {
  words: { word: string; start: number; end: number; reading?: string }[]
}

// Readings from morphology for timed words that lack them. A segment whose words match its tokens
// one to one takes their readings; a segment of one timed word that morphology cuts into several
// gets those tokens as words, the word's time shared out by their lengths. Null when nothing
// changed.
export function withJapaneseReadings<S extends ReadingSegment>(segments: readonly S[], tokens: readonly (JaToken[] | null | undefined)[]): S[] | null {
  let changed = false
  const out = segments.map((s, i) => {
    const toks = tokens[i]
    if (!toks || toks.length === 0) return s
    if (s.words.length === toks.length && toks.every((t, k) => t.surface === s.words[k].word)) {
      changed = true
      return { ...s, words: s.words.map((w, k) => ({ ...w, ...(shownReading(toks[k]) ? { reading: shownReading(toks[k]) } : {}) })) }
    }
    if (s.words.length === 1 && toks.length > 1) {
      const w = s.words[0]
      const span = Math.max(0.01, w.end - w.start)
      const lengths = toks.map((t) => [...t.surface].length)
      const total = lengths.reduce((a, b) => a + b, 0)
      let before = 0
      changed = true
      return {
        ...s,
        words: toks.map((t, k) => {
          const start = w.start + (span * before) / total
          before += lengths[k]
          return { word: t.surface, start, end: w.start + (span * before) / total, ...(shownReading(t) ? { reading: shownReading(t) } : {}) }
        }),
      }
    }
    return s
  })
  return changed ? out : null
}
