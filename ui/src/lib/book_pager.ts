// The book reader's arithmetic: pages cut from a multi-column layout, the block that starts each
// page, where a search hit is, and where a popover beside a paragraph goes. Everything here works
// on measured numbers so that it can be checked without a browser.

export const COLUMN_GAP = 80
export const MIN_COLUMN_WIDTH = 160
export const REVEAL_GAP = 8
export const VIEWPORT_MARGIN = 12
export const REVEAL_MAX_HEIGHT = 360
export const MIN_ARROW_OFFSET = 14

export interface PageLayout {
  step: number
  pageCount: number
  pageStarts: number[]
  blockToPage: Map<number, number>
}

export interface BlockBook {
  id: number
  book_id: string
  chapter_idx: number
  idx: number
  kind: string
  text: string | null
  translation: string | null
  heading_level: number | null
  image_path: string | null
  // What the picture says in words; absent for books read before these were kept.
  image_alt?: string | null
  image_caption?: string | null
}

export interface BookChapter {
  idx: number
  title: string | null
  start_block_idx: number | null
  block_count: number
  translated_at: number | null
}

export interface BookSearchHit {
  blockId: number
  chapterIdx: number
  idx: number
  snippet: string
}

export const columnWidth = (innerWidth: number, columns: number): number =>
  columns === 1 ? Math.max(MIN_COLUMN_WIDTH, innerWidth) : Math.max(MIN_COLUMN_WIDTH, Math.floor((innerWidth - COLUMN_GAP) / 2))

export const pageStep = (innerWidth: number, columns: number): number => (columns === 1 ? columnWidth(innerWidth, 1) + COLUMN_GAP : innerWidth + COLUMN_GAP)

// `positions` are the block elements in document order with their left edge in the pager's
// scroll coordinates. A page starts with the first block whose left edge is on it (1 px of
// rounding allowed); a page inside one long paragraph starts with the next block after it.
export function layoutFromPositions(positions: readonly { idx: number; x: number }[], scrollWidth: number, step: number): PageLayout {
  const pageCount = Math.max(1, Math.ceil(scrollWidth / step))
  const pageStarts: number[] = []
  const blockToPage = new Map<number, number>()
  for (const { idx, x } of positions) {
    while (pageStarts.length < pageCount && x >= pageStarts.length * step - 1) pageStarts.push(idx)
    if (!blockToPage.has(idx)) blockToPage.set(idx, Math.min(pageCount - 1, Math.max(0, Math.round(x / step))))
  }
  const last = pageStarts.length > 0 ? pageStarts[pageStarts.length - 1] : 0
  while (pageStarts.length < pageCount) pageStarts.push(last)
  return { step, pageCount, pageStarts, blockToPage }
}

// Word tokens cost a component per word, so a chapter of thousands of paragraphs is laid out
// from plain text (the same text in the same elements, which breaks into lines exactly as its
// tokens do) and only the blocks around the page being read carry tokens. The budget, in
// characters, covers more than a page at any window size; a picture counts as this much text.
export const TOKEN_TEXT_BUDGET = 8000
export const PICTURE_TEXT_WEIGHT = 1500

export interface BlockRange {
  from: number
  to: number
}

const textWeight = (b: Pick<BlockBook, 'kind' | 'text' | 'translation'>): number =>
  b.kind === 'image' ? PICTURE_TEXT_WEIGHT : Math.max((b.text ?? '').length, (b.translation ?? '').length)

// The positions in `blocks` (`to` excluded) that get word tokens before the first layout: from
// just before the block the reader opens on (a page may start inside the block before) forward
// until the budget is spent; from the end backwards for a chapter opened at its end.
export function initialTokenRange(
  blocks: readonly Pick<BlockBook, 'idx' | 'kind' | 'text' | 'translation'>[],
  start: { blockIdx: number | null; position: 'start' | 'end' },
  budget = TOKEN_TEXT_BUDGET,
): BlockRange {
  const found = start.blockIdx === null ? -1 : blocks.findIndex((b) => b.idx === start.blockIdx)
  if (found < 0 && start.position === 'end') {
    let from = blocks.length
    for (let spent = 0; from > 0 && spent < budget; ) spent += textWeight(blocks[--from])
    return { from: Math.max(0, from - 1), to: blocks.length }
  }
  const at = Math.max(0, found)
  let to = at
  for (let spent = 0; to < blocks.length && spent < budget; ) spent += textWeight(blocks[to++])
  return { from: Math.max(0, at - 1), to }
}

