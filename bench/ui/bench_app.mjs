// The app as the benchmarks start it: the release binary of a build, on a fresh profile past the
// first-run set-up, with the channel open and the learner's native language confirmed.
import { mkdtempSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { profileEnv, seedSetUpProfile, startApp } from '../../tests/e2e/support/app.mjs'
import { connectIpc } from '../../tests/e2e/support/ipc.mjs'

// `root` is the profile's folder (a new one in the temporary folder when not given).
export async function startBenchApp(build, { root = mkdtempSync(path.join(os.tmpdir(), 'varnook-bench-')), nativeLanguage = 'de' } = {}) {
  const env = profileEnv(root)
  seedSetUpProfile(env)
  const app = await startApp(path.join(build, 'varnook'), env)
  const ipc = await connectIpc(app)
  await ipc.call('confirm_native_language', { lang: nativeLanguage })
  return { root, env, app, ipc }
}
