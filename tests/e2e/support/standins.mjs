// Stand-ins for the hosted services the settings and the first-run set-up reach, on one loopback
// server: the model host (/hf), the hosted model service (/or) and the release server (/rel) with
// an update manifest signed by a key made here, which is not the app's, and a dictionary
// catalogue; GitHub's API (/gh-api) and release downloads (/gh-dl) for yt-dlp, whose asset is a
// script that prints its release tag for --version. What the model host answers is chosen per
// test through `modelMode`, the latest yt-dlp tag through `ytdlpLatest` and whether its
// SHA2-256SUMS lists the asset's true digest through `ytdlpSums` ('right' or 'wrong'). A promise
// in `dictionaryGate` holds the catalogue dictionary's download halfway until it settles.
import { execFileSync, spawn } from 'node:child_process'
import { createHash } from 'node:crypto'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import http from 'node:http'
import os from 'node:os'
import path from 'node:path'
import readline from 'node:readline'
import { starDictZip } from './fixtures.mjs'

export const GOOD_KEY = 'sk-or-v1-e2e-accepted-key'
export const UPDATE_VERSION = '9.9.9'
const MIB = 1 << 20

// Signs `bytes` with a fresh minisign key; answers the manifest's signature (Base64 of .minisig).
function signWithFreshKey(bytes, name) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'varnook-sign-'))
  try {
    execFileSync('minisign', ['-G', '-W', '-p', 'key.pub', '-s', 'key.sec'], { cwd: dir, stdio: 'ignore' })
    writeFileSync(path.join(dir, name), bytes)
    execFileSync('minisign', ['-S', '-s', 'key.sec', '-m', name], { cwd: dir, stdio: 'ignore' })
    return readFileSync(path.join(dir, `${name}.minisig`)).toString('base64')
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
}

// A yt-dlp stand-in program: prints `version` for --version, a video record otherwise.
export const ytdlpScript = (version) => `#!/bin/sh\nif [ "$1" = --version ]; then echo ${version}; exit 0; fi\necho '{"title":"${version}"}'\n`

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