// The positions of the blocks on the pages before, at and after `page`, one block of margin on
// either side; `positionOf` maps a block index to its position in the pager's list.
export function pageBlockRange(layout: PageLayout, page: number, positionOf: (idx: number) => number | undefined, total: number): BlockRange {
  const first = positionOf(layout.pageStarts[clampPage(page - 1, layout)]) ?? 0
  const last = page + 2 < layout.pageCount ? (positionOf(layout.pageStarts[page + 2]) ?? total) + 1 : total
  return { from: Math.max(0, first - 1), to: Math.min(total, Math.max(last, first + 1)) }
}

export const clampPage = (page: number, layout: PageLayout): number => Math.min(layout.pageCount - 1, Math.max(0, page))

// The page to open on: a search hit's word, else the block's page, else the chapter's end or start.
export function initialPageFor(layout: PageLayout, options: { blockIdx: number | null; hitX: number | null; position: 'start' | 'end' }): number {
  if (options.hitX !== null) return clampPage(Math.floor((options.hitX + 1) / layout.step), layout)
  if (options.blockIdx !== null && layout.blockToPage.has(options.blockIdx)) return layout.blockToPage.get(options.blockIdx)!
  return options.position === 'end' ? layout.pageCount - 1 : 0
}

// After a relayout the reader stays with the block that started the page they were reading;
// on the very same page when the pages up to it start as they did at the same width (only what
// comes after changed), which also holds a page inside a long paragraph.
export function pageAfterRelayout(before: PageLayout | null, page: number, after: PageLayout): number {
  if (before && before.step === after.step && page < after.pageCount && before.pageStarts.slice(0, page + 1).every((b, i) => after.pageStarts[i] === b)) return page
  const block = before?.pageStarts[page]
  if (block !== undefined && after.blockToPage.has(block)) return after.blockToPage.get(block)!
  return clampPage(page, after)
}

export function progressPercent(chapterStart: number, page: number, pageCount: number, chapterBlockCount: number, bookBlockCount: number): number {
  const fraction = (chapterStart + (page / Math.max(1, pageCount)) * chapterBlockCount) / Math.max(1, bookBlockCount)
  return Math.round(Math.min(1, Math.max(0, fraction)) * 100)
}

export const searchMinChars = (lang: string | null | undefined): number => (['ja', 'zh', 'ko'].includes((lang ?? '').toLowerCase().split(/[-_]/, 1)[0]) ? 1 : 2)

const MARK_OPEN = '\uE000'
const MARK_CLOSE = '\uE001'

export const foldForMatch = (text: string): string => text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase()

export function searchMarkedTerms(snippet: string): string[] {
  const terms = new Set<string>()
  const pattern = /\uE000([^\uE001]*)\uE001/g
  for (const m of snippet.matchAll(pattern)) {
    const folded = foldForMatch(m[1])
    if (folded) terms.add(folded)
  }
  return [...terms]
}

// A snippet cut into plain and marked runs. The page shows each run as text, so nothing in a
// book's text is ever read as markup, and only the markers decide what is highlighted.
export function snippetParts(snippet: string): { text: string; hit: boolean }[] {
  const parts: { text: string; hit: boolean }[] = []
  let rest = snippet
  while (rest) {
    const open = rest.indexOf(MARK_OPEN)
    if (open < 0) {
      parts.push({ text: rest, hit: false })
      break
    }
    if (open > 0) parts.push({ text: rest.slice(0, open), hit: false })
    const close = rest.indexOf(MARK_CLOSE, open + 1)
    const end = close < 0 ? rest.length : close
    if (end > open + 1) parts.push({ text: rest.slice(open + 1, end), hit: true })
    rest = close < 0 ? '' : rest.slice(close + 1)
  }
  return parts.filter((p) => p.text !== '')
}

export interface Rect {
  top: number
  bottom: number
  left: number
  right: number
  height: number
}

