// When the binary does not embed the front end yet, the browser gets ui/dist for our origin from
// the suite instead, under the same content-security policy; the channel and /asset still go to
// the binary.
import { existsSync, readFileSync, statSync } from 'node:fs'
import path from 'node:path'

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.png': 'image/png',
  '.json': 'application/json',
}

export async function binaryServesUi(origin) {
  try {
    const body = await (await fetch(`${origin}/`)).text()
    return body.includes('id="root"')
  } catch {
    return false
  }
}

export function distResponse(dist, pathname, port) {
  let file = path.join(dist, decodeURIComponent(pathname))
  if (!file.startsWith(dist) || !existsSync(file) || !statSync(file).isFile()) file = path.join(dist, 'index.html')
  const ext = path.extname(file)
  const headers = { 'Content-Type': TYPES[ext] ?? 'application/octet-stream', 'Cache-Control': 'no-cache' }
  if (ext === '.html')
    headers['Content-Security-Policy'] =
      `default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data: blob:; media-src 'self' data: blob:; connect-src 'self' ws://localhost:${port}; object-src 'none'; frame-ancestors 'none'; base-uri 'self'`
  return { status: 200, headers, body: readFileSync(file) }
}
