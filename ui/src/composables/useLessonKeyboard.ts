import { onMounted, onUnmounted } from 'vue'
import { hostedByWindow } from '@/native'
import { STATUS_IGNORED, STATUS_KNOWN, STATUS_LEARNING } from '@/lib/word_status'

const typing = (e: KeyboardEvent) => {
  const tag = (e.target as HTMLElement | null)?.tagName
  return tag === 'INPUT' || tag === 'TEXTAREA'
}
const withModifier = (e: KeyboardEvent) => e.ctrlKey || e.altKey || e.metaKey

export interface PlaybackKeys {
  togglePlay(): void
  seekBy(seconds: number): void
  prevLine(): void
  nextLine(): void
  replayLine(): void
  togglePeek(): void
  slower(): void
  faster(): void
}

// Alt+← and Alt+→ are a browser's Back and Forward, which a learner in a tab uses to leave the lesson
// for the page before it; only the window, which has no history to move in, takes them as seeks.
const browserHistoryKey = (e: KeyboardEvent) => e.altKey && (e.key === 'ArrowLeft' || e.key === 'ArrowRight') && !hostedByWindow()

// Space, arrows, A/S/D, T, "," and "." of a media lesson.
export function useLessonKeyboard(keys: PlaybackKeys) {
  function onKey(e: KeyboardEvent): void {
    if (typing(e) || browserHistoryKey(e)) return
    const plain = !withModifier(e)
    const act = (f: () => void) => {
      e.preventDefault()
      f()
    }
    if (e.key === ' ') return act(keys.togglePlay)
    if (e.key === 'ArrowLeft') return act(() => keys.seekBy(-5))
    if (e.key === 'ArrowRight') return act(() => keys.seekBy(5))
    if (!plain) return
    switch (e.key.toLowerCase()) {
      case 'a':
        return act(keys.prevLine)
      case 'd':
        return act(keys.nextLine)
      case 's':
        return act(keys.replayLine)
      case 't':
        return act(keys.togglePeek)
      case ',':
        return act(keys.slower)
      case '.':
        return act(keys.faster)
    }
  }
  onMounted(() => window.addEventListener('keydown', onKey))
  onUnmounted(() => window.removeEventListener('keydown', onKey))
}

export interface StatusKeys {
  toggleLookup(): void
  selectedWord(): string | null
  commit(word: string, status: number): void
  // Marks every word of the active line that is not already at the status.
  markActiveLine(status: number): void
}

// W toggles word lookup; L, K and I mark the selected word; Shift+L and Shift+K mark the active
// line.
export function useWordStatusKeys(keys: StatusKeys) {
  const STATUS_BY_KEY: Record<string, number> = { l: STATUS_LEARNING, k: STATUS_KNOWN, i: STATUS_IGNORED }
  function onKey(e: KeyboardEvent): void {
    if (typing(e) || withModifier(e)) return
    const key = e.key.toLowerCase()
    if (e.shiftKey) {
      if (key !== 'k' && key !== 'l') return
      e.preventDefault()
      keys.markActiveLine(STATUS_BY_KEY[key])
      return
    }
    if (key === 'w') {
      e.preventDefault()
      keys.toggleLookup()
      return
    }
    const status = STATUS_BY_KEY[key]
    if (status === undefined) return
    const word = keys.selectedWord()
    if (!word) return
    e.preventDefault()
    keys.commit(word, status)
  }
  onMounted(() => window.addEventListener('keydown', onKey))
  onUnmounted(() => window.removeEventListener('keydown', onKey))
}
