/// <reference types="node" />
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { describe, expect, it } from 'vitest'

// The bundled Japanese font is a megabyte per weight: the browser must fetch it only for
// characters it holds, and must not for a symbol neither font has (it finds those elsewhere).
const css = readFileSync(path.resolve(__dirname, '../src/fonts.css'), 'utf8')

function faces(): { weight: string; ranges: [number, number][] }[] {
  return [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map(([, body]) => {
    const range = /unicode-range:\s*([^;]+);/.exec(body)
    return {
      weight: /font-weight:\s*(\d+)/.exec(body)?.[1] ?? '',
      ranges: (range?.[1] ?? 'U+0-10FFFF').split(',').map((r) => {
        const [from, to] = r.trim().slice(2).split('-')
        return [parseInt(from, 16), parseInt(to ?? from, 16)]
      }),
    }
  })
}

describe('the Japanese font', () => {
  it('has a face for each weight the pages use', () => {
    expect(faces().map((f) => f.weight)).toEqual(['400', '600'])
  })

  it.each([
    { text: 'ひらがな', fetched: true },
    { text: 'カタカナー', fetched: true },
    { text: '漢字日本語', fetched: true },
    { text: '「。、」', fetched: true },
    { text: '！？１Ａ', fetched: true },
    { text: '⌨', fetched: false },
    { text: '⚙', fetched: false },
    { text: '●', fetched: false },
    { text: '🌐', fetched: false },
    { text: '▶', fetched: false },
    { text: '⤓', fetched: false },
  ])('is fetched for "$text": $fetched', ({ text, fetched }) => {
    expect(faces()).toHaveLength(2)
    for (const face of faces())
      for (const ch of text) {
        const code = ch.codePointAt(0)!
        expect(face.ranges.some(([from, to]) => code >= from && code <= to), `${ch} in the ${face.weight} face`).toBe(fetched)
      }
  })
})
