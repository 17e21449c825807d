import { describe, expect, it } from 'vitest'
import {
  BUILTIN_CATALOG,
  catalogInstallError,
  catalogInstallLabel,
  catalogSizeLabel,
  classifyDictionaryFile,
  installedSizeLabel,
  mergeCatalog,
  pairInstalled,
  recommendCatalogEntries,
  type CatalogEntry,
} from '@/lib/dict_catalog'
import { compareYtdlpVersions } from '@/lib/ytdlp_version'

const entry = (source: string, target: string, over: Partial<CatalogEntry> = {}): CatalogEntry => ({
  source,
  target,
  bookName: `${source}-${target}`,
  format: 'stardict-zip',
  url: `https://example.test/${source}-${target}.zip`,
  sizeBytes: 2048,
  source_attribution: 'WikDict',
  license: 'CC-BY-SA 3.0',
  quality: 50,
  ...over,
})

describe('built-in catalogue', () => {
  it('holds every WikDict pair but the seven missing ones, by source then target', () => {
    expect(BUILTIN_CATALOG).toHaveLength(282)
    const pairs = BUILTIN_CATALOG.map((e) => `${e.source}-${e.target}`)
    for (const missing of ['da-id', 'da-nl', 'da-no', 'ja-cs', 'ja-el', 'ja-no', 'no-es', 'en-en']) expect(pairs).not.toContain(missing)
    expect(pairs).toEqual([...pairs].sort())
    expect(new Set(pairs).size).toBe(282)
    expect(BUILTIN_CATALOG.every((e) => e.sizeBytes % 1024 === 0 && e.sizeBytes >= 93_184 && e.sizeBytes <= 11_534_336)).toBe(true)
    expect(BUILTIN_CATALOG.find((e) => e.source === 'cs' && e.target === 'da')).toMatchObject({
      bookName: 'CS → DA (WikDict)',
      url: 'https://download.wikdict.com/dictionaries/stardict/wikdict-cs-da.zip',
      sizeBytes: 425_984,
    })
  })
})

describe('remote catalogue merge', () => {
  it('replaces an entry of the same pair and provider in place and appends new ones', () => {
    const current = [entry('en', 'de'), entry('en', 'fr'), entry('de', 'en')]
    const replacement = entry('en', 'fr', { url: 'http://127.0.0.1/en-fr.zip', quality: 90 })
    const otherProvider = entry('en', 'fr', { source_attribution: 'FreeDict' })
    const merged = mergeCatalog(current, [otherProvider, replacement])
    expect(merged.map((e) => `${e.source}-${e.target}:${e.source_attribution}:${e.url}`)).toEqual([
      'en-de:WikDict:https://example.test/en-de.zip',
      'en-fr:WikDict:http://127.0.0.1/en-fr.zip',
      'de-en:WikDict:https://example.test/de-en.zip',
      'en-fr:FreeDict:https://example.test/en-fr.zip',
    ])
  })
})

describe('recommendCatalogEntries', () => {
  const catalog = [
    ...BUILTIN_CATALOG,
    entry('pt', 'de', { source_attribution: 'Other', quality: 20 }),
    entry('pt', 'de', { source_attribution: 'Best', quality: 80 }),
  ]
  it.each([
    { name: 'regional learning code', learning: 'pt-PT', native: 'en', want: ['pt-en:WikDict'], via: false },
    { name: 'quality orders, ties keep catalogue order', learning: 'pt-BR', native: 'de', want: ['pt-de:Best', 'pt-de:WikDict', 'pt-de:Other'], via: false },
    { name: 'no pair falls back to English', learning: 'da', native: 'no', want: ['da-en:WikDict'], via: true },
    { name: 'English speakers get no fallback', learning: 'uk', native: 'en', want: [], via: false },
    { name: 'a language without entries', learning: 'vi', native: 'de', want: [], via: false },
  ])('$name', ({ learning, native, want, via }) => {
    const r = recommendCatalogEntries(catalog, learning, native)
    const got = r.recommended ? [r.recommended, ...r.alternatives] : []
    expect(got.map((e) => `${e.source}-${e.target}:${e.source_attribution}`)).toEqual(want)
    expect(r.viaEnglish).toBe(via)
  })

  it('counts a regional installed dictionary as the pair', () => {
    expect(pairInstalled(entry('pt', 'en'), [{ source_lang: 'pt-BR', target_lang: 'en' }])).toBe(true)
    expect(pairInstalled(entry('pt', 'en'), [{ source_lang: 'en', target_lang: 'pt-BR' }])).toBe(false)
  })
})

