// Run by bench/json_objects.sh: node json_objects.mjs <port> <token> <runs>
import { createRequire } from 'node:module'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
const require = createRequire(path.join(here, '../../ui/package.json'))
const WebSocket = require('ws')
const [port, token, runsText] = process.argv.slice(2)
const runs = Number(runsText)

const socket = new WebSocket(`ws://localhost:${port}/__ipc`, { origin: `http://localhost:${port}` })
await new Promise((resolve, reject) => {
  socket.once('open', resolve)
  socket.once('error', reject)
})
socket.send(JSON.stringify({ t: 'hello', token }))
let nextId = 1
const waiting = new Map()
socket.on('message', (data) => {
  const frame = JSON.parse(String(data))
  waiting.get(frame.id)?.(frame)
  waiting.delete(frame.id)
})
// The frame is sent as text the page would send; the answer is host_os's.
function call(text, id) {
  return new Promise((resolve) => {
    const started = process.hrtime.bigint()
    waiting.set(id, (frame) => resolve({ ms: Number(process.hrtime.bigint() - started) / 1e6, ok: frame.ok }))
    socket.send(text)
  })
}
const frameOf = (keys, id) => {
  const members = []
  for (let i = 0; i < keys; i++) members.push(`"k${i}":${i}`)
  return `{"t":"call","id":${id},"cmd":"host_os","args":{"x":{${members.join(',')}}}}`
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const spread = (xs) => `${Math.min(...xs).toFixed(1)}–${Math.max(...xs).toFixed(1)}`

console.log('keys in one object | frame MB | app answers, ms (median, spread) | node JSON.parse, ms (median, spread)')
for (const keys of [0, 10_000, 50_000, 100_000]) {
  const app = []
  const peer = []
  for (let r = 0; r < runs; r++) {
    const id = nextId++
    const text = frameOf(keys, id)
    const answer = await call(text, id)
    if (!answer.ok) throw new Error(`the app refused the frame of ${keys} keys`)
    app.push(answer.ms)
    const started = process.hrtime.bigint()
    JSON.parse(text)
    peer.push(Number(process.hrtime.bigint() - started) / 1e6)
  }
  const mb = (frameOf(keys, 0).length / 1e6).toFixed(2)
  console.log(`${keys} | ${mb} | ${median(app).toFixed(1)} (${spread(app)}) | ${median(peer).toFixed(1)} (${spread(peer)})`)
}
socket.close()
