// One run of the library listing through the app's own channel, as the library page asks for it:
// starts the release binary headless on a profile that already holds the library, connects as the
// page does, and times `get_lessons` from the call to its answer: the first call of the run (the
// library opened in a freshly started app) and then N more (reloads). Prints one line:
//   <first ms> <median of the next N ms> <lessons listed>
//   node library_channel.mjs <build dir> <HOME> <XDG_DATA_HOME> <XDG_CACHE_HOME> <N>
import path from 'node:path'
import { startApp } from '../../tests/e2e/support/app.mjs'
import { connectIpc } from '../../tests/e2e/support/ipc.mjs'

const [build, home, data, cache, calls] = process.argv.slice(2)
const env = {
  PATH: process.env.PATH,
  LANG: 'C.UTF-8',
  HOME: home,
  XDG_DATA_HOME: data,
  XDG_CACHE_HOME: cache,
  XDG_CONFIG_HOME: path.join(home, '.config'),
}

const app = await startApp(path.join(path.resolve(build), 'varnook'), env)
const ipc = await connectIpc(app)
try {
  const timed = async () => {
    const started = process.hrtime.bigint()
    const rows = await ipc.call('get_lessons')
    return { ms: Number(process.hrtime.bigint() - started) / 1e6, rows: rows.length }
  }
  const first = await timed()
  const next = []
  for (let i = 0; i < Number(calls); i++) next.push((await timed()).ms)
  next.sort((a, b) => a - b)
  const median = next.length % 2 ? next[(next.length - 1) / 2] : (next[next.length / 2 - 1] + next[next.length / 2]) / 2
  console.log(`${first.ms.toFixed(3)} ${median.toFixed(3)} ${first.rows}`)
} finally {
  ipc.close()
  await app.stop()
}
