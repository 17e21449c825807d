// One channel call as a page makes it, at the address a start of the app printed:
//   node tests/window/call.mjs '<address>' <command> ['<json args>']
// Prints the answer as JSON; on an error, prints "error: <text>" and exits 1.
import { connectIpc } from '../e2e/support/ipc.mjs'

const [address, cmd, args = '{}'] = process.argv.slice(2)
const url = new URL(address)
const token = new URLSearchParams(url.hash.slice(1)).get('token')
const ipc = await connectIpc({ port: Number(url.port), origin: url.origin, token })
try {
  console.log(JSON.stringify(await ipc.call(cmd, JSON.parse(args))))
} catch (e) {
  console.log(`error: ${e.message}`)
  process.exitCode = 1
} finally {
  ipc.close()
}
