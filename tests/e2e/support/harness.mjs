// A small runner: tests run one after another, each may declare the native commands it needs;
// a test whose commands this build lacks is skipped and reported as such, never as passed.

export function createHarness() {
  const tests = []
  return {
    test(name, fn, options = {}) {
      tests.push({ name, fn, needs: options.needs ?? [] })
    },
    async run({ hasCommand, log = console.log }) {
      let passed = 0
      let failed = 0
      const skipped = []
      // E2E_ONLY=<text>[|<text>…] runs only the tests whose name holds one of the texts (while
      // working on them).
      const only = (process.env.E2E_ONLY ?? '').split('|').filter(Boolean)
      for (const t of tests) {
        if (only.length && !only.some((text) => t.name.includes(text))) continue
        const missing = []
        // A need is a command name, or {name, probe} for something that is not a command.
        for (const need of t.needs) {
          const ok = typeof need === 'string' ? await hasCommand(need) : await need.probe()
          if (!ok) missing.push(typeof need === 'string' ? need : need.name)
        }
        if (missing.length) {
          skipped.push(`${t.name} (waits on: ${missing.join(', ')})`)
          log(`- skip  ${t.name} (waits on: ${missing.join(', ')})`)
          continue
        }
        const started = Date.now()
        try {
          await t.fn()
          passed++
          log(`✓ pass  ${t.name} (${Date.now() - started} ms)`)
        } catch (e) {
          failed++
          log(`✗ FAIL  ${t.name}\n    ${String(e?.stack ?? e).split('\n').slice(0, 6).join('\n    ')}`)
        }
      }
      return { passed, failed, skipped }
    },
  }
}

export function assert(condition, message) {
  if (!condition) throw new Error(`assertion failed: ${message}`)
}

export function assertEqual(actual, expected, message) {
  const a = JSON.stringify(actual)
  const e = JSON.stringify(expected)
  if (a !== e) throw new Error(`${message}: expected ${e}, got ${a}`)
}
