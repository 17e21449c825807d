// The vocabulary page's pure parts: the filter arguments its list, count and bulk delete share,
// the counts, the saved definitions read back for display, and the labels of examples.

import { LANGUAGES } from './languages'
import { STATUS_IGNORED, STATUS_KNOWN, STATUS_LEARNING } from './word_status'

export interface VocabRow {
  id: number
  word: string
  sourceLang: string
  targetLang: string
  status: number
  // Undefined while not read: the page lists words without their definitions and reads the
  // definition of the row it opens.
  definition?: string | null
  phonetic: string | null
  lessonId: string | null
  createdAt: number
  updatedAt: number
}

export interface LangPair {
  sourceLang: string
  targetLang: string
}

export interface VocabSource {
  kind: string
  id: string
  title: string | null
}

export type StatusChoice = 'all' | 'learning' | 'known' | 'ignored'
export type VocabSort = 'updated_at' | 'word' | 'status'

export interface VocabFilters {
  lang: string
  status: StatusChoice
  source: string
  sort: VocabSort
  search: string
}

export const DEFAULT_VOCAB_FILTERS: Readonly<VocabFilters> = { lang: 'all', status: 'all', source: 'all', sort: 'updated_at', search: '' }

export const STATUS_CHOICES: { value: StatusChoice; label: string }[] = [
  { value: 'all', label: 'All statuses' },
  { value: 'learning', label: 'Learning' },
  { value: 'known', label: 'Known' },
  { value: 'ignored', label: 'Ignored' },
]
export const VOCAB_SORTS: { value: VocabSort; label: string }[] = [
  { value: 'updated_at', label: 'Recently added' },
  { value: 'word', label: 'A–Z' },
  { value: 'status', label: 'Status' },
]

export interface VocabFilterArgs {
  sourceLang: string | null
  targetLang: null
  statusFilter: number | null
  search: string | null
  sourceKind: string | null
  sourceId: string | null
}

const STATUS_NUMBER: Record<StatusChoice, number | null> = { all: null, learning: STATUS_LEARNING, known: STATUS_KNOWN, ignored: STATUS_IGNORED }

// The search goes as typed (the native side matches it literally, "%" and "_" included).
export function vocabFilterArgs(f: VocabFilters): VocabFilterArgs {
  const colon = f.source.indexOf(':')
  const source = f.source !== 'all' && colon > 0 ? { kind: f.source.slice(0, colon), id: f.source.slice(colon + 1) } : null
  return {
    sourceLang: f.lang === 'all' ? null : f.lang,
    targetLang: null,
    statusFilter: STATUS_NUMBER[f.status],
    search: f.search === '' ? null : f.search,
    sourceKind: source?.kind ?? null,
    sourceId: source?.id ?? null,
  }
}

export function vocabPageArgs(f: VocabFilters): Record<string, unknown> {
  return { ...vocabFilterArgs(f), sortBy: f.sort, sortDir: f.sort === 'word' ? 'asc' : 'desc', limit: 5000, offset: 0, withDefinitions: false }
}

export const sortPairs = (pairs: readonly LangPair[]): LangPair[] =>
  [...pairs].sort((a, b) => (a.sourceLang === b.sourceLang ? a.targetLang.localeCompare(b.targetLang) : a.sourceLang.localeCompare(b.sourceLang)))

export const distinctSources = (pairs: readonly LangPair[]): string[] => [...new Set(pairs.map((p) => p.sourceLang))]

// Only a chosen language can be exported: to the first of its target languages.
export function exportPair(lang: string, pairs: readonly LangPair[]): LangPair | null {
  if (lang === 'all') return null
  const first = sortPairs(pairs).find((p) => p.sourceLang === lang)
  return first ? { sourceLang: lang, targetLang: first.targetLang } : null
}

export function languageOptionLabel(code: string): string {
  const known = LANGUAGES.find((l) => l.code === code)
  return known ? `${known.flag} ${known.label}` : ` ${code.toUpperCase()}`
}

export interface VocabCounts {
  total: number
  learning: number
  known: number
  ignored: number
}

