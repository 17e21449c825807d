import type { HTMLAttributes } from 'vue'
import { formatClockMs } from '@/lib/format'
import type { LessonSegment } from '@/lib/lesson_segments'
import { playFromTime } from '@/lib/playback'
import { segmentSpeechStart } from '@/lib/segment_times'

// The bindings of a piece of transcript that seeks to its segment when clicked or activated from
// the keyboard (Enter, Space) as a button would: `v-bind="seekTarget(seg, i === activeIndex, seek)"`.
// The key is kept from the page's own shortcuts (Space plays and pauses). A piece that shows
// words to look up leaves the keyboard to its words (a button holds no controls): a click still
// seeks, and the line keys move through the lesson.
export function seekTarget(seg: LessonSegment, current: boolean, seek: (seconds: number) => void, holdsWords = false): HTMLAttributes {
  if (holdsWords) return { 'aria-current': current ? 'true' : undefined, onClick: () => seek(playFromTime(seg)) }
  return {
    role: 'button',
    tabindex: 0,
    // The line's own text names it (a label would hide what it says); where it seeks describes it.
    title: `Seek to ${formatClockMs(segmentSpeechStart(seg))}`,
    'aria-current': current ? 'true' : undefined,
    onClick: () => seek(playFromTime(seg)),
    onKeydown: (e: KeyboardEvent) => {
      if (e.key !== 'Enter' && e.key !== ' ') return
      e.preventDefault()
      e.stopPropagation()
      seek(playFromTime(seg))
    },
  }
}