export function placeRevealVertically(anchor: Rect, windowHeight: number): { direction: 'down' | 'up'; top?: number; bottom?: number; maxHeight: number } {
  const clamp = (h: number) => Math.min(REVEAL_MAX_HEIGHT, Math.max(0, h))
  if (anchor.top <= windowHeight * 0.5) return { direction: 'down', top: anchor.top, maxHeight: clamp(windowHeight - VIEWPORT_MARGIN - anchor.top) }
  return { direction: 'up', bottom: windowHeight - anchor.bottom, maxHeight: clamp(anchor.bottom - VIEWPORT_MARGIN) }
}

export type RevealSide = 'left' | 'right' | 'above' | 'below'

export interface RevealPlacement {
  side: RevealSide
  left: number
  top?: number
  bottom?: number
  maxHeight: number
  // Beside: 'down' or 'up', the way the popover runs from the anchor's top or bottom edge.
  direction?: 'down' | 'up'
  // Where the arrow points at the anchor: from the popover's top (down) or bottom (up) edge
  // beside it, from its left edge over or under it.
  arrow: number
}

// A popover stands beside its anchor (the requested side, else the other) where it fits there in
// width. Where it fits on neither side (a narrow window), it stands under the anchor's line, or
// over it when there is more room above: clamped into the window that way it never covers the
// word it explains nor the line the word is in. The room left there bounds its height; its
// content scrolls inside.
export function placeReveal(anchor: Rect, width: number, windowWidth: number, windowHeight: number, requested: 'left' | 'right'): RevealPlacement {
  const roomRight = windowWidth - VIEWPORT_MARGIN - (anchor.right + REVEAL_GAP)
  const roomLeft = anchor.left - REVEAL_GAP - VIEWPORT_MARGIN
  const fitsRight = roomRight >= width
  const fitsLeft = roomLeft >= width
  if (fitsRight || fitsLeft) {
    const side = requested === 'right' ? (fitsRight ? 'right' : 'left') : fitsLeft ? 'left' : 'right'
    const left = side === 'right' ? anchor.right + REVEAL_GAP : anchor.left - REVEAL_GAP - width
    return { side, left, ...placeRevealVertically(anchor, windowHeight), arrow: arrowOffset(anchor) }
  }
  const clampTo = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi))
  const centre = (anchor.left + anchor.right) / 2
  const left = clampTo(centre - width / 2, VIEWPORT_MARGIN, windowWidth - VIEWPORT_MARGIN - width)
  const arrow = clampTo(centre - left, MIN_ARROW_OFFSET, width - MIN_ARROW_OFFSET)
  const roomBelow = windowHeight - VIEWPORT_MARGIN - (anchor.bottom + REVEAL_GAP)
  const roomAbove = anchor.top - REVEAL_GAP - VIEWPORT_MARGIN
  const height = (room: number) => Math.min(REVEAL_MAX_HEIGHT, Math.max(0, room))
  if (roomBelow >= REVEAL_MAX_HEIGHT || roomBelow >= roomAbove) return { side: 'below', left, top: anchor.bottom + REVEAL_GAP, maxHeight: height(roomBelow), arrow }
  return { side: 'above', left, bottom: windowHeight - anchor.top + REVEAL_GAP, maxHeight: height(roomAbove), arrow }
}

export const arrowOffset = (anchor: Rect): number => Math.max(MIN_ARROW_OFFSET, anchor.height / 2)

export const chapterLabel = (chapter: BookChapter | undefined, idx: number): string => chapter?.title || `Chapter ${idx + 1}`

// The search lists this many hits. It asks for one more, so that it knows when the book holds
// more than it shows and can say so instead of passing the cap off as the count.
export const SEARCH_SHOWN = 100

export function searchStatus(query: string, minChars: number, searching: boolean, count: number): string {
  if (query.trim().length < minChars) return minChars === 1 ? 'Type a character to search.' : `Type at least ${minChars} characters.`
  if (searching) return 'Searching…'
  if (count === 0) return 'No matches in this book.'
  if (count > SEARCH_SHOWN) return `Over ${SEARCH_SHOWN} matches; showing the first ${SEARCH_SHOWN}.`
  return `${count} ${count === 1 ? 'match' : 'matches'}`
}
