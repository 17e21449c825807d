// The one progress line of the Japanese support install, made of the progress of its data sets
// (UniDic and JMdict, each null until its install starts). A set goes through "downloading" (a
// local archive skips it), "verifying" (the digest of a local archive), "extracting" and "done";
// the line tells the earliest phase any set is still in, so it never claims a download while the
// only work left is checking or unpacking files on this computer.

export interface JapaneseDownloadProgress {
  phase: 'downloading' | 'verifying' | 'extracting' | 'done' | string
  percent: number
  downloaded_mb: number
  total_mb: number
}

const mb = (v: number) => String(Math.round(v * 10) / 10)

export function combinedInstallProgress(sets: (JapaneseDownloadProgress | null)[]): { line: string; percent: number } {
  const started = sets.filter((p): p is JapaneseDownloadProgress => p !== null)
  const inPhase = (phase: string) => started.filter((p) => p.phase === phase)
  const downloading = inPhase('downloading')
  if (downloading.length > 0 || started.length === 0) {
    // The sums of every set's figures: a set past its download still counts its bytes.
    const downloaded = started.reduce((sum, p) => sum + p.downloaded_mb, 0)
    const total = started.reduce((sum, p) => sum + p.total_mb, 0)
    const title = 'Downloading Japanese support'
    if (total <= 0) return { line: title, percent: 0 }
    return { line: `${title} ${mb(downloaded)} / ${mb(total)} MB`, percent: Math.round((downloaded / total) * 100) }
  }
  const verifying = inPhase('verifying')
  const [title, working] = verifying.length > 0 ? ['Checking Japanese support files…', verifying] : ['Extracting…', inPhase('extracting')]
  // The set with the most left to do sets the figure, so it never runs ahead of the work.
  const percent = working.length > 0 ? Math.min(100, Math.round(Math.min(...working.map((p) => p.percent)))) : 100
  return { line: `${title} ${percent}%`, percent }
}

// Where "Install Japanese support" takes UniDic from, as the app answers `get_unidic_offer`.
export interface UnidicOffer {
  local: boolean
  archive_bytes: number
}

// What the install will really do, for the banner's hint: install the UniDic archive on this
// computer (its size as it is) or download it (the pinned archive's size), and download JMdict
// where this build can. The rest of the hint says what the data is for. Sizes in MB of 10^6
// bytes, as a file manager shows them.
export function japaneseInstallHint(offer: UnidicOffer | null, jmdict: boolean): string {
  const sizeMb = offer ? Math.round(offer.archive_bytes / 1e6) : 0
  const jmdictPart = jmdict ? ', and the JMdict dictionary is downloaded once' : ''
  const unidic = !offer
    ? 'One-time download of UniDic'
    : offer.local
      ? `Installs the UniDic archive already on this computer (${sizeMb} MB; nothing to download)`
      : `One-time download of the UniDic archive (about ${sizeMb} MB)`
  return `${unidic}${jmdictPart}, for word boundaries, furigana, and dictionary lookup. Dictionary definitions are in English only. Skip if you don't plan to study Japanese.`
}
