// The pure rules of the Anki export dialog: deck and file names, what a stored definition tells
// about its dictionaries, which deck an export goes to, and the texts of its buttons and toasts.

import { languageLabel } from './languages'

export const DEFAULT_ANKICONNECT_HOST = 'http://127.0.0.1:8765'

export type ExportScope = { kind: 'allSources' } | { kind: 'lesson'; videoId: string } | { kind: 'book'; bookId: string }
export type NoteType = 'vocab' | 'phrase'
export type Destination = 'apkg' | 'anki_connect'
export type CardLayout = 'sentence_first' | 'word_first'

export interface VocabExportCandidate {
  id: number
  word: string
  phonetic: string | null
  status: number
  definition: string | null
  hasSentence: boolean
}

export interface ExportProgress {
  phase: string
  progress: number
}

export const STATUS_LABELS: Record<number, string> = { 1: 'Learning', 2: 'Known', 3: 'Ignored' }

export const PHASE_LABELS: Record<string, string> = {
  querying: 'Loading vocabulary',
  building: 'Rendering cards',
  packaging: 'Packaging deck',
  uploading: 'Sending to Anki',
  done: 'Done',
}

export function vocabDeckName(sourceLang: string, targetLang: string): string {
  return `Vocab · ${languageLabel(sourceLang) || sourceLang} → ${languageLabel(targetLang) || targetLang}`
}

export function deckFileSlug(name: string): string {
  const slug = name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-/, '')
    .replace(/-$/, '')
  return slug || 'vocab'
}

// "en-GB", "pt_BR" → "en", "pt".
export function primarySubtag(code: string): string {
  return code.toLowerCase().split(/[-_]/, 1)[0]
}

function parseList(definition: string | null): unknown[] | null {
  if (!definition) return null
  try {
    const parsed: unknown = JSON.parse(definition)
    return Array.isArray(parsed) ? parsed : null
  } catch {
    return null
  }
}

// The first gloss that says something: a first entry or sense without one (an article of cross
// references only, an online sense with only a source gloss) would leave the word's row blank.
export function firstGloss(definition: string | null): string | null {
  for (const entry of parseList(definition) ?? []) {
    if (!entry || typeof entry !== 'object') continue
    let senses: unknown = (entry as { senses?: unknown }).senses
    if (typeof senses === 'string') {
      try {
        senses = JSON.parse(senses)
      } catch {
        continue
      }
    }
    if (!Array.isArray(senses)) continue
    for (const sense of senses) {
      const glosses = sense && typeof sense === 'object' ? (sense as { glosses?: unknown }).glosses : undefined
      if (!Array.isArray(glosses)) continue
      const gloss = glosses.find((g): g is string => typeof g === 'string' && g.trim() !== '')
      if (gloss !== undefined) return gloss
    }
  }
  return null
}

export function definitionDicts(definition: string | null): string[] {
  const entries = parseList(definition) ?? []
  return entries.flatMap((e) => {
    const dict = e && typeof e === 'object' ? (e as { dict?: unknown }).dict : undefined
    return typeof dict === 'string' ? [dict] : []
  })
}

// Every dictionary named in the candidates' definitions, once, in order of first appearance.
export function dictionaryNames(candidates: readonly VocabExportCandidate[]): string[] {
  const seen = new Set<string>()
  for (const c of candidates) for (const name of definitionDicts(c.definition)) seen.add(name)
  return [...seen]
}

// The dictionaries that translate into the export's target language; all of them when none does.
export function defaultDictionaries(names: readonly string[], targets: ReadonlyMap<string, string>, targetLang: string): string[] {
  const wanted = primarySubtag(targetLang)
  const matching = names.filter((n) => targets.get(n) === wanted)
  return matching.length > 0 ? matching : [...names]
}

export function ankiConnectDeck(choice: string, decks: readonly string[] | null): string {
  let deck = choice
  if (decks && decks.length > 0 && !decks.includes(choice)) deck = decks.includes('Default') ? 'Default' : decks[0]
  return deck.trim() || 'Default'
}

export function fileDeck(text: string, defaultDeckName: string): string {
  return text.trim() || defaultDeckName
}

export function primaryLabel(o: { busy: boolean; destination: Destination; noteType: NoteType; count: number }): string {
  if (o.busy) return o.destination === 'anki_connect' ? 'Sending…' : 'Exporting…'
  if (o.count === 0) return o.noteType === 'phrase' ? 'No phrases selected' : 'No words selected'
  return `${o.destination === 'anki_connect' ? 'Send' : 'Export'} ${o.count} card${o.count === 1 ? '' : 's'}`
}

function withParts(head: string, parts: string[]): string {
  return parts.length > 0 ? `${head} (${parts.join(', ')})` : head
}

export interface VocabConnectResult {
  wordsAdded: number
  wordsUpdated: number
  deckName: string
}

export function vocabSentToast(r: VocabConnectResult): string {
  const parts: string[] = []
  if (r.wordsAdded > 0) parts.push(`${r.wordsAdded} added`)
  if (r.wordsUpdated > 0) parts.push(`${r.wordsUpdated} updated`)
  return withParts(`Sent to Anki deck “${r.deckName}”`, parts)
}

export interface PhraseConnectResult {
  phrasesAdded: number
  phrasesUpdated: number
  phrasesMoved: number
  phrasesSkipped: number
  audioClipsExported: number
  deckName: string
}

export function phraseSentToast(r: PhraseConnectResult, includeAudio: boolean): string {
  const parts: string[] = []
  if (r.phrasesAdded > 0) parts.push(`${r.phrasesAdded} added`)
  if (r.phrasesMoved > 0) {
    parts.push(`${r.phrasesMoved} moved here`)
    const inPlace = r.phrasesUpdated - r.phrasesMoved
    if (inPlace > 0) parts.push(`${inPlace} updated in place`)
  } else if (r.phrasesUpdated > 0) {
    parts.push(`${r.phrasesUpdated} updated`)
  }
  if (r.phrasesSkipped > 0) parts.push(`${r.phrasesSkipped} duplicate${r.phrasesSkipped === 1 ? '' : 's'} collapsed`)
  if (includeAudio && r.audioClipsExported > 0) parts.push(`${r.audioClipsExported} with audio`)
  return withParts(`Sent phrases to Anki deck “${r.deckName}”`, parts)
}

// The label and bar of a running export: indeterminate before the first event and while packaging.
export function progressView(progress: ExportProgress | null): { label: string; percent: number | null } {
  if (!progress) return { label: 'Starting…', percent: null }
  const label = `${PHASE_LABELS[progress.phase] ?? progress.phase}…`
  if (progress.phase === 'packaging') return { label, percent: null }
  return { label, percent: Math.min(100, Math.max(0, progress.progress)) }
}

// A command's failure as shown to the learner, or null when it carries no text.
export function failureText(e: unknown): string | null {
  if (typeof e === 'string') return e
  if (e instanceof Error) return e.message
  return null
}
