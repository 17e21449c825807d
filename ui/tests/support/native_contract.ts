// The shapes of the real commands' answers (recorded from the app by
// tests/contract/record-answers.mjs into ui/tests/contract/native_answers.json) and the check that a
// fake answer keeps to them: every field the fake gives exists in the app's answer with a type the
// app gives there. A fake may leave fields out; it may not rename one or change its type.
import recorded from '../contract/native_answers.json'

export type Shape = 'null' | 'boolean' | 'number' | 'string' | { array: Shape | null } | { object: Record<string, Shape> } | { map: Shape | null } | { anyOf: Shape[] }

export const NATIVE_ANSWERS = recorded.answers as unknown as Record<string, Shape>

function typeName(value: unknown): string {
  if (value === null || value === undefined) return 'null'
  if (Array.isArray(value)) return 'array'
  return typeof value
}

function shapeName(shape: Shape): string {
  if (typeof shape === 'string') return shape
  if ('anyOf' in shape) return shape.anyOf.map(shapeName).join(' or ')
  return Object.keys(shape)[0]
}

// The places where `value` leaves `shape`, each as "path: what"; empty when it keeps to it.
export function shapeDrift(value: unknown, shape: Shape, path = ''): string[] {
  const at = path || '(answer)'
  if (typeof shape === 'string') return typeName(value) === shape ? [] : [`${at}: ${typeName(value)} where the app answers ${shape}`]
  if ('anyOf' in shape) {
    if (shape.anyOf.some((s) => shapeDrift(value, s, path).length === 0)) return []
    // A list or an object that the app may answer: say where inside it the fake differs.
    const sameKind = shape.anyOf.find((s) => typeof s !== 'string' && !('anyOf' in s) && (Array.isArray(value) ? 'array' in s : typeName(value) === 'object' && !('array' in s)))
    if (sameKind) return shapeDrift(value, sameKind, path)
    return [`${at}: ${typeName(value)} where the app answers ${shapeName(shape)}`]
  }
  if ('array' in shape) {
    if (!Array.isArray(value)) return [`${at}: ${typeName(value)} where the app answers array`]
    const element = shape.array
    return element ? value.flatMap((v, i) => shapeDrift(v, element, `${path}[${i}]`)) : []
  }
  if (typeName(value) !== 'object') return [`${at}: ${typeName(value)} where the app answers ${shapeName(shape)}`]
  const fields = value as Record<string, unknown>
  if ('map' in shape) {
    const element = shape.map
    return element ? Object.entries(fields).flatMap(([k, v]) => shapeDrift(v, element, `${path}[${JSON.stringify(k)}]`)) : []
  }
  return Object.entries(fields).flatMap(([k, v]) => {
    const field = shape.object[k]
    const where = path ? `${path}.${k}` : k
    if (!field) return [`${where}: no such field in the app's answer (it has ${Object.keys(shape.object).join(', ') || 'none'})`]
    return shapeDrift(v, field, where)
  })
}

// The drift of a fake's answer to `command`; commands the app's answers were not recorded for
// pass unchecked.
export function answerDrift(command: string, value: unknown): string[] {
  const shape = NATIVE_ANSWERS[command]
  return shape ? shapeDrift(value, shape).map((d) => `${command}: ${d}`) : []
}
