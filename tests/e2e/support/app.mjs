// Starts the real binary headless with a private profile (HOME and XDG folders in a temporary
// directory) and test hooks on, and reads the address it prints.
import { spawn } from 'node:child_process'
import { copyFileSync, linkSync, mkdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import readline from 'node:readline'

export function profileEnv(root) {
  const home = path.join(root, 'home')
  const env = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_MUSIC_DIR: path.join(home, 'Music'),
    XDG_VIDEOS_DIR: path.join(home, 'Videos'),
    TAVESH_TEST_HOOKS: '1',
    TAVESH_BIN_DIR: path.join(root, 'bin'),
    TAVESH_TEST_CREDENTIAL_DIR: path.join(root, 'credentials'),
  }
  // The special folders come from the user-dirs file (the asset scope is built from them).
  mkdirSync(env.XDG_CONFIG_HOME, { recursive: true })
  writeFileSync(
    path.join(env.XDG_CONFIG_HOME, 'user-dirs.dirs'),
    ['MUSIC', 'VIDEOS', 'DOWNLOAD', 'DOCUMENTS'].map((k) => `XDG_${k}_DIR="$HOME/${k[0]}${k.slice(1).toLowerCase()}"`).join('\n') + '\n',
  )
  for (const dir of [env.XDG_DATA_HOME, env.XDG_CONFIG_HOME, env.XDG_CACHE_HOME, env.XDG_MUSIC_DIR, env.XDG_VIDEOS_DIR, env.TAVESH_BIN_DIR, env.TAVESH_TEST_CREDENTIAL_DIR])
    mkdirSync(dir, { recursive: true })
  return env
}

// The app's own data folder within a profile.
export const appDataDir = (env) => path.join(env.XDG_DATA_HOME, 'com.tollenvaart.varnook')

// A profile whose guided tours stay away (they would stand over what a test clicks); the first-run
// set-up still runs.
export function skipTours(env) {
  mkdirSync(appDataDir(env), { recursive: true })
  writeFileSync(path.join(appDataDir(env), 'prefs.json'), JSON.stringify({ 'tour.skippedAll': true }))
}

// A profile past the first-run set-up: a speech model on disk (its presence is all the check
// asks), a confirmed native language, translation skipped and the tours dismissed. `remembered`
// also stores what the app notes once a start has found the profile set up, so that every start
// takes the path of a learner's second start (the application at once, its checks after the
// paint); without it, the first start takes the set-up's path and notes it once idle.
export function seedSetUpProfile(env, { remembered = false } = {}) {
  const data = appDataDir(env)
  mkdirSync(path.join(data, 'models'), { recursive: true })
  writeFileSync(path.join(data, 'models', 'ggml-large-v3-turbo.bin'), '')
  writeFileSync(path.join(data, 'settings.json'), JSON.stringify({ native_language: 'en', native_language_confirmed: true }))
  const prefs = { 'onboarding.translationSkipped': true, 'tour.skippedAll': true, ...(remembered ? { 'onboarding.setUp': true } : {}) }
  writeFileSync(path.join(data, 'prefs.json'), JSON.stringify(prefs))
}

// A copy of the built binary in a folder of its own (a hard link where the file system allows).
// The app reads its language data from the folder beside it, so a copy in an empty folder has
// none, whatever `make run` built beside the original; a caller may add a resources folder.
export function binaryInFolder(binary, dir) {
  mkdirSync(dir, { recursive: true })
  const copy = path.join(dir, path.basename(binary))
  try {
    linkSync(binary, copy)
  } catch {
    copyFileSync(binary, copy)
  }
  return copy
}

export async function startApp(binary, env, { timeoutMs = 20000 } = {}) {
  const child = spawn(binary, ['--headless'], { env, stdio: ['ignore', 'pipe', 'pipe'] })
  const stderr = []
  child.stderr.on('data', (d) => {
    stderr.push(String(d))
    if (stderr.length > 200) stderr.shift()
  })
  const lines = readline.createInterface({ input: child.stdout })
  // Every address the process prints: a restart prints a new one from the same process.
  const addresses = []
  let addressSeen = () => {}
  lines.on('line', (line) => {
    const m = /^READY url=(\S+)$/.exec(line)
    if (!m) return
    addresses.push(m[1])
    addressSeen()
  })
  const ready = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no READY line within ${timeoutMs} ms:\n${stderr.join('')}`)), timeoutMs)
    child.once('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`varnook exited (${code}) before READY:\n${stderr.join('')}`))
    })
    lines.on('line', (line) => {
      const m = /^READY url=(\S+)$/.exec(line)
      if (!m) return
      clearTimeout(timer)
      resolve(m[1])
    })
  })
  const url = new URL(ready)
  const fragment = new URLSearchParams(url.hash.slice(1))
  const token = fragment.get('token')
  const assetToken = fragment.get('assetToken')
  return {
    child,
    url: ready,
    origin: url.origin,
    port: Number(url.port),
    token,
    assetToken,
    stderr: () => stderr.join(''),
    // The address printed after the first, once the process has started again.
    async nextAddress(timeoutMs = 20000) {
      const deadline = Date.now() + timeoutMs
      while (addresses.length < 2) {
        const left = deadline - Date.now()
        if (left <= 0) throw new Error(`no second READY line within ${timeoutMs} ms:\n${stderr.join('')}`)
        await new Promise((resolve) => {
          addressSeen = resolve
          setTimeout(resolve, left)
        })
      }
      return addresses[1]
    },
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return
      const exited = new Promise((r) => child.once('exit', r))
      child.kill('SIGTERM')
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000)
      await exited
      clearTimeout(timer)
    },
  }
}
