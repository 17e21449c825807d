export interface Language {
  code: string
  flag: string
  label: string
  target_only: boolean
}

const lang = (code: string, flag: string, label: string, target_only = false): Language => ({ code, flag, label, target_only })

export const LANGUAGES: readonly Language[] = [
  lang('en', '🇬🇧', 'English'),
  lang('pt', '🇧🇷', 'Portuguese'),
  lang('pt-BR', '🇧🇷', 'Brazilian Portuguese'),
  lang('pt-PT', '🇵🇹', 'Portuguese'),
  lang('fr', '🇫🇷', 'French'),
  lang('it', '🇮🇹', 'Italian'),
  lang('es', '🇪🇸', 'Spanish'),
  lang('de', '🇩🇪', 'German'),
  lang('nl', '🇳🇱', 'Dutch'),
  lang('tr', '🇹🇷', 'Turkish'),
  lang('sv', '🇸🇪', 'Swedish'),
  lang('da', '🇩🇰', 'Danish'),
  lang('no', '🇳🇴', 'Norwegian'),
  lang('fi', '🇫🇮', 'Finnish'),
  lang('ru', '🇷🇺', 'Russian'),
  lang('uk', '🇺🇦', 'Ukrainian'),
  lang('pl', '🇵🇱', 'Polish'),
  lang('cs', '🇨🇿', 'Czech'),
  lang('ro', '🇷🇴', 'Romanian'),
  lang('el', '🇬🇷', 'Greek'),
  lang('hu', '🇭🇺', 'Hungarian'),
  lang('vi', '🇻🇳', 'Vietnamese'),
  lang('id', '🇮🇩', 'Indonesian'),
  lang('ja', '🇯🇵', 'Japanese'),
  lang('ar', '🇸🇦', 'Arabic', true),
]

// "pt" is only a transcription code; the selectors offer its two regional forms instead.
export const SOURCE_LANGUAGES = LANGUAGES.filter((l) => l.code !== 'pt' && !l.target_only)
export const TARGET_LANGUAGES = LANGUAGES.filter((l) => l.code !== 'pt')
export const TRANSCRIBABLE_CODES: readonly string[] = LANGUAGES.filter((l) => !l.code.includes('-') && !l.target_only).map((l) => l.code)

export const AUTO_DETECT = 'auto'

// The language to ask speech recognition for: "auto", a transcribable base code, or null when
// the choice cannot be transcribed.
export function normalizeSourceLang(code: string | null | undefined): string | null {
  if (!code) return null
  if (code === AUTO_DETECT) return AUTO_DETECT
  const base = code.toLowerCase().split(/[-_]/, 1)[0]
  return TRANSCRIBABLE_CODES.includes(base) ? base : null
}

export function baseLangCode(code: string): string {
  return code === 'pt-BR' || code === 'pt-PT' ? 'pt' : code
}

// The label of a code for cards and lines; an unlisted code shows as itself.
export function languageLabel(code: string | null | undefined): string {
  if (!code) return ''
  return LANGUAGES.find((l) => l.code === code)?.label ?? code
}
