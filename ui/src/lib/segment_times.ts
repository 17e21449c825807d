export interface TimedSegment {
  start: number
  end: number
  speech_start?: number | null
  startOffsetMs?: number | null
  endOffsetMs?: number | null
}

export const segmentStart = (s: TimedSegment) => s.start + (s.startOffsetMs ?? 0) / 1000
export const segmentSpeechStart = (s: TimedSegment) => (s.speech_start ?? s.start) + (s.startOffsetMs ?? 0) / 1000
export const segmentEnd = (s: TimedSegment) => s.end + (s.endOffsetMs ?? 0) / 1000
