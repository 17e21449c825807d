// The one-click dictionary catalogue: the built-in WikDict entries, the merge of the release
// server's catalogue into them, the choice of entries for a language pair, and the texts the
// installer shows for sizes and failures.

import { baseLangCode, languageLabel } from './languages'

export type CatalogFormat = 'stardict-zip' | 'stardict' | 'dictd' | 'yomitan' | 'frequency'

export interface CatalogEntry {
  source: string
  target: string
  bookName: string
  // Remote entries are used as the release server sends them: an unknown format is possible.
  format: CatalogFormat | string
  url: string
  sizeBytes: number
  source_attribution: string
  license: string
  quality: number
  sha256?: string | null
  entryCount?: number | null
}

const WIKDICT_SOURCES = ['cs', 'da', 'de', 'el', 'en', 'es', 'fi', 'fr', 'it', 'ja', 'nl', 'no', 'pl', 'pt', 'ru', 'sv', 'tr']
const WIKDICT_TARGETS = [...WIKDICT_SOURCES, 'id'].sort()
const WIKDICT_MISSING = new Set(['da-id', 'da-nl', 'da-no', 'ja-cs', 'ja-el', 'ja-no', 'no-es'])
const WIKDICT_HOST = 'https://download.wikdict.com'

// Archive sizes known for some pairs; the others are estimated from how much each language's
// Wiktionary holds. The figure is only shown as a rough size before the download.
const KNOWN_SIZES: Record<string, number> = {
  'cs-da': 425_984,
  'da-sv': 93_184,
  'de-en': 11_534_336,
  'en-de': 4_194_304,
  'en-ja': 2_097_152,
  'en-pt': 3_145_728,
  'ja-en': 351_232,
}
const WEIGHT: Record<string, number> = {
  en: 8, de: 6, fr: 5, ru: 4, es: 4, it: 4, pt: 3, nl: 3, pl: 3, sv: 2.5, fi: 2.5, ja: 2, cs: 2, el: 1.5, tr: 1.5, no: 1.5, da: 1.2, id: 1.2,
}
const MIN_SIZE = 93_184
const MAX_SIZE = 11_534_336

function wikdictSize(s: string, t: string): number {
  const known = KNOWN_SIZES[`${s}-${t}`]
  if (known) return known
  const estimate = 40_960 * WEIGHT[s] * WEIGHT[t]
  return Math.min(MAX_SIZE, Math.max(MIN_SIZE, Math.round(estimate / 1024) * 1024))
}

function wikdictEntries(): CatalogEntry[] {
  const entries: CatalogEntry[] = []
  for (const s of WIKDICT_SOURCES)
    for (const t of WIKDICT_TARGETS) {
      if (s === t || WIKDICT_MISSING.has(`${s}-${t}`)) continue
      entries.push({
        source: s,
        target: t,
        bookName: `${s.toUpperCase()} → ${t.toUpperCase()} (WikDict)`,
        format: 'stardict-zip',
        url: `${WIKDICT_HOST}/dictionaries/stardict/wikdict-${s}-${t}.zip`,
        sizeBytes: wikdictSize(s, t),
        source_attribution: 'WikDict',
        license: 'CC-BY-SA 3.0',
        quality: 50,
      })
    }
  return entries
}

export const BUILTIN_CATALOG: readonly CatalogEntry[] = wikdictEntries()

const mergeKey = (e: CatalogEntry) => `${e.source}:${e.target}:${e.source_attribution}`

// Remote entries replace entries of the same pair and provider where they stand; new ones follow
// every existing entry, in the order the server sent them.
export function mergeCatalog(current: readonly CatalogEntry[], remote: readonly CatalogEntry[]): CatalogEntry[] {
  const merged = new Map<string, CatalogEntry>()
  for (const entry of current) merged.set(mergeKey(entry), entry)
  for (const entry of remote) merged.set(mergeKey(entry), entry)
  return [...merged.values()]
}

export interface CatalogRecommendation {
  recommended: CatalogEntry | null
  alternatives: CatalogEntry[]
  viaEnglish: boolean
}

function entriesFor(catalog: readonly CatalogEntry[], source: string, target: string): CatalogEntry[] {
  // A stable sort: entries of equal quality keep their catalogue order.
  return catalog.filter((e) => e.source === source && e.target === target).sort((a, b) => b.quality - a.quality)
}

