import { describe, expect, it } from 'vitest'
import { explainFailure, mediaFailure, withoutAddresses, type FailureContext } from '@/lib/errors'

// Native texts as the app's commands send them, and what the learner reads instead; the native
// text always stays available as the detail, less the digests of a damaged download.
describe('explainFailure', () => {
  const cases: { name: string; context: FailureContext; text: string; says: RegExp; detail?: string }[] = [
    { name: 'corrupt EPUB', context: 'book-import', text: 'read zip: Not a zip archive', says: /isn't a readable EPUB book.*Download or export the book again/ },
    { name: 'EPUB without a root file', context: 'book-import', text: 'container.xml: no <rootfile> found', says: /isn't a readable EPUB book/ },
    { name: 'EPUB moved away', context: 'book-import', text: 'open epub: No such file or directory (os error 2)', says: /moved, renamed or deleted/ },
    { name: 'EPUB unreadable', context: 'book-import', text: 'open epub: Permission denied', says: /isn't allowed to read this file/ },
    {
      name: 'lookup offline',
      context: 'online-lookup',
      text: 'Google Translate network error: Could not resolve host: translate.googleapis.com',
      says: /None of your offline dictionaries has this word.*internet connection.*install an offline dictionary/,
    },
    { name: 'lookup refused', context: 'online-lookup', text: 'Google Translate returned HTTP 429', says: /refused the request \(HTTP 429\)/ },
    { name: 'lookup unreadable', context: 'online-lookup', text: 'Google Translate parse error: expected value at line 1', says: /couldn't read/ },
    { name: 'Japanese offline', context: 'japanese-download', text: 'Network error: Could not resolve host: github.com', says: /can't be reached\. Check your internet connection/ },
    { name: 'Japanese not found', context: 'japanese-download', text: 'Download failed: HTTP 404 Not Found', says: /answered with an error \(HTTP 404 Not Found\)\. Try again later/ },
    {
      name: 'Japanese damaged',
      context: 'japanese-download',
      text: 'integrity check failed for UniDic: expected SHA-256 ab, got cd. The downloaded file has been deleted; please retry.',
      says: /arrived damaged/,
      detail: 'integrity check failed for UniDic. The downloaded file has been deleted; please retry.',
    },
    { name: 'model offline', context: 'model-download', text: 'Network error: Could not resolve host: huggingface.co', says: /^No internet connection.*try again\.$/ },
    { name: 'model not found', context: 'model-download', text: 'Download failed: HTTP 404 Not Found', says: /answered with an error \(HTTP 404 Not Found\)/ },
    {
      name: 'local model cut short',
      context: 'model-download',
      text: 'Download incomplete: received 10 of 20 bytes (connection dropped). The partial file was deleted; please retry.',
      says: /stopped before it was complete/,
    },
    {
      name: 'local model damaged',
      context: 'model-download',
      text: `integrity check failed for q7.gguf: expected SHA-256 ${'0'.repeat(64)}, got ${'F'.repeat(64)}`,
      says: /^The download arrived damaged, so it was deleted\. Try again\.$/,
      detail: 'integrity check failed for q7.gguf',
    },
    { name: 'model disk full', context: 'model-download', text: 'No space left on device (os error 28)', says: /enough free disk space/ },
    { name: 'Japanese disk full', context: 'japanese-download', text: 'create tmp: No space left on device (os error 28)', says: /enough free disk space/ },
    { name: 'key check offline', context: 'key-check', text: 'Network error: Could not resolve host: openrouter.ai', says: /OpenRouter can't be reached.*not saved/ },
    {
      name: 'key without a keyring',
      context: 'key-check',
      text: "Couldn't access platform secure storage: Could not connect: Connection refused. No keyring is running, and Varnook keeps keys (and the sync identity) only there. Start the keyring of your desktop session, such as GNOME Keyring (install the gnome-keyring package if it is missing, then log out and in again), and try again.",
      says: /^The key couldn't be saved in your keyring\. No keyring is running.*GNOME Keyring.*try again\.$/,
    },
    {
      name: 'video site offline',
      context: 'video-site',
      text: "WARNING: [youtube] Unable to download webpage: <urlopen error [Errno -2] Name or service not known>\nERROR: [youtube] abcdefghijk: Unable to download API page: <urlopen error [Errno -2] Name or service not known> (caused by URLError(gaierror(-2, 'Name or service not known')))",
      says: /^The video site can't be reached: check your internet connection/,
    },
    { name: 'video site unresolved', context: 'video-site', text: 'ERROR: [generic] Temporary failure in name resolution', says: /can't be reached/ },
    { name: 'video private', context: 'video-site', text: 'ERROR: [youtube] abcdefghijk: Private video. Sign in if you have access', says: /^This video can't be opened: it is private/ },
    {
      name: 'yt-dlp failure no rule knows, as the download stores it',
      context: 'video-site',
      text: 'yt-dlp failed (code Some(1)): WARNING: [youtube] abcdefghijk: nsig extraction slow\nERROR: [youtube] abcdefghijk: Sign in to confirm your age. This video may be inappropriate for some users.',
      says: /^The video downloader, yt-dlp, could not get this video\. It said: “Sign in to confirm your age\. This video may be inappropriate for some users\.”$/,
    },
    {
      name: 'yt-dlp failure without an ERROR line',
      context: 'video-site',
      text: 'yt-dlp failed (code None): [download] 12.0% of 3.00MiB\nKilled',
      says: /^The video downloader, yt-dlp, could not get this video\. It said: “Killed”$/,
    },
    {
      name: 'yt-dlp failure in a preview',
      context: 'video-site',
      text: 'ERROR: [generic] Unable to download webpage: HTTP Error 500: Internal Server Error',
      says: /^The video downloader, yt-dlp, could not get this video\. It said: “Unable to download webpage: HTTP Error 500: Internal Server Error”$/,
    },
    { name: 'key with a line break', context: 'key-check', text: 'Network error: the key contains control characters', says: /Copy the key again/ },
  ]
  it.each(cases)('$name', ({ context, text, says, detail }) => {
    const shown = explainFailure(context, text)
    expect(shown.message).toMatch(says)
    expect(shown.message).not.toContain(text)
    expect(shown.detail).toBe(detail ?? text)
  })

  it.each([
    { name: 'refused key', context: 'key-check' as const, text: 'Invalid API key — check it and try again.' },
    { name: 'unknown import failure', context: 'book-import' as const, text: 'mkdir image_dir: Read-only file system' },
    { name: 'cancel', context: 'japanese-download' as const, text: 'cancelled' },
    { name: 'video site slow', context: 'video-site' as const, text: 'The video site did not answer within 90 seconds: check your internet connection, then try again.' },
  ])('keeps a text already in the user words: $name', ({ context, text }) => {
    expect(explainFailure(context, new Error(text))).toEqual({ message: text, detail: null })
  })
})

describe('mediaFailure', () => {
  const report = 'MEDIA_ELEMENT_ERROR: Format error loading http://localhost:4711/asset/9f8e7d6c5b4a39281706f5e4d3c2b1a0/%2Fhome%2Fana%2FMusic%2Fclip.mp3'

  it.each([
    { name: 'file gone', found: false, says: /was moved or deleted\. It was at \/home\/ana\/Music\/clip\.mp3\. .*search your files for “clip\.mp3”/ },
    { name: 'file there', found: true, says: /can't be played: it may be damaged.*\/home\/ana\/Music\/clip\.mp3/ },
    { name: 'unknown', found: null, says: /can't be played/ },
  ])('$name: names the path and never the address', ({ found, says }) => {
    const shown = mediaFailure({ path: '/home/ana/Music/clip.mp3', kind: 'audio', found, code: 'MEDIA_ERR_SRC_NOT_SUPPORTED (code 4)', report })
    expect(shown.message).toMatch(says)
    expect(`${shown.message} ${shown.detail}`).not.toMatch(/asset|9f8e7d6c5b4a39281706f5e4d3c2b1a0/)
    expect(shown.detail).toBe('MEDIA_ERR_SRC_NOT_SUPPORTED (code 4): MEDIA_ELEMENT_ERROR: Format error loading [local file address]')
  })

  // The browser decoded the file and then lost its sound output: the file is not to blame.
  it.each([
    { report: 'OnMediaSinkAudioError', found: true, says: /sound output failed.*\/home\/ana\/Music\/clip\.mp3/ },
    { report: 'OnMediaSinkAudioError', found: null, says: /sound output failed/ },
    { report: 'OnMediaSinkAudioError', found: false, says: /was moved or deleted/ },
    { report: 'PIPELINE_ERROR_DECODE: audio decode failed', found: true, says: /can't be played: it may be damaged/ },
  ])('report "$report", file found $found: $says', ({ report, found, says }) => {
    const shown = mediaFailure({ path: '/home/ana/Music/clip.mp3', kind: 'audio', found, code: 'MEDIA_ERR_DECODE (code 3)', report })
    expect(shown.message).toMatch(says)
    expect(shown.detail).toBe(`MEDIA_ERR_DECODE (code 3): ${report}`)
  })

  it('cuts every address out of a text, with or without its origin', () => {
    expect(withoutAddresses('a /asset/tok/x b http://localhost:1/asset/tok/y c')).toBe('a [local file address] b [local file address] c')
  })
})
