// The pure rules of the Anki deck import dialog.

export interface AnkiDeckPreview {
  totalNotes: number
  fieldNames: string[]
  samples: string[][]
}

export interface AnkiImportSummary {
  cardsRead: number
  uniqueLemmas: number
  targetStatus: number
  inserted: number
  upgraded: number
  alreadyAtTarget: number
  keptHigher: number
  ignoredPreserved: number
}

// The decks by the locale's order, "Default" last.
export function orderDecks(decks: readonly string[]): string[] {
  const others = decks.filter((d) => d !== 'Default').sort((a, b) => a.localeCompare(b))
  return decks.includes('Default') ? [...others, 'Default'] : others
}

export function truncateCell(text: string, n: number): string {
  const chars = [...text]
  return chars.length <= n ? text : `${chars.slice(0, n - 1).join('')}…`
}

export const statusName = (status: number) => (status === 1 ? 'Learning' : 'Known')

// The report's lines below its headline: only the counts above 0, in this order.
export function importReportLines(r: AnkiImportSummary): { count: number; text: string }[] {
  const lines = [
    { count: r.upgraded, text: ' upgraded from Learning' },
    { count: r.alreadyAtTarget, text: ` already ${statusName(r.targetStatus)}` },
    { count: r.keptHigher, text: ' kept as Known (not downgraded)' },
    { count: r.ignoredPreserved, text: ' Ignored (preserved)' },
  ]
  return lines.filter((l) => l.count > 0)
}