// The entries for learning `learning` with definitions in `native`; without any, the entries into
// English (unless English is the native language already).
export function recommendCatalogEntries(catalog: readonly CatalogEntry[], learning: string, native: string): CatalogRecommendation {
  const source = baseLangCode(learning)
  const target = baseLangCode(native)
  const direct = entriesFor(catalog, source, target)
  if (direct.length > 0) return { recommended: direct[0], alternatives: direct.slice(1), viaEnglish: false }
  if (target !== 'en') {
    const english = entriesFor(catalog, source, 'en')
    if (english.length > 0) return { recommended: english[0], alternatives: english.slice(1), viaEnglish: true }
  }
  return { recommended: null, alternatives: [], viaEnglish: false }
}

// An entry counts as installed when any installed dictionary covers its pair.
export function pairInstalled(entry: CatalogEntry, installed: readonly { source_lang: string; target_lang: string }[]): boolean {
  return installed.some((d) => baseLangCode(d.source_lang) === entry.source && baseLangCode(d.target_lang) === entry.target)
}

// The download size of a catalogue entry: empty when unknown.
export function catalogSizeLabel(bytes: number | null | undefined): string {
  if (!bytes) return ''
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`
  return `${(bytes / 1_048_576).toFixed(1)} MB`
}

// The size of an installed dictionary or frequency list.
export function installedSizeLabel(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`
  return catalogSizeLabel(bytes)
}

// The label of the one-click install of `entry`, e.g. "Install English → German · 1.5 MB".
// Either regional form of Portuguese reads as plain Portuguese; an unlisted code shows as itself.
export function catalogInstallLabel(entry: CatalogEntry): string {
  const size = catalogSizeLabel(entry.sizeBytes)
  const pair = `Install ${languageLabel(baseLangCode(entry.source))} → ${languageLabel(baseLangCode(entry.target))}`
  return size ? `${pair} · ${size}` : pair
}

// What a failed one-click install tells the learner. A download whose digest did not match says
// so in words: the two digests help no one reading it (the app's log keeps them).
export function catalogInstallError(text: string, attribution: string): string {
  if (/integrity check failed/i.test(text)) return 'The download arrived damaged and was deleted. Try again.'
  if (/http|network/i.test(text)) return `Couldn't reach ${attribution}. Check your connection or import from a file instead.`
  return `Install failed: ${text}`
}

export interface ImporterCall {
  command: string
  args: Record<string, unknown>
}

// The importer for a downloaded or chosen file; null for a format no importer reads.
export function importerCall(format: string, path: string, sourceLang: string, targetLang: string): ImporterCall | null {
  switch (format) {
    case 'stardict-zip':
      return { command: 'import_stardict_zip_dictionary', args: { zipPath: path, sourceLang, targetLang } }
    case 'stardict':
      return { command: 'import_stardict_dictionary', args: { ifoPath: path, sourceLang, targetLang } }
    case 'dictd':
      return { command: 'import_dictd_dictionary', args: { filePath: path, sourceLang, targetLang } }
    case 'yomitan':
      return { command: 'import_yomitan_dictionary', args: { path, sourceLang, targetLang } }
    case 'frequency':
      return { command: 'import_yomitan_frequency', args: { path, sourceLang } }
    default:
      return null
  }
}

// What the page tells after an import: the kanji entries a Yomitan dictionary holds are not
// installed, since kanji details come from the app's own kanji data. Empty when there is nothing
// to tell.
export function importNotice(answer: unknown): string {
  const skipped = (answer as { kanji_skipped?: unknown } | null)?.kanji_skipped
  if (typeof skipped !== 'number' || skipped <= 0) return ''
  const entries = skipped === 1 ? '1 kanji entry was' : `${skipped.toLocaleString()} kanji entries were`
  return `The words were installed. ${entries} not: kanji details come from the app’s own kanji data (KANJIDIC).`
}

// How a local dictionary file is read, from its name alone.
export type DictionaryFileKind = 'zip' | 'yomitan' | 'dictd' | 'stardict'

export function classifyDictionaryFile(path: string): DictionaryFileKind {
  const lower = path.toLowerCase()
  if (lower.endsWith('.zip')) return 'zip'
  if (lower.endsWith('index.json')) return 'yomitan'
  if (path.endsWith('.index') || path.endsWith('.tar.xz')) return 'dictd'
  return 'stardict'
}
