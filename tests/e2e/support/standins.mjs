// Stand-ins for the hosted services the settings and the first-run set-up reach, on one loopback
// server: the model host (/hf), the hosted model service (/or) and the release server (/rel) with
// an update manifest signed by a key made here, which is not the app's, and a dictionary
// catalogue. What the model host answers is chosen per test through `modelMode`.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import http from 'node:http'
import os from 'node:os'
import path from 'node:path'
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

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

export async function startStandins() {
  const state = { modelMode: 'ok', requests: [] }
  const updateBody = Buffer.from('not really an update')
  const signature = signWithFreshKey(updateBody, `varnook-${UPDATE_VERSION}.tar.gz`)
  const dictionary = starDictZip('wikdict-en-de', 'English - German', [
    ['cat', 'Katze'],
    ['dog', 'Hund'],
    ['house', 'Haus'],
  ])
  let base = ''

  // A model body of `size` bytes, in chunks; "slow" spreads it over seconds so that progress and
  // cancel can be seen, "truncated" announces more than it sends and drops the connection.
  async function sendModel(res, size, chunkSize, pause) {
    const mode = state.modelMode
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
          { ...entry, bookName: 'EN → DE (WikDict)', format: 'stardict-zip', url: `${base}/rel/wikdict-en-de.zip`, source_attribution: 'WikDict', quality: 50, entryCount: 3 },
          { ...entry, bookName: 'EN → DE (E2E Archive)', format: 'mdx', url: `${base}/rel/e2e-archive.mdx`, source_attribution: 'E2E Archive', quality: 10 },
        ]),
      )
    }
    if (p === '/rel/wikdict-en-de.zip') {
      res.writeHead(200, { 'content-type': 'application/zip', 'content-length': String(dictionary.length) })
      return res.end(dictionary)
    }
    res.writeHead(404)
    res.end()
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  base = `http://127.0.0.1:${server.address().port}`
  return {
    state,
    env: { TAVESH_HF_BASE_URL: `${base}/hf`, TAVESH_OPENROUTER_BASE_URL: `${base}/or`, TAVESH_RELEASE_BASE_URL: `${base}/rel` },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections()
        server.close(resolve)
      }),
  }
}
