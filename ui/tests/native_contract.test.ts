// The fake bridge against the app: every command the stores call has the shape of its real answer
// recorded (tests/contract/record-answers.mjs; a native test keeps the record current), and that
// shape is specific enough that a fake answer with a renamed field or a changed type is caught in
// whichever test gives it (support/contract_setup.ts).
import { describe, expect, it } from 'vitest'
import commandList from '../../tests/fixtures/commands.txt?raw'
import { NATIVE_ANSWERS, answerDrift, shapeDrift, type Shape } from './support/native_contract'
import { fake } from './support/fake_native'

const realCommands = commandList
  .split('\n')
  .filter((l) => l && !l.startsWith('#'))
  .map((l) => l.split(' ')[0])

// Every real command named in the stores' code (and in the importer table they use).
const storeSources = import.meta.glob<string>(['../src/stores/*.ts', '../src/lib/dict_catalog.ts'], { query: '?raw', import: 'default', eager: true })
const storeText = Object.values(storeSources).join('\n')
const storeCommands = realCommands.filter((c) => storeText.includes(`'${c}'`)).sort()

// Commands whose real answer this profile cannot give: each needs a model's real work (downloads,
// transcription, translation, the local model server) or the KANJIDIC data, or replaces a program.
const NOT_RECORDED: Record<string, string> = {
  download_model: 'a speech model download',
  download_local_model: 'a language model download',
  start_local_llm_for_model: 'the local model server',
  transcribe_url: 'speech recognition',
  transcribe_local_file: 'speech recognition',
  get_kept_transcription: 'speech recognition',
  transcriptions_at_work: 'a transcription at work (its ids; empty otherwise)',
  translate_segments: 'a translation provider',
  translate_book_chapter: 'a translation provider',
  download_ytdlp_update: 'replaces the yt-dlp program',
  lookup_kanjis: 'the KANJIDIC data',
}

function sampleOf(shape: Shape): unknown {
  if (shape === 'null') return null
  if (shape === 'boolean') return true
  if (shape === 'number') return 1
  if (shape === 'string') return 'x'
  if ('anyOf' in shape) return sampleOf(shape.anyOf.find((s) => s !== 'null') ?? 'null')
  if ('array' in shape) return shape.array ? [sampleOf(shape.array)] : []
  if ('map' in shape) return shape.map ? { key: sampleOf(shape.map) } : {}
  return Object.fromEntries(Object.entries(shape.object).map(([k, s]) => [k, sampleOf(s)]))
}

// Answers that leave the shape in one place: a field renamed (at the first level that has fields)
// or a value of another type.
function driftedAnswers(shape: Shape): unknown[] {
  const sample = sampleOf(shape)
  if (typeof shape === 'string') return [shape === 'string' ? 1 : 'x']
  if ('anyOf' in shape) return [shape.anyOf.includes('string') ? 1 : 'x']
  if ('array' in shape) return shape.array ? driftedAnswers(shape.array).map((d) => [d]) : []
  if ('map' in shape) return shape.map ? driftedAnswers(shape.map).map((d) => ({ key: d })) : []
  const fields = sample as Record<string, unknown>
  const [first] = Object.keys(fields)
  if (!first) return []
  const { [first]: value, ...rest } = fields
  return [{ ...rest, [`${first}_renamed`]: value }, { ...fields, [first]: typeof value === 'string' ? 1 : 'x' }]
}

describe('the recorded answers', () => {
  it('cover every command the stores call, but those listed with the reason they cannot be', () => {
    const missing = storeCommands.filter((c) => !NATIVE_ANSWERS[c] && !NOT_RECORDED[c])
    expect(missing).toEqual([])
    expect(Object.keys(NOT_RECORDED).filter((c) => NATIVE_ANSWERS[c])).toEqual([])
    expect(Object.keys(NOT_RECORDED).filter((c) => !storeCommands.includes(c))).toEqual([])
  })

  it.each(storeCommands.filter((c) => NATIVE_ANSWERS[c]))('%s: an answer of the recorded shape passes; a renamed field or a changed type is caught', (command) => {
    const shape = NATIVE_ANSWERS[command]
    expect(answerDrift(command, sampleOf(shape))).toEqual([])
    const drifted = driftedAnswers(shape)
    expect(drifted.length, 'the recorded answer must hold a value in every list and map').toBeGreaterThan(0)
    for (const answer of drifted) expect(answerDrift(command, answer)).not.toEqual([])
  })
})

describe('the check of a fake answer', () => {
  const entry: Shape = { object: { lemma: 'string', ipa: { anyOf: ['null', 'string'] }, id: 'number' } }
  it.each([
    [[{ lemma: 'a', ipa: null }], []],
    [[{ lemma: 'a', ipa: 'x', id: 3 }], []],
    [[{ lemma: 'a', id: '3' }], ['[0].id: string where the app answers number']],
    [[{ lemma: 'a', reading: 'x' }], ["[0].reading: no such field in the app's answer (it has lemma, ipa, id)"]],
    [{ lemma: 'a' }, ['(answer): object where the app answers array']],
  ])('%j', (answer, drift) => {
    expect(shapeDrift(answer, { array: entry })).toEqual(drift)
  })

  it('fails the test that gives a drifted answer, unless the test calls it malformed', async () => {
    fake.reset()
    fake.on('check_dict_installed', 'yes')
    await fake.invoke('check_dict_installed')
    expect(fake.drift).toEqual(['check_dict_installed: (answer): string where the app answers boolean'])
    fake.drift = []
    fake.malformed('check_dict_installed', 'yes')
    await fake.invoke('check_dict_installed')
    expect(fake.drift).toEqual([])
  })
})
