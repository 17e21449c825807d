// Every test that answers through the fake bridge ends with its answers checked against the shapes
// of the real commands' answers.
import { afterEach } from 'vitest'
import { fake } from './fake_native'

afterEach(() => {
  const drift = [...new Set(fake.drift)]
  fake.drift = []
  if (drift.length > 0) throw new Error(`fake native answers that differ from what the app answers:\n${drift.join('\n')}`)
})
