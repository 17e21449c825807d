// Splitting a transcript line into sentences, by the rules of its language.

export const SENTENCE_ABBREVIATIONS: Record<string, readonly string[]> = {
  en: ['Mr', 'Mrs', 'Ms', 'Dr', 'Prof', 'Sr', 'Jr', 'St', 'vs', 'etc', 'Inc', 'Ltd', 'Corp', 'No'],
  de: ['Dr', 'Prof', 'Hr', 'Fr', 'Nr', 'Str', 'Abs', 'Abb', 'Kap', 'bzw', 'usw', 'ca', 'ggf', 'inkl', 'bzgl', 'vgl', 'evtl', 'sog', 'max', 'min'],
  fr: ['M', 'Mme', 'Mlle', 'Dr', 'Prof', 'etc', 'av', 'blvd', 'fig'],
  es: ['Sr', 'Sra', 'Dr', 'Dra', 'Prof', 'etc', 'núm', 'pág', 'dept', 'Fig'],
  it: ['Sig', 'Dott', 'Prof', 'ecc', 'art', 'fig', 'cap', 'pag'],
  pt: ['Sr', 'Sra', 'Dr', 'Prof', 'etc', 'fig', 'pág', 'cap'],
  nl: ['Dr', 'Prof', 'Hr', 'Mw', 'dhr', 'mevr', 'drs', 'ir', 'mr', 'jr', 'sr', 'etc'],
  sv: ['Dr', 'Prof', 'bl', 'a', 'osv', 'dvs', 'etc', 'nr', 'resp'],
  da: ['Dr', 'Prof', 'bl', 'a', 'osv', 'dvs', 'etc', 'nr'],
  no: ['Dr', 'Prof', 'bl', 'a', 'osv', 'dvs', 'etc', 'nr'],
  fi: ['Dr', 'Prof', 'jne', 'ns', 'em', 'ts', 'vm'],
  ru: ['др', 'проф', 'ул', 'пр', 'обл', 'акад', 'доц', 'им'],
  uk: ['др', 'проф', 'вул', 'пр', 'обл'],
  pl: ['Dr', 'Prof', 'mgr', 'inż', 'nr', 'ul', 'al', 'tel', 'str', 'godz', 'min'],
  cs: ['Dr', 'Prof', 'ing', 'mgr', 'bc', 'PhDr', 'JUDr', 'MUDr', 'č', 'str', 'resp'],
  ro: ['Dr', 'Prof', 'nr', 'str', 'etc', 'bl'],
  el: ['Δρ', 'Καθ', 'κ', 'κα', 'κκ', 'κας'],
  hu: ['Dr', 'Prof', 'br', 'kb', 'pl', 'stb', 'ill', 'ld', 'vö', 'sz'],
}

// Stand-ins for periods that must not end a sentence, and for breaks, while the text is cut.
const KEPT_PERIOD = '\u0001'
const BREAK = '\u0000'

const abbreviationPatterns = new Map<string, RegExp>()

function abbreviationPattern(language: string): RegExp {
  const list = SENTENCE_ABBREVIATIONS[language] ?? SENTENCE_ABBREVIATIONS.en
  const key = SENTENCE_ABBREVIATIONS[language] ? language : 'en'
  let re = abbreviationPatterns.get(key)
  if (!re) {
    const words = [...list].sort((a, b) => b.length - a.length).join('|')
    re = new RegExp(`(?<![\\p{L}\\p{N}_])(${words})\\.`, 'giu')
    abbreviationPatterns.set(key, re)
  }
  return re
}

const SENTENCE_END = /([.!?]['"»)]*)\s+(?=[A-ZÀ-ÖØ-ÞŸА-ЯЁІЇЄҐ"'(])/gu

function splitWestern(text: string, language: string): string[] {
  let t = text.replace(/\.\.\./g, KEPT_PERIOD.repeat(3))
  t = t.replace(abbreviationPattern(language), `$1${KEPT_PERIOD}`)
  t = t.replace(/(?<=\d)\.(?=\d)/g, KEPT_PERIOD)
  t = t.replace(SENTENCE_END, `$1${BREAK}`)
  return t.replace(/\r\n|\n|\r/g, BREAK).split(BREAK).map((s) => s.replaceAll(KEPT_PERIOD, '.'))
}

export function splitSentences(text: string, language?: string | null): string[] {
  const code = (language ?? '').toLowerCase()
  let pieces: string[]
  if (code === 'ja' || code === 'zh') {
    pieces = text.replace(/([。！？])\s*/gu, `$1${BREAK}`).split(BREAK)
  } else if (code === 'ko') {
    pieces = text.replace(/([.!?。！？])\s+/gu, `$1${BREAK}`).split(BREAK)
  } else if (code === 'ar' || code === 'he' || code === 'fa' || code === 'ur') {
    pieces = text.replace(/([.!?؟])\s+/gu, `$1${BREAK}`).split(BREAK)
  } else {
    const base = SENTENCE_ABBREVIATIONS[code] ? code : code.split(/[-_]/, 1)[0]
    pieces = splitWestern(text, base)
  }
  return pieces.map((p) => p.trim()).filter((p) => p.length > 0)
}
