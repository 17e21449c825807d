// The suite's own channel client: seeds data through ordinary commands, calls test hooks and
// probes which commands this build has.
import { createRequire } from 'node:module'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
const require = createRequire(path.join(here, '../../../ui/package.json'))
const WebSocket = require('ws')

export async function connectIpc(app) {
  const socket = new WebSocket(`ws://localhost:${app.port}/__ipc`, { origin: app.origin })
  await new Promise((resolve, reject) => {
    socket.once('open', resolve)
    socket.once('error', reject)
  })
  socket.send(JSON.stringify({ t: 'hello', token: app.token }))
  let nextId = 1
  const pending = new Map()
  socket.on('message', (data) => {
    const frame = JSON.parse(String(data))
    if (frame.t !== 'res') return
    const p = pending.get(frame.id)
    if (!p) return
    pending.delete(frame.id)
    if (frame.ok) p.resolve(frame.v)
    else p.reject(new Error(frame.e))
  })
  socket.on('close', () => {
    for (const p of pending.values()) p.reject(new Error('ipc connection lost'))
    pending.clear()
  })
  return {
    call(cmd, args = {}) {
      const id = nextId++
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject })
        socket.send(JSON.stringify({ t: 'call', id, cmd, args }))
      })
    },
    // A command exists unless the shell says it does not know it (or refuses a facility this
    // build does not grant); argument errors and other failures mean it is there.
    async has(cmd) {
      try {
        await this.call(cmd, {})
        return true
      } catch (e) {
        const text = String(e.message)
        return text !== `Command ${cmd} not found` && text !== `Command ${cmd} not allowed by ACL`
      }
    },
    close() {
      socket.close()
    },
  }
}