export async function startStandins() {
  const state = { modelMode: 'ok', ytdlpLatest: '2025.10.22', ytdlpSums: 'right', dictionaryGate: null, requests: [] }
  const updateBody = Buffer.from('not really an update')
  const signature = signWithFreshKey(updateBody, `varnook-${UPDATE_VERSION}.tar.gz`)
  const dictionary = starDictZip('wikdict-en-de', 'English - German', [
    ['cat', 'Katze'],
    ['dog', 'Hund'],
    ['house', 'Haus'],
  ])
  let base = ''

  // A model body of `size` bytes, in chunks; "slow" spreads it over seconds so that progress and
  // cancel can be seen, "truncated" announces more than it sends and drops the connection,
  // "unreachable" drops it before any answer (as a host that cannot be reached leaves the client).
  async function sendModel(res, size, chunkSize, pause) {
    const mode = state.modelMode
    if (mode === 'unreachable') return res.socket.destroy()
    const announced = mode === 'truncated' ? size * 2 : size
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(announced) })
    const chunk = Buffer.alloc(chunkSize, 7)
    let sent = 0
    while (sent < size) {
      if (res.destroyed) return
      const part = chunk.subarray(0, Math.min(chunk.length, size - sent))
      res.write(part)
      sent += part.length
      if (mode === 'slow') await sleep(pause)
    }
    if (mode === 'truncated') res.destroy()
    else res.end()
  }

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1')
    const p = url.pathname
    state.requests.push(p)
    if (p.startsWith('/hf/whisper.cpp/resolve/main/')) return sendModel(res, 3 * MIB, 64 * 1024, 400)
    if (p.startsWith('/hf/') && p.includes('/resolve/main/')) return sendModel(res, 9 * MIB, 256 * 1024, 250)
    if (p === '/or/key') {
      const ok = req.headers.authorization === `Bearer ${GOOD_KEY}`
      res.writeHead(ok ? 200 : 401, { 'content-type': 'application/json' })
      return res.end(JSON.stringify(ok ? { data: { label: 'e2e' } } : { error: { code: 401, message: 'No auth credentials found' } }))
    }
    if (p === '/or/models') {
      res.writeHead(200, { 'content-type': 'application/json' })
      return res.end(JSON.stringify({ data: [{ id: 'openai/gpt-4o-mini', pricing: { prompt: '0.00000015', completion: '0.0000006' } }] }))
    }
    if (p === '/gh-api/repos/yt-dlp/yt-dlp/releases/latest') {
      res.writeHead(200, { 'content-type': 'application/json' })
      return res.end(JSON.stringify({ tag_name: state.ytdlpLatest, name: `yt-dlp ${state.ytdlpLatest}` }))
    }
    const release = /^\/gh-dl\/yt-dlp\/yt-dlp\/releases\/download\/([^/]+)\/([^/]+)$/.exec(p)
    if (release) {
      const [, tag, file] = release
      const asset = ytdlpScript(tag)
      if (file === 'yt-dlp_linux') {
        res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(Buffer.byteLength(asset)) })
        return res.end(asset)
      }
      if (file === 'SHA2-256SUMS') {
        const digest = state.ytdlpSums === 'right' ? createHash('sha256').update(asset).digest('hex') : '0'.repeat(64)
        res.writeHead(200, { 'content-type': 'text/plain' })
        return res.end(`${digest}  yt-dlp.exe\n${digest}  yt-dlp_linux\n`)
      }
    }
    if (p === '/rel/latest.json') {
      res.writeHead(200, { 'content-type': 'application/json' })
      return res.end(JSON.stringify({ version: UPDATE_VERSION, notes: 'E2E release notes', url: `${base}/rel/varnook-${UPDATE_VERSION}.tar.gz`, signature }))
    }
    if (p === `/rel/varnook-${UPDATE_VERSION}.tar.gz`) {
      res.writeHead(200, { 'content-type': 'application/gzip', 'content-length': String(updateBody.length) })
      return res.end(updateBody)
    }
    if (p === '/rel/data/dict-catalog/v1.json') {
      res.writeHead(200, { 'content-type': 'application/json' })
      const entry = { source: 'en', target: 'de', license: 'CC-BY-SA 3.0', sizeBytes: dictionary.length }
      return res.end(
        JSON.stringify([
          // The size the catalogue shows is the real archive's; the stand-in's is far smaller.
          { ...entry, sizeBytes: 1_572_864, bookName: 'EN → DE (WikDict)', format: 'stardict-zip', url: `${base}/rel/wikdict-en-de.zip`, source_attribution: 'WikDict', quality: 50, entryCount: 3 },
          { ...entry, bookName: 'EN → DE (E2E Archive)', format: 'mdx', url: `${base}/rel/e2e-archive.mdx`, source_attribution: 'E2E Archive', quality: 10 },
        ]),
      )
    }
    if (p === '/rel/wikdict-en-de.zip') {
      res.writeHead(200, { 'content-type': 'application/zip', 'content-length': String(dictionary.length) })
      const half = dictionary.length >> 1
      res.write(dictionary.subarray(0, half))
      await state.dictionaryGate
      return res.end(dictionary.subarray(half))
    }
    res.writeHead(404)
    res.end()
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  base = `http://127.0.0.1:${server.address().port}`
  return {
    state,
    env: { TAVESH_HF_BASE_URL: `${base}/hf`, TAVESH_OPENROUTER_BASE_URL: `${base}/or`, TAVESH_RELEASE_BASE_URL: `${base}/rel` },
    // Apart from `env`: a profile that reaches GitHub's stand-in also gets its automatic yt-dlp
    // update 20 s after the start.
    githubEnv: { TAVESH_GITHUB_API_URL: `${base}/gh-api`, TAVESH_GITHUB_DOWNLOAD_URL: `${base}/gh-dl` },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections()
        server.close(resolve)
      }),
  }
}

// The AnkiConnect stand-in program (built beside the binary) on `port`: it keeps a collection in
// memory and answers AnkiConnect's actions. `call` sends an action the way the add-on takes it
// (to set up a collection), `state` reads the collection back.
export async function startFakeAnkiConnect(buildDir, port) {
  const program = path.join(path.resolve(buildDir), 'standins', 'bin', 'fake_ankiconnect')
  const child = spawn(program, ['--port', String(port)], { stdio: ['ignore', 'pipe', 'pipe'] })
  const stderr = []
  child.stderr.on('data', (d) => stderr.push(String(d)))
  const base = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`fake_ankiconnect printed no address: ${stderr.join('')}`)), 10000)
    child.once('error', reject)
    child.once('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`fake_ankiconnect exited (${code}): ${stderr.join('')}`))
    })
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /^listening on (\S+)$/.exec(line)
      if (!m) return
      clearTimeout(timer)
      resolve(m[1])
    })
  })
  return {
    base,
    async call(action, params = {}) {
      const res = await fetch(base, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ action, params, version: 6 }) })
      const reply = await res.json()
      if (reply.error) throw new Error(`AnkiConnect stand-in, ${action}: ${reply.error}`)
      return reply.result
    },
    state: async () => (await fetch(`${base}/__state`)).json(),
    // For an exit handler: nothing may wait there.
    kill: () => child.kill('SIGKILL'),
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return
      const exited = new Promise((r) => child.once('exit', r))
      child.kill('SIGTERM')
      await exited
    },
  }
}
