import { describe, expect, it } from 'vitest'
import {
  columnWidth,
  initialPageFor,
  initialTokenRange,
  pageBlockRange,
  layoutFromPositions,
  pageAfterRelayout,
  pageStep,
  placeReveal,
  placeRevealVertically,
  progressPercent,
  searchMarkedTerms,
  searchMinChars,
  snippetParts,
} from '@/lib/book_pager'

describe('page layout', () => {
  it.each([
    { name: 'two columns', width: 1000, columns: 2, col: 460, step: 1080 },
    { name: 'one column', width: 500, columns: 1, col: 500, step: 580 },
    { name: 'too narrow for two', width: 300, columns: 2, col: 160, step: 380 },
  ])('$name: column width and page step', ({ width, columns, col, step }) => {
    expect(columnWidth(width, columns)).toBe(col)
    expect(pageStep(width, columns)).toBe(step)
  })

  // Step 1000: block 3 is a long paragraph from page 0 into page 2; block 4 starts on page 2
  // at 2100, so page 1 (all inside block 3) starts with block 4 and page 3 has no block.
  const positions = [
    { idx: 1, x: 0 },
    { idx: 2, x: 540 },
    { idx: 3, x: 999.4 },
    { idx: 4, x: 2100 },
  ]
  const layout = layoutFromPositions(positions, 3500, 1000)

  it('gives each page the first block at or after its left edge, 1 px of rounding allowed', () => {
    expect(layout.pageCount).toBe(4)
    expect(layout.pageStarts).toEqual([1, 3, 4, 4])
    expect([...layout.blockToPage]).toEqual([
      [1, 0],
      [2, 1],
      [3, 1],
      [4, 2],
    ])
  })

  it('has one page and block 0 for an empty chapter', () => {
    expect(layoutFromPositions([], 0, 1000)).toMatchObject({ pageCount: 1, pageStarts: [0] })
  })

  it.each([
    { name: 'a search hit deep in a paragraph opens on the word', opts: { blockIdx: 3, hitX: 2050, position: 'start' }, want: 2 },
    { name: 'a stored block opens on its page', opts: { blockIdx: 4, hitX: null, position: 'start' }, want: 2 },
    { name: 'an unknown block falls back to the start', opts: { blockIdx: 99, hitX: null, position: 'start' }, want: 0 },
    { name: 'a chapter opened at its end shows its last page', opts: { blockIdx: null, hitX: null, position: 'end' }, want: 3 },
    { name: 'a hit past the end is held on the last page', opts: { blockIdx: 3, hitX: 9000, position: 'start' }, want: 3 },
  ] as const)('initial page: $name', ({ opts, want }) => {
    expect(initialPageFor(layout, { ...opts })).toBe(want)
  })

  it('keeps the block that started the page after a relayout to narrower pages', () => {
    // Narrower: step 500; the same blocks now lie further along.
    const narrow = layoutFromPositions(
      [
        { idx: 1, x: 0 },
        { idx: 2, x: 1000 },
        { idx: 3, x: 2000 },
        { idx: 4, x: 4500 },
      ],
      5000,
      500,
    )
    expect(pageAfterRelayout(layout, 2, narrow)).toBe(9)
    expect(pageAfterRelayout(null, 12, narrow)).toBe(9)
  })

  // Measured again at the same width, as when the pictures after the page have come in.
  it.each([
    { name: 'the same table keeps a page that starts inside a long paragraph', page: 3, positions: [...positions], width: 3500, want: 3 },
    { name: 'a longer chapter after the page keeps it', page: 2, positions: [...positions, { idx: 5, x: 3600 }], width: 4500, want: 2 },
    {
      name: 'a change before the page follows its first block',
      page: 2,
      positions: [
        { idx: 1, x: 0 },
        { idx: 2, x: 1540 },
        { idx: 3, x: 1999 },
        { idx: 4, x: 3100 },
      ],
      width: 4500,
      want: 3,
    },
  ])('relayout at the same width: $name', ({ page, positions: moved, width, want }) => {
    expect(pageAfterRelayout(layout, page, layoutFromPositions(moved, width, 1000))).toBe(want)
  })
})

describe('reading progress', () => {
  it.each([
    { args: [0, 0, 4, 10, 100], want: 0 },
    { args: [50, 2, 4, 10, 100], want: 55 },
    { args: [95, 3, 4, 10, 100], want: 100 },
    { args: [0, 0, 1, 0, 0], want: 0 },
  ] as { args: [number, number, number, number, number]; want: number }[])('$args gives $want%', ({ args, want }) => {
    expect(progressPercent(...args)).toBe(want)
  })
})

describe('search', () => {
  it.each([
    { lang: 'ja-JP', want: 1 },
    { lang: 'zh', want: 1 },
    { lang: 'ko_KR', want: 1 },
    { lang: 'fr', want: 2 },
    { lang: '', want: 2 },
  ])('$lang needs $want characters', ({ lang, want }) => {
    expect(searchMinChars(lang)).toBe(want)
  })

  it('folds marked terms for matching: accents, case, duplicates', () => {
    expect(searchMarkedTerms('Le \uE000Café\uE001 et le \uE000cafe\uE001 du \uE000MONDE\uE001')).toEqual(['cafe', 'monde'])
  })

  it('cuts a snippet into text runs, markup in the book staying text', () => {
    expect(snippetParts('<b>x</b> & \uE000<img src=x onerror=1>\uE001 end')).toEqual([
      { text: '<b>x</b> & ', hit: false },
      { text: '<img src=x onerror=1>', hit: true },
      { text: ' end', hit: false },
    ])
    expect(snippetParts('open \uE000only')).toEqual([
      { text: 'open ', hit: false },
      { text: 'only', hit: true },
    ])
  })
})

