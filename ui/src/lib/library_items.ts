// The library's cards: lessons and books as one kind of item, and the filters, sort orders and
// language list the library page offers over them.

import { LANGUAGES } from './languages'
import type { LessonRow as StoredLessonRow } from './lesson_segments'
import { primarySubtag } from './word_tokens'

// A listed lesson: the stored row with the counts `get_lessons` adds.
export interface LessonRow extends StoredLessonRow {
  created_at: number
  segment_count?: number | null
  translated_count?: number | null
}

export interface BookRow {
  id: string
  source_path: string
  title?: string | null
  author?: string | null
  language?: string | null
  target_lang?: string | null
  cover_path?: string | null
  block_count: number
  last_block_idx?: number
  last_chapter_idx?: number
  created_at: number
}

export interface LibraryItem {
  kind: 'lesson' | 'book'
  id: string
  url: string
  title: string | null
  uploader: string | null
  duration: number | null
  thumbnail: string | null
  target_lang: string | null
  source_lang: string | null
  created_at: number
  media_type: string
  segment_count: number | null
  translated_count: number | null
}

export type DateRange = 'any' | 'today' | 'week' | 'month' | '3months' | 'older'
export type StatusFilter = 'all' | 'ready' | 'no_translation'
export type LibrarySort = 'recent' | 'oldest' | 'title' | 'longest' | 'shortest'

export interface LibraryFilters {
  search: string
  lang: string
  dateRange: DateRange
  status: StatusFilter
  sort: LibrarySort
}

export const DEFAULT_LIBRARY_FILTERS: Readonly<LibraryFilters> = { search: '', lang: 'all', dateRange: 'any', status: 'all', sort: 'recent' }

export const DATE_RANGE_OPTIONS: { value: DateRange; label: string }[] = [
  { value: 'any', label: 'Any time' },
  { value: 'today', label: 'Today' },
  { value: 'week', label: 'This week' },
  { value: 'month', label: 'This month' },
  { value: '3months', label: 'Last 3 months' },
  { value: 'older', label: 'Older than 3 months' },
]
export const STATUS_OPTIONS: { value: StatusFilter; label: string }[] = [
  { value: 'all', label: 'Any status' },
  { value: 'ready', label: 'Ready to read' },
  { value: 'no_translation', label: 'No translation' },
]
export const SORT_OPTIONS: { value: LibrarySort; label: string }[] = [
  { value: 'recent', label: 'Recently added' },
  { value: 'oldest', label: 'Oldest first' },
  { value: 'title', label: 'Title (A–Z)' },
  { value: 'longest', label: 'Longest first' },
  { value: 'shortest', label: 'Shortest first' },
]

const DAY = 86_400

// A lesson's picture as the page loads it: a file the listing names by its path (local videos'
// frames are kept as files) through the asset address of this run; a web or data address as it is.
export function lessonPicture(thumbnail: string | null | undefined, assetAddress: (path: string) => string): string | null {
  if (!thumbnail) return null
  return thumbnail.startsWith('/') ? assetAddress(thumbnail) : thumbnail
}

export function lessonItem(row: LessonRow, assetAddress: (path: string) => string = (p) => p): LibraryItem {
  return {
    kind: 'lesson',
    id: row.id,
    url: row.url,
    title: row.title ?? null,
    uploader: row.uploader ?? null,
    duration: row.duration ?? null,
    thumbnail: lessonPicture(row.thumbnail, assetAddress),
    target_lang: row.target_lang ?? null,
    source_lang: row.source_lang ?? null,
    created_at: row.created_at,
    media_type: row.media_type || 'video',
    segment_count: row.segment_count ?? null,
    translated_count: row.translated_count ?? null,
  }
}

// `assetAddress` turns the cover's path into an address the page may load; it is computed on
// every build of the list, never stored, since its token changes with each run.
export function bookItem(row: BookRow, assetAddress: (path: string) => string): LibraryItem {
  return {
    kind: 'book',
    id: row.id,
    url: row.source_path,
    title: row.title ?? null,
    uploader: row.author ?? null,
    duration: null,
    thumbnail: row.cover_path ? assetAddress(row.cover_path) : null,
    target_lang: row.target_lang ?? null,
    source_lang: primarySubtag(row.language) || null,
    created_at: row.created_at,
    media_type: 'video',
    segment_count: row.block_count,
    translated_count: null,
  }
}

export function libraryItems(lessons: readonly LessonRow[], books: readonly BookRow[], assetAddress: (path: string) => string): LibraryItem[] {
  return [...lessons.map((l) => lessonItem(l, assetAddress)), ...books.map((b) => bookItem(b, assetAddress))]
}

// The earliest creation time a date range keeps; null for "any" and "older" has its own rule.
export function dateRangeCutoff(range: DateRange, now: number): number | null {
  const days = { today: 1, week: 7, month: 30, '3months': 90 }[range as string]
  return days === undefined ? null : now - days * DAY
}

