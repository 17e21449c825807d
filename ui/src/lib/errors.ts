// The text of a failure as the user sees it: a rejected command gives its native message as is.
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message
  if (typeof e === 'string') return e
  if (e === undefined || e === null) return ''
  return String(e)
}

// A user's cancel: never shown as an error.
export function isCancelled(e: unknown): boolean {
  return errorText(e) === 'cancelled'
}

// A failure said in the user's words with what to do next. `detail` keeps the native text, shown
// only on request; it is null when the message is that text itself.
export interface ExplainedFailure {
  message: string
  detail: string | null
}

// What was being done when the failure came: the same native text means different things (and
// calls for different next steps) in each.
export type FailureContext = 'book-import' | 'online-lookup' | 'japanese-download' | 'model-download' | 'key-check' | 'video-site'

interface Rule {
  test: RegExp
  message: (match: RegExpMatchArray) => string
}

// Texts of the HTTP client when no answer arrived: no connection, no name service, a refused or
// timed-out connection, a TLS failure.
const OFFLINE = /network error|could not resolve|couldn't resolve|couldn't connect|failed to connect|connection refused|timed out|timeout|ssl|tls|unreachable/i
const HTTP_STATUS = /HTTP (\d{3}(?: [^:]*)?)/
const NO_SPACE = /no space left|disk quota/i
const DAMAGED_DOWNLOAD = /integrity check failed/i
// A body that stopped before its end: the client's own text, or the local model's length check.
const CUT_SHORT = /download incomplete|transfer closed|partial file|recv failure|connection reset|connection dropped/i
// yt-dlp's words when the site's name or address cannot be reached (Python's resolver and socket
// errors), beside the HTTP client's.
const SITE_OFFLINE = /urlopen error|name or service not known|temporary failure in name resolution|failed to resolve|network is unreachable|no route to host/i
const VIDEO_UNAVAILABLE = /video unavailable|private video|this video (?:is|has been) (?:not available|removed)|not made this video available in your country/i
// The two digests of a failed integrity check: they help no one reading the page, and the app's
// log keeps them ("[verify] … expected …, got …").
const DIGESTS = /: expected SHA-256 \S*, got \S*?(?=\.( |$)|$)/

// How the download step stores a failed yt-dlp run: "yt-dlp failed (code Some(1)): <its last lines>".
const YTDLP_PREFIX = /^yt-dlp failed \(code [^\n]*?\): /
// That stored form, or yt-dlp's own report of a failure.
const YTDLP_FAILED = new RegExp(`${YTDLP_PREFIX.source}|^ERROR: `, 'm')
// The failing step's name and the video's id in front of yt-dlp's message ("[youtube] abc:").
const YTDLP_ERROR_LINE = /^ERROR:\s*(?:\[[^\]\n]*\]\s*(?:[\w-]+:\s+)?)?(.*)$/

// What yt-dlp said last about its failure: its last ERROR line, or else its last line.
function ytdlpReport(text: string): string {
  const lines = text
    .replace(YTDLP_PREFIX, '')
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '')
  const errors = lines.filter((line) => line.startsWith('ERROR:'))
  const last = errors.length ? errors[errors.length - 1] : lines[lines.length - 1] ?? ''
  return (last.match(YTDLP_ERROR_LINE)?.[1] ?? last).trim()
}

// yt-dlp's resolver and socket texts and the HTTP client's say the same to the learner.
const siteUnreachable = (): string => "The video site can't be reached: check your internet connection, then try again."

