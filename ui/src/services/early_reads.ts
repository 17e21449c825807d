// What the first screen depends on is asked for by the page's first script, beside the
// preferences, while the app's code still loads: the speech models on disk and the chosen one,
// whether a hosted-service key is saved, the local translation models, and whether the native
// language was confirmed (with the models, whether the set-up shows). The answers are in when the
// app mounts, so the first frame shows them and none of them lands in the frames after it. An
// early answer serves the first read of its call only; later reads ask again. This part needs no
// Vue (see ../main).

import { invoke } from '@/native'
import { WHISPER_MODELS } from '@/lib/models'

const early = new Map<string, Promise<unknown>>()

const keyOf = (cmd: string, args: Record<string, unknown>) => `${cmd} ${JSON.stringify(args)}`

const FIRST_SCREEN_READS: [string, Record<string, unknown>][] = [
  ...WHISPER_MODELS.map((m): [string, Record<string, unknown>] => ['check_model', { model: m.id }]),
  ['load_whisper_model', {}],
  ['has_openrouter_key', {}],
  ['list_local_models', {}],
  ['is_native_language_confirmed', {}],
]

export function startEarlyReads(): void {
  for (const [cmd, args] of FIRST_SCREEN_READS) {
    const answer = invoke(cmd, args)
    // A failure reaches the read that takes the answer; one never taken is not an error.
    answer.catch(() => {})
    early.set(keyOf(cmd, args), answer)
  }
}

// The early answer of this call if it was asked for and not yet taken, else a call made now.
export function readOnce<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const key = keyOf(cmd, args)
  const answer = early.get(key)
  if (!answer) return invoke<T>(cmd, args)
  early.delete(key)
  return answer as Promise<T>
}

// Tests start each case with no early answer.
export function resetEarlyReadsForTests(): void {
  early.clear()
}