describe('popover placement', () => {
  const rect = (left: number, right: number, top: number, bottom: number) => ({ left, right, top, bottom, height: bottom - top })
  // A window of 1000x800; the popover is 300 wide unless a case says otherwise.
  it.each([
    { name: 'right fits', anchor: rect(100, 400, 0, 20), req: 'right', want: { side: 'right', left: 408, direction: 'down', top: 0, maxHeight: 360, arrow: 14 } },
    { name: 'right near the edge switches left', anchor: rect(600, 900, 0, 20), req: 'right', want: { side: 'left', left: 292, direction: 'down', top: 0, maxHeight: 360, arrow: 14 } },
    { name: 'left without room switches right', anchor: rect(50, 300, 0, 20), req: 'left', want: { side: 'right', left: 308, direction: 'down', top: 0, maxHeight: 360, arrow: 14 } },
    // Beside the word it would cover the word itself: it goes under the line, centred on the word.
    { name: 'neither side fits: under the line', anchor: rect(200, 500, 100, 130), req: 'left', width: 500, want: { side: 'below', left: 100, top: 138, maxHeight: 360, arrow: 250 } },
    { name: 'neither side fits, low in the window: over the line', anchor: rect(200, 500, 600, 630), req: 'right', width: 500, want: { side: 'above', left: 100, bottom: 208, maxHeight: 360, arrow: 250 } },
    { name: 'near the window edge: held inside, the arrow still on the word', anchor: rect(930, 990, 300, 320), req: 'right', width: 950, want: { side: 'below', left: 38, top: 328, maxHeight: 360, arrow: 922 } },
  ] as { name: string; anchor: ReturnType<typeof rect>; req: 'left' | 'right'; width?: number; want: object }[])('$name', (c) => {
    const placed = placeReveal(c.anchor, c.width ?? 300, 1000, 800, c.req)
    expect(placed).toEqual(c.want)
    if (placed.side === 'below' || placed.side === 'above') {
      const box = placed.side === 'below' ? { top: placed.top!, bottom: placed.top! + placed.maxHeight } : { top: 800 - placed.bottom! - placed.maxHeight, bottom: 800 - placed.bottom! }
      expect(box.bottom <= c.anchor.top || box.top >= c.anchor.bottom).toBe(true)
    }
  })

  it.each([
    { name: 'upper half opens down', anchor: rect(0, 10, 100, 140), h: 800, want: { direction: 'down', top: 100, maxHeight: 360 } },
    { name: 'lower half opens up', anchor: rect(0, 10, 700, 740), h: 800, want: { direction: 'up', bottom: 60, maxHeight: 360 } },
    { name: 'a short window limits the height', anchor: rect(0, 10, 50, 60), h: 200, want: { direction: 'down', top: 50, maxHeight: 138 } },
  ] as const)('vertical: $name', ({ anchor, h, want }) => {
    expect(placeRevealVertically(anchor, h)).toEqual(want)
  })
})

describe('blocks that carry word tokens', () => {
  // Ten blocks of 100 characters with book-wide indices 20 to 29; the one at 25 is a picture.
  const blocks = Array.from({ length: 10 }, (_, i) => ({ idx: 20 + i, kind: i === 5 ? 'image' : 'paragraph', text: i === 5 ? null : 'x'.repeat(100), translation: null }))
  it.each([
    { name: 'the chapter start', start: { blockIdx: null, position: 'start' }, budget: 250, want: { from: 0, to: 3 } },
    { name: 'the reopened block, with the one before', start: { blockIdx: 23, position: 'start' }, budget: 150, want: { from: 2, to: 5 } },
    { name: 'a picture as much text as its weight', start: { blockIdx: 24, position: 'start' }, budget: 1200, want: { from: 3, to: 6 } },
    { name: 'the chapter end, backwards', start: { blockIdx: null, position: 'end' }, budget: 250, want: { from: 6, to: 10 } },
    { name: 'a block that is not listed, as the start', start: { blockIdx: 99, position: 'start' }, budget: 50, want: { from: 0, to: 1 } },
    { name: 'a budget over the chapter', start: { blockIdx: null, position: 'start' }, budget: 1e9, want: { from: 0, to: 10 } },
  ] as const)('before the first layout: $name', ({ start, budget, want }) => {
    expect(initialTokenRange(blocks, start, budget)).toEqual(want)
  })

  // Five pages; page 2 begins inside the block before its first start (22), page 4 repeats 27.
  const layout = { step: 1000, pageCount: 5, pageStarts: [20, 21, 23, 25, 27], blockToPage: new Map<number, number>() }
  const positionOf = (idx: number) => (idx >= 20 && idx < 30 ? idx - 20 : undefined)
  it.each([
    { name: 'a middle page: its neighbours and a block of margin', page: 2, want: { from: 0, to: 8 } },
    { name: 'the first page', page: 0, want: { from: 0, to: 4 } },
    { name: 'the last pages run to the end', page: 3, want: { from: 2, to: 10 } },
  ])('around a page: $name', ({ page, want }) => {
    expect(pageBlockRange(layout, page, positionOf, 10)).toEqual(want)
  })
})
