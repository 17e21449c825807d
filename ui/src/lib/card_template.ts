// A small renderer of Anki's card template syntax, for the export dialog's preview. Field values
// are HTML made by the native side and go in unescaped: the result is only ever shown inside a
// frame with every sandbox restriction (no scripts, no same-origin access), never in the page.

export type CardFields = Record<string, string>

const NAME = '[A-Za-z][A-Za-z0-9_]*'
const isBlank = (fields: CardFields, name: string) => !(fields[name] ?? '').trim()

// A base text directly followed by "[reading]": the base reaches back to the previous white
// space, bracket or replaced piece.
const FURIGANA = /([^\s[\]]+)\[([^\]]+)\]/g

export function furiganaToRuby(text: string): string {
  return text.replace(FURIGANA, (_m, base: string, reading: string) => `<ruby>${base}<rt>${reading}</rt></ruby>`)
}

export function furiganaToKana(text: string): string {
  return text.replace(FURIGANA, (_m, _base: string, reading: string) => reading)
}

export function renderCardTemplate(template: string, fields: CardFields, frontSide?: string): string {
  let out = template.replace(new RegExp(`\\{\\{\\^(${NAME})\\}\\}([\\s\\S]*?)\\{\\{/\\1\\}\\}`, 'g'), (_m, name: string, body: string) =>
    isBlank(fields, name) ? body : '',
  )
  out = out.replace(new RegExp(`\\{\\{#(${NAME})\\}\\}([\\s\\S]*?)\\{\\{/\\1\\}\\}`, 'g'), (_m, name: string, body: string) =>
    isBlank(fields, name) ? '' : body,
  )
  out = out.replace(new RegExp(`\\{\\{(furigana|kana):(${NAME})\\}\\}`, 'g'), (_m, filter: string, name: string) =>
    filter === 'furigana' ? furiganaToRuby(fields[name] ?? '') : furiganaToKana(fields[name] ?? ''),
  )
  if (frontSide !== undefined) out = out.split('{{FrontSide}}').join(frontSide)
  return out.replace(new RegExp(`\\{\\{(${NAME})\\}\\}`, 'g'), (_m, name: string) => fields[name] ?? '')
}

// The preview shows the front above the back, so the back's own copy of the front goes.
export function stripFrontSide(back: string): string {
  return back.replace(/^\s*\{\{FrontSide\}\}\s*(?:<hr\b[^>]*>)?\s*/, '')
}

const FRAME_CSS = `html { height: 100%; }
body { margin: 0; min-height: 100%; box-sizing: border-box; display: flex; flex-direction: column; }
.card { flex: 1; display: flex; flex-direction: column; justify-content: center; box-sizing: border-box; padding: 14px 16px; }
.preview-divider { border: none; border-top: 1px solid #e0e0e0; margin: 0; }
`

export function buildPreviewDocument(css: string, front: string, back: string): string {
  return `<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
${FRAME_CSS}${css}
</style></head><body><div class="card">${front}</div><hr class="preview-divider"><div class="card">${back}</div></body></html>`
}