describe('dictionary files and texts', () => {
  it.each([
    ['/d/wikdict.ZIP', 'zip'],
    ['/d/term_bank/index.json', 'yomitan'],
    ['/d/Index.JSON', 'yomitan'],
    ['/d/terms.JSON', 'stardict'],
    ['/d/freedict-deu-eng.tar.xz', 'dictd'],
    ['/d/freedict.index', 'dictd'],
    ['/d/FREEDICT.INDEX', 'stardict'],
    ['/d/dict.ifo', 'stardict'],
  ])('%s is read as %s', (path, kind) => {
    expect(classifyDictionaryFile(path)).toBe(kind)
  })

  it.each([
    [0, '', '0 B'],
    [1023, '1 KB', '1023 B'],
    [1024, '1 KB', '1 KB'],
    [1_048_575, '1024 KB', '1024 KB'],
    [1_048_576, '1.0 MB', '1.0 MB'],
    [4_194_304, '4.0 MB', '4.0 MB'],
  ])('%i bytes: catalogue "%s", installed "%s"', (bytes, catalogue, installed) => {
    expect(catalogSizeLabel(bytes)).toBe(catalogue)
    expect(installedSizeLabel(bytes)).toBe(installed)
  })

  // The panel's one-click label names both languages of the entry and its size.
  it.each([
    [{ source: 'en', target: 'de', sizeBytes: 1_572_864 }, 'Install English → German · 1.5 MB'],
    [{ source: 'pt', target: 'en', sizeBytes: 500_000 }, 'Install Portuguese → English · 488 KB'],
    [{ source: 'pt-BR', target: 'xx', sizeBytes: 1_048_576 }, 'Install Portuguese → xx · 1.0 MB'],
  ])('%o installs as "%s"', (entry, label) => {
    expect(catalogInstallLabel({ ...BUILTIN_CATALOG[0], ...entry })).toBe(label)
  })

  it.each([
    ['Download failed: HTTP 404 Not Found', "Couldn't reach WikDict. Check your connection or import from a file instead."],
    ['network error: connection refused', "Couldn't reach WikDict. Check your connection or import from a file instead."],
    ['cancelled', 'Install failed: cancelled'],
    ['invalid zip archive', 'Install failed: invalid zip archive'],
    [
      `integrity check failed for http://127.0.0.1:9/x.zip: expected SHA-256 ${'ab'.repeat(32)}, got ${'cd'.repeat(32)}. The downloaded file has been deleted; please retry.`,
      'The download arrived damaged and was deleted. Try again.',
    ],
  ])('a failure "%s" reads "%s"', (text, shown) => {
    expect(catalogInstallError(text, 'WikDict')).toBe(shown)
  })
})

describe('yt-dlp versions', () => {
  it.each([
    { a: '2025.10.1', b: '2025.9.30', want: 1 },
    { a: '2024.12.13', b: '2024.12.13', want: 0 },
    { a: '2024.12.13', b: '2024.12.13.0', want: 0 },
    { a: '2024.12.13.1', b: '2024.12.13', want: 1 },
    { a: '2024.08.06', b: '2024.8.6', want: 0 },
    { a: '2023.12.30', b: '2024.1.1', want: -1 },
    { a: '2024.12.13-nightly', b: '2024.12.13', want: 1 },
  ])('$a against $b gives $want', ({ a, b, want }) => {
    expect(compareYtdlpVersions(a, b)).toBe(want)
    expect(compareYtdlpVersions(b, a)).toBe(want === 0 ? 0 : -want)
  })
})
