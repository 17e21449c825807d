import { ref, shallowRef, watch, type Ref } from 'vue'
import { DEFAULT_RATE_STEP, LINE_LEAD_SECONDS, PLAYBACK_RATES, RATE_STEP_MAX, activeSegmentAt, lastStartedIndex, lineTarget, shadowingPauses, spokenWordIndex, type LineMove } from '@/lib/playback'
import type { LessonSegment } from '@/lib/lesson_segments'
import { segmentSpeechStart } from '@/lib/segment_times'

export interface PlayerHandle {
  seekTo(seconds: number): void
  play(): void
  pause(): void
}

// Follows the player's time: the active segment and spoken word change (and re-render) only when
// they differ; the time itself sits in a plain holder, and only its whole second is reactive.
export function usePlaybackTracking(segments: Ref<LessonSegment[]>) {
  const activeIndex = ref(-1)
  const activeWordIndex = ref(-1)
  const peekedActive = ref(false)
  const currentTimeDisplay = ref(0)
  const currentTimeRef = { value: 0 }

  watch(activeIndex, () => (peekedActive.value = false))

  function handleTimeUpdate(t: number): void {
    currentTimeRef.value = t
    const whole = Math.floor(t)
    if (whole !== currentTimeDisplay.value) currentTimeDisplay.value = whole
    const list = segments.value
    if (t <= 0 || list.length === 0) return
    const index = activeSegmentAt(list, t, LINE_LEAD_SECONDS)
    if (index !== activeIndex.value) activeIndex.value = index
    const word = index >= 0 ? spokenWordIndex(list[index].words, t) : -1
    if (word !== activeWordIndex.value) activeWordIndex.value = word
  }

  return { activeIndex, activeWordIndex, peekedActive, currentTimeDisplay, currentTimeRef, handleTimeUpdate }
}

export function useLineNavigation(segments: Ref<LessonSegment[]>, time: { value: number }, player: Ref<PlayerHandle | null>) {
  function go(move: LineMove): void {
    const target = lineTarget(segments.value, time.value, move)
    if (target < 0) return
    player.value?.seekTo(segmentSpeechStart(segments.value[target]))
  }
  return { prevLine: () => go('prev'), nextLine: () => go('next'), replayLine: () => go('replay') }
}

// The speed returns to 1× for every lesson.
export function usePlaybackRate(videoId: Ref<string>) {
  const playbackRateStep = ref(DEFAULT_RATE_STEP)
  watch(videoId, () => (playbackRateStep.value = DEFAULT_RATE_STEP))
  return { playbackRateStep, stepMax: RATE_STEP_MAX, rateAt: (step: number) => PLAYBACK_RATES[step] ?? 1 }
}

export function useShadowing(segments: Ref<LessonSegment[]>, enabled: () => boolean, player: Ref<PlayerHandle | null>) {
  const last = shallowRef({ line: -1, time: 0 })
  function onTimeUpdate(t: number): void {
    const line = segments.value.length ? lastStartedIndex(segments.value, t) : -1
    const step = t - last.value.time
    if (enabled() && shadowingPauses(last.value.line, line, step)) player.value?.pause()
    last.value = { line, time: t }
  }
  return { onTimeUpdate }
}