const RULES: Record<FailureContext, Rule[]> = {
  'book-import': [
    {
      test: /no such file|not found: .*\.epub/i,
      message: () => 'The book file could not be found: it may have been moved, renamed or deleted. Choose it again from its new place.',
    },
    {
      test: /permission denied/i,
      message: () => "Varnook isn't allowed to read this file. Check the file's permissions, or copy it into your home folder and import the copy.",
    },
    {
      test: /^read zip:|^open epub:|container\.xml|rootfile|xml|opf|unexpected end|mismatched/i,
      message: () =>
        "This file isn't a readable EPUB book: it may be damaged, only partly downloaded, or another kind of file renamed to .epub. Download or export the book again, then import the new copy.",
    },
  ],
  'online-lookup': [
    {
      test: /network error/i,
      message: () =>
        'None of your offline dictionaries has this word, and the online lookup needs an internet connection. Check your connection, or install an offline dictionary for this language pair.',
    },
    {
      test: HTTP_STATUS,
      message: (m) =>
        `None of your offline dictionaries has this word, and the online lookup service refused the request (HTTP ${m[1].trim()}). Try again in a while, or install an offline dictionary for this language pair.`,
    },
    {
      test: /parse error/i,
      message: () =>
        "None of your offline dictionaries has this word, and the online lookup service sent an answer Varnook couldn't read. Try again later, or install an offline dictionary for this language pair.",
    },
  ],
  'japanese-download': [
    { test: DAMAGED_DOWNLOAD, message: () => 'The download arrived damaged and was deleted. Try again; if it keeps failing, try again later.' },
    { test: NO_SPACE, message: () => "There isn't enough free disk space for Japanese support. Free some space, then try again." },
    { test: HTTP_STATUS, message: (m) => `The download server answered with an error (HTTP ${m[1].trim()}). Try again later.` },
    {
      test: OFFLINE,
      message: () => "Japanese support couldn't be downloaded: the download server can't be reached. Check your internet connection, then try again.",
    },
    {
      test: /^(open zip|read zip|gunzip|open gz):/,
      message: () => 'The downloaded archive could not be unpacked; it was probably cut short. Try again.',
    },
  ],
  'model-download': [
    { test: DAMAGED_DOWNLOAD, message: () => 'The download arrived damaged, so it was deleted. Try again.' },
    { test: NO_SPACE, message: () => "There isn't enough free disk space for this model. Free some space, then try again." },
    { test: CUT_SHORT, message: () => 'The download stopped before it was complete (the connection dropped). Check your internet connection and try again.' },
    { test: HTTP_STATUS, message: (m) => `The download server answered with an error (HTTP ${m[1].trim()}). Try again later.` },
    { test: OFFLINE, message: () => 'No internet connection: the model could not be downloaded. Check your connection, then try again.' },
  ],
  'video-site': [
    { test: SITE_OFFLINE, message: siteUnreachable },
    { test: OFFLINE, message: siteUnreachable },
    {
      test: VIDEO_UNAVAILABLE,
      message: () => "This video can't be opened: it is private, removed, or not offered in your country. Check the address in your browser.",
    },
    { test: /^yt-dlp: program not found/, message: () => 'The video downloader, yt-dlp, is not installed. Install it (on Debian: the yt-dlp package), then try again.' },
    {
      test: YTDLP_FAILED,
      message: (m) => {
        const report = ytdlpReport(m.input ?? '')
        return report ? `The video downloader, yt-dlp, could not get this video. It said: “${report}”` : 'The video downloader, yt-dlp, could not get this video.'
      },
    },
  ],
  'key-check': [
    {
      // The credential store's text ends with what to start or unlock: that is what to read first.
      test: /^Couldn't access platform secure storage: .*?(No keyring is running.*|Your keyring is locked.*)$/s,
      message: (m) => `The key couldn't be saved in your keyring. ${m[1]}`,
    },
    {
      test: /control characters/i,
      message: () => 'The key holds a character no key has (a line break or a tab copied with it?). Copy the key again and paste it.',
    },
    {
      test: OFFLINE,
      message: () => "The key couldn't be checked: OpenRouter can't be reached. Check your internet connection and try again; the key was not saved.",
    },
  ],
}

// The failure in the user's words for what was being done; a text no rule knows is shown as is.
export function explainFailure(context: FailureContext, e: unknown): ExplainedFailure {
  const text = errorText(e).trim()
  for (const rule of RULES[context]) {
    const match = text.match(rule.test)
    if (match) return { message: rule.message(match), detail: text.replace(DIGESTS, '') }
  }
  return { message: text, detail: null }
}

// A lesson's media file that the player could not play. `found` tells whether the file is still
// where the lesson says (null: unknown). The player's own report goes into the detail with any
// local address removed: such an address carries this run's secret token.
export function mediaFailure(o: { path: string; kind: 'audio' | 'video'; found: boolean | null; code: string; report: string }): ExplainedFailure {
  const name = o.path.split(/[\\/]/).pop() || o.path
  const detail = [o.code, withoutAddresses(o.report)].filter((part) => part.trim() !== '').join(': ')
  if (o.found === false)
    return {
      message: `The ${o.kind} file of this lesson was moved or deleted. It was at ${o.path}. Put it back there, or search your files for “${name}” and move it back.`,
      detail,
    }
  // Firefox reports a sound output that failed (no sound device, no sound service running) as a
  // decode error; its report names the output. The file is not at fault there.
  if (/MediaSinkAudioError/.test(o.report))
    return {
      message: `The sound of this lesson could not be played: this computer's sound output failed. Check that a sound device is connected and the sound service is running, then open the lesson again. The ${o.kind} file is at ${o.path}.`,
      detail,
    }
  return {
    message: `This ${o.kind} file can't be played: it may be damaged, or in a format this computer can't play. The file is at ${o.path}.`,
    detail,
  }
}

// Every local address ("/asset/<token>/…", with or without its origin) in a text, cut out.
export function withoutAddresses(text: string): string {
  return text.replace(/\S*\/asset\/\S*/g, '[local file address]')
}
