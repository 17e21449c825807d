import { getPref } from '@/services/prefs'
import { READING_SCALES } from '@/composables/useLessonPrefs'

// Every regional indicator letter: whatever the lesson's languages, their flags are among these.
const FLAG_LETTERS = Array.from({ length: 26 }, (_, i) => String.fromCodePoint(0x1f1e6 + i)).join(' ')

// The type a lesson's first screen is set in, by size and weight (its lines at the learner's
// reading size and their translations, the header with its language pair and counts, the lines'
// times and buttons, the tools' header), with the characters in it that the interface's font
// lacks. The first time a page lays out text in a size, a weight or a fallback font, the browser
// sets that font up, which costs more than laying out the text itself.
function firstScreenType(): { size: number; weight: number; text: string }[] {
  const step = getPref('lesson.readingFontStep')
  const scale = (typeof step === 'number' && READING_SCALES[step]) || READING_SCALES[2]
  return [
    { size: 20 * scale, weight: 400, text: 'Aa あ' },
    { size: 16 * scale, weight: 400, text: 'Aa' },
    { size: 18, weight: 700, text: 'Aa' },
    { size: 12, weight: 400, text: `Aa 0:00 → ${FLAG_LETTERS}` },
    { size: 12, weight: 700, text: '0' },
    { size: 11, weight: 400, text: '⤓' },
    { size: 14, weight: 400, text: '▶ ❚❚' },
    { size: 16, weight: 400, text: '»' },
  ]
}

// Lays that type out once, out of sight, so that opening a lesson finds its fonts ready.
export function setUpFirstScreenType(): void {
  const sample = document.createElement('div')
  sample.setAttribute('aria-hidden', 'true')
  sample.style.cssText = 'position:fixed;left:-10000px;top:0;visibility:hidden;pointer-events:none;contain:strict;width:1px;height:1px'
  for (const { size, weight, text } of firstScreenType()) {
    const span = document.createElement('span')
    span.style.cssText = `font-size:${size}px;font-weight:${weight};white-space:nowrap`
    span.textContent = text
    sample.append(span)
  }
  document.body.append(sample)
  // Laid out in the next frame, then taken away.
  requestAnimationFrame(() => requestAnimationFrame(() => sample.remove()))
}