export function sumStats(answers: readonly (readonly { status: number; count: number }[])[]): VocabCounts {
  const counts = { total: 0, learning: 0, known: 0, ignored: 0 }
  for (const rows of answers) {
    for (const r of rows) {
      if (r.status === STATUS_LEARNING) counts.learning += r.count
      else if (r.status === STATUS_KNOWN) counts.known += r.count
      else if (r.status === STATUS_IGNORED) counts.ignored += r.count
    }
  }
  counts.total = counts.learning + counts.known
  return counts
}

// Moves one word from status `from` to status `to` (0 for none: a deletion).
export function moveCount(counts: VocabCounts, from: number, to: number): VocabCounts {
  const next = { ...counts }
  const key = (s: number) => (s === STATUS_KNOWN ? 'known' : s === STATUS_IGNORED ? 'ignored' : s === STATUS_LEARNING ? 'learning' : null)
  const a = key(from)
  const b = key(to)
  if (a) next[a] = Math.max(0, next[a] - 1)
  if (b) next[b] += 1
  next.total = next.learning + next.known
  return next
}

export interface DefinitionEntry {
  dict?: string
  lemma: string
  ipa: string | null
  pos: string
  lines: string[]
}

const nonEmptyTexts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((g): g is string => typeof g === 'string' && g.trim() !== '') : [])

// Reads a saved definition snapshot back; anything malformed gives no entries at all.
export function parseDefinitionEntries(definition: string | null | undefined): DefinitionEntry[] {
  if (!definition) return []
  try {
    const parsed: unknown = JSON.parse(definition)
    if (!Array.isArray(parsed)) return []
    return parsed.map((raw) => {
      const e = raw as Record<string, unknown>
      let senses = e.senses
      if (typeof senses === 'string') senses = JSON.parse(senses)
      const list = Array.isArray(senses) ? (senses as Record<string, unknown>[]) : []
      const withGlosses = list.some((s) => nonEmptyTexts(s?.glosses).length > 0)
      const lines = withGlosses
        ? list.map((s) => nonEmptyTexts(s?.glosses).join(', ')).filter((l) => l !== '')
        : list.map((s) => (typeof s?.source_gloss === 'string' ? s.source_gloss.trim() : '')).filter((l) => l !== '')
      const entry: DefinitionEntry = {
        lemma: typeof e.lemma === 'string' ? e.lemma : '',
        ipa: typeof e.ipa === 'string' ? e.ipa : null,
        pos: typeof e.pos === 'string' ? e.pos : '',
        lines,
      }
      if (typeof e.dict === 'string') entry.dict = e.dict
      return entry
    })
  } catch {
    return []
  }
}

export interface VocabExample {
  sentence: string
  sentence_translation: string | null
  source_kind: string | null
  source_id: string | null
  chapter_idx: number | null
  segment_idx: number | null
}

// Where an example comes from, by the names the learner knows: the book's or lesson's title and
// the chapter's own title. A chapter's position is no name: a book whose first spine document is
// its cover has "Kapitel 1" at position 2. Numbers stand in only for what has no title.
export function exampleSourceLabel(ex: VocabExample, names: { title?: string | null; chapterTitle?: string | null } = {}): string {
  const book = ex.source_kind === 'book'
  const parts = [names.title ? `${book ? 'Book' : 'Lesson'} “${names.title}”` : book ? 'Book' : 'Lesson']
  if (book && ex.chapter_idx != null) parts.push(names.chapterTitle || `chapter ${ex.chapter_idx + 1}`)
  else if (ex.segment_idx != null) parts.push(`segment ${ex.segment_idx + 1}`)
  return parts.join(' · ')
}

export const wordCountText = (n: number): string => `${n.toLocaleString()} word${n === 1 ? '' : 's'}`

// Removes the chosen source when the current sources no longer hold it.
export function sourceStillListed(source: string, sources: readonly VocabSource[]): boolean {
  return source === 'all' || sources.some((s) => `${s.kind}:${s.id}` === source)
}
