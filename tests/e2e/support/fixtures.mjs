// Small files made on the spot: a WAV tone, a minimal EPUB, and a fake yt-dlp that answers
// metadata for any address.
import { execFileSync } from 'node:child_process'
import { chmodSync, writeFileSync } from 'node:fs'
import { deflateRawSync } from 'node:zlib'

export function writeWav(file, seconds = 1.5, rate = 8000) {
  const samples = Math.round(seconds * rate)
  const data = Buffer.alloc(samples * 2)
  for (let i = 0; i < samples; i++) data.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), i * 2)
  const header = Buffer.alloc(44)
  header.write('RIFF', 0)
  header.writeUInt32LE(36 + data.length, 4)
  header.write('WAVE', 8)
  header.write('fmt ', 12)
  header.writeUInt32LE(16, 16)
  header.writeUInt16LE(1, 20) // PCM
  header.writeUInt16LE(1, 22) // mono
  header.writeUInt32LE(rate, 24)
  header.writeUInt32LE(rate * 2, 28)
  header.writeUInt16LE(2, 32)
  header.writeUInt16LE(16, 34)
  header.write('data', 36)
  header.writeUInt32LE(data.length, 40)
  writeFileSync(file, Buffer.concat([header, data]))
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})
function crc32(buf) {
  let c = 0xffffffff
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

// A zip with the first entry stored (the EPUB "mimetype" rule) and the rest deflated.
export function zip(entries) {
  const locals = []
  const centrals = []
  let offset = 0
  entries.forEach(([name, text], i) => {
    const raw = Buffer.from(text)
    const stored = i === 0
    const body = stored ? raw : deflateRawSync(raw)
    const nameBuf = Buffer.from(name)
    const crc = crc32(raw)
    const local = Buffer.alloc(30)
    local.writeUInt32LE(0x04034b50, 0)
    local.writeUInt16LE(20, 4)
    local.writeUInt16LE(stored ? 0 : 8, 8)
    local.writeUInt32LE(crc, 14)
    local.writeUInt32LE(body.length, 18)
    local.writeUInt32LE(raw.length, 22)
    local.writeUInt16LE(nameBuf.length, 26)
    const central = Buffer.alloc(46)
    central.writeUInt32LE(0x02014b50, 0)
    central.writeUInt16LE(20, 4)
    central.writeUInt16LE(20, 6)
    central.writeUInt16LE(stored ? 0 : 8, 10)
    central.writeUInt32LE(crc, 16)
    central.writeUInt32LE(body.length, 20)
    central.writeUInt32LE(raw.length, 24)
    central.writeUInt16LE(nameBuf.length, 28)
    central.writeUInt32LE(offset, 42)
    locals.push(local, nameBuf, body)
    centrals.push(central, nameBuf)
    offset += local.length + nameBuf.length + body.length
  })
  const centralBuf = Buffer.concat(centrals)
  const end = Buffer.alloc(22)
  end.writeUInt32LE(0x06054b50, 0)
  end.writeUInt16LE(entries.length, 8)
  end.writeUInt16LE(entries.length, 10)
  end.writeUInt32LE(centralBuf.length, 12)
  end.writeUInt32LE(offset, 16)
  return Buffer.concat([...locals, centralBuf, end])
}

// An EPUB 3 of the given chapters (name, XHTML text) and images (path under OEBPS, PNG bytes).
export function epubFile({ id, title, language, creator = null, chapters, images = [] }) {
  const items = chapters.map(([name], i) => `<item id="c${i + 1}" href="${name}" media-type="application/xhtml+xml"/>`)
  images.forEach(([name], i) => items.push(`<item id="img${i + 1}" href="${name}" media-type="image/png"/>`))
  const spine = chapters.map((_, i) => `<itemref idref="c${i + 1}"/>`).join('')
  const author = creator ? `<dc:creator>${creator}</dc:creator>` : ''
  return zip([
    ['mimetype', 'application/epub+zip'],
    ['META-INF/container.xml', '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>'],
    [
      'OEBPS/content.opf',
      `<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">${id}</dc:identifier><dc:title>${title}</dc:title>${author}<dc:language>${language}</dc:language></metadata><manifest>${items.join('')}</manifest><spine>${spine}</spine></package>`,
    ],
    ...chapters.map(([name, text]) => [`OEBPS/${name}`, text]),
    ...images.map(([name, bytes]) => [`OEBPS/${name}`, bytes]),
  ])
}

export function writeEpub(file, title) {
  const chapter = (n) =>
    `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>Chapter ${n}</title></head><body><h1>Chapter ${n}</h1><p>The cat sat on the mat in chapter ${n}.</p></body></html>`
  writeFileSync(file, epubFile({ id: 'e2e-book', title, language: 'en', chapters: [['c1.xhtml', chapter(1)], ['c2.xhtml', chapter(2)]] }))
}

export function writeFakeYtdlp(binDir, metadata) {
  const file = `${binDir}/yt-dlp`
  writeFileSync(
    file,
    `#!/bin/sh
for a in "$@"; do
  if [ "$a" = "--version" ]; then echo "2025.01.01"; exit 0; fi
done
cat <<'JSON'
${JSON.stringify(metadata)}
JSON
`,
  )
  chmodSync(file, 0o755)
}

// Speech for a lesson: each sentence spoken by espeak-ng, joined with a gap of silence, then
// encoded with ffmpeg to every asked format. Returns the files and the segments with their real
// times (words spread evenly over their sentence), as the transcription would store them.
export function writeSpeechLesson(dir, stem, sentences, { gap = 0.8, formats = ['webm', 'mp3'] } = {}) {
  const rate = 22050
  const pcm = []
  const segments = []
  let at = 0.3
  pcm.push(Buffer.alloc(Math.round(at * rate) * 2))
  sentences.forEach((text, idx) => {
    const wav = execFileSync('espeak-ng', ['-v', 'en', '-s', '150', '--stdout', text])
    const data = wav.subarray(44)
    const seconds = data.length / 2 / rate
    const tokens = text.split(/(?=\s)/)
    const each = seconds / tokens.length
    segments.push({
      idx,
      start: at,
      end: at + seconds,
      speechStart: at,
      original: text,
      translation: null,
      words: tokens.map((word, i) => ({ word, start: at + i * each, end: at + (i + 1) * each })),
    })
    pcm.push(data, Buffer.alloc(Math.round(gap * rate) * 2))
    at += seconds + gap
  })
  const body = Buffer.concat(pcm)
  const header = Buffer.alloc(44)
  header.write('RIFF', 0)
  header.writeUInt32LE(36 + body.length, 4)
  header.write('WAVE', 8)
  header.write('fmt ', 12)
  header.writeUInt32LE(16, 16)
  header.writeUInt16LE(1, 20)
  header.writeUInt16LE(1, 22)
  header.writeUInt32LE(rate, 24)
  header.writeUInt32LE(rate * 2, 28)
  header.writeUInt16LE(2, 32)
  header.writeUInt16LE(16, 34)
  header.write('data', 36)
  header.writeUInt32LE(body.length, 40)
  const wavFile = `${dir}/${stem}.wav`
  writeFileSync(wavFile, Buffer.concat([header, body]))
  const files = { wav: wavFile }
  const codec = { webm: ['-c:a', 'libopus', '-b:a', '32k'], mp3: ['-c:a', 'libmp3lame', '-b:a', '64k'] }
  for (const f of formats) {
    files[f] = `${dir}/${stem}.${f}`
    execFileSync('ffmpeg', ['-y', '-loglevel', 'error', '-i', wavFile, ...codec[f], files[f]])
  }
  return { files, segments, duration: at }
}

// A StarDict dictionary (.ifo, .idx, .dict with plain-text definitions) named `stem` in `dir`;
// `bookName` carries the language pair ("English - German"). Answers the .ifo path.
export function writeStarDict(dir, stem, bookName, entries) {
  const files = starDictFiles(stem, bookName, entries)
  for (const [name, data] of files) writeFileSync(`${dir}/${name}`, data)
  return `${dir}/${stem}.ifo`
}

// The same files in one zip archive, as the catalogue serves them.
export function starDictZip(stem, bookName, entries) {
  return zip(starDictFiles(stem, bookName, entries))
}

function starDictFiles(stem, bookName, entries) {
  const sorted = [...entries].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
  const idx = []
  const dict = []
  let offset = 0
  for (const [word, definition] of sorted) {
    const body = Buffer.from(definition)
    const pointer = Buffer.alloc(8)
    pointer.writeUInt32BE(offset, 0)
    pointer.writeUInt32BE(body.length, 4)
    idx.push(Buffer.from(word), Buffer.from([0]), pointer)
    dict.push(body)
    offset += body.length
  }
  const idxBuf = Buffer.concat(idx)
  const ifo = `StarDict's dict ifo file\nversion=2.4.2\nwordcount=${sorted.length}\nidxfilesize=${idxBuf.length}\nbookname=${bookName}\nsametypesequence=m\n`
  return [
    [`${stem}.ifo`, ifo],
    [`${stem}.idx`, idxBuf],
    [`${stem}.dict`, Buffer.concat(dict)],
  ]
}