export function filterLibraryItems(items: readonly LibraryItem[], filters: LibraryFilters, now = Math.floor(Date.now() / 1000)): LibraryItem[] {
  // The filters are read once: they are often a reactive object, and thousands of items would
  // each read them through its proxy.
  const { lang, dateRange, status } = filters
  const needle = filters.search.trim().toLowerCase()
  const cutoff = dateRangeCutoff(dateRange, now)
  return items.filter((item) => {
    if (needle && !(item.title ?? '').toLowerCase().includes(needle) && !(item.uploader ?? '').toLowerCase().includes(needle)) return false
    if (lang !== 'all' && item.source_lang !== lang) return false
    if (dateRange === 'older' && !(item.created_at < now - 90 * DAY)) return false
    if (cutoff !== null && item.created_at < cutoff) return false
    const segments = item.segment_count ?? 0
    const translated = item.translated_count ?? 0
    if (status === 'ready' && !(segments > 0 && translated > 0)) return false
    if (status === 'no_translation' && !(segments > 0 && translated === 0)) return false
    return true
  })
}

const titleCollator = new Intl.Collator(undefined, { sensitivity: 'base' })

// Array.prototype.sort is stable, so ties keep the list's order.
export function sortLibraryItems(items: readonly LibraryItem[], sort: LibrarySort): LibraryItem[] {
  const copy = [...items]
  const duration = (i: LibraryItem) => i.duration ?? 0
  switch (sort) {
    case 'recent':
      return copy.sort((a, b) => b.created_at - a.created_at)
    case 'oldest':
      return copy.sort((a, b) => a.created_at - b.created_at)
    case 'title':
      return copy.sort((a, b) => titleCollator.compare(a.title ?? '', b.title ?? ''))
    case 'longest':
      return copy.sort((a, b) => duration(b) - duration(a))
    case 'shortest':
      return copy.sort((a, b) => duration(a) - duration(b))
  }
  return copy
}

export interface LanguageChoice {
  key: string
  label: string
  count: number
}

// The languages of the cards, most cards first. The language the learner filters by stays a
// choice (with no card) when none of the cards is in it: while the library loads, after its last
// lesson went, or in a library that has none yet.
export function librarySourceLanguages(items: readonly LibraryItem[], chosen = 'all'): LanguageChoice[] {
  const counts = new Map<string, number>()
  for (const item of items) {
    if (item.source_lang) counts.set(item.source_lang, (counts.get(item.source_lang) ?? 0) + 1)
  }
  if (chosen !== 'all' && !counts.has(chosen)) counts.set(chosen, 0)
  return [...counts]
    .map(([key, count]) => {
      const known = LANGUAGES.find((l) => l.code === key)
      return { key, label: known ? `${known.flag} ${known.label}` : key, count }
    })
    .sort((a, b) => b.count - a.count)
}

export const isLocalSource = (url: string): boolean => !url.startsWith('http')

// The lesson page's query for a card.
export function libraryItemQuery(item: LibraryItem): Record<string, string> {
  if (item.kind === 'book') return { bookId: item.id }
  const query: Record<string, string> = { videoId: item.id, targetLang: item.target_lang ?? '' }
  if (isLocalSource(item.url)) query.localFilePath = item.url
  return query
}

// The filters a page starts with: the stored ones over the defaults, and never a stored search.
export function restoredFilters(stored: unknown): LibraryFilters {
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return { ...DEFAULT_LIBRARY_FILTERS }
  return { ...DEFAULT_LIBRARY_FILTERS, ...(stored as Partial<LibraryFilters>), search: '' }
}

export const filtersActive = (f: LibraryFilters): boolean => f.search.trim() !== '' || f.lang !== 'all' || f.dateRange !== 'any' || f.status !== 'all'

// The headline and hint of the "nothing matches" card.
// `language`: the name of the one language filtered by, if that is the only filter.
export function noResultsText(query: string, hasFilters: boolean, language = ''): { title: string; subtitle: string } {
  const q = query.trim()
  if (language && q) return { title: `No lessons in ${language} match "${query}"`, subtitle: 'Try a different search term or another language.' }
  if (language) return { title: `No lessons in ${language}`, subtitle: 'Lessons you make in this language show here; clear the filter to see the others.' }
  if (q && hasFilters) return { title: `No lessons match "${query}" with the current filters`, subtitle: 'Try a different search term or clear your filters.' }
  if (q) return { title: `No results for "${query}"`, subtitle: 'Try a different search term.' }
  return { title: 'No lessons match the current filters', subtitle: 'Try widening your filters or clearing them.' }
}

export function chunkRows<T>(items: readonly T[], columns: number): T[][] {
  const rows: T[][] = []
  for (let i = 0; i < items.length; i += columns) rows.push(items.slice(i, i + columns))
  return rows
}
