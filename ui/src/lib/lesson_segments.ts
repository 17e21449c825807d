// The lesson as the page holds it, built from the rows of the native lesson store.

import type { TimedWord } from './playback'

export interface LessonSegment {
  text: string
  start: number
  end: number
  speech_start: number
  startOffsetMs: number
  endOffsetMs: number
  words: TimedWord[]
}

export interface VideoInfo {
  title: string
  uploader: string
  duration: number
  thumbnail: string
  view_count: number
  webpage_url: string
  mediaType: 'video' | 'audio'
}

export interface LessonRow {
  id: string
  url: string
  title?: string | null
  uploader?: string | null
  duration?: number | null
  thumbnail?: string | null
  target_lang?: string | null
  source_lang?: string | null
  media_type?: string | null
}

export interface SegmentRow {
  start: number
  end: number
  speech_start?: number | null
  start_offset_ms?: number | null
  end_offset_ms?: number | null
  original: string
  translation?: string | null
  words?: string | unknown[] | null
}

// Words are stored as JSON text; anything that is not a list of words counts as none.
export function parseWords(raw: unknown): TimedWord[] {
  let list = raw
  if (typeof raw === 'string') {
    try {
      list = JSON.parse(raw)
    } catch {
      return []
    }
  }
  if (!Array.isArray(list)) return []
  return list
    .filter((w) => w && typeof w === 'object' && typeof w.word === 'string')
    .map((w) => ({ word: w.word, start: Number(w.start) || 0, end: Number(w.end) || 0, ...(typeof w.reading === 'string' && w.reading ? { reading: w.reading } : {}) }))
}

// The timed words are parsed when first read: a long lesson opens without parsing tens of
// thousands of words, and only the lines that play, split or mine ever need theirs.
export function segmentFromRow(row: SegmentRow): LessonSegment {
  const raw = row.words
  let words: TimedWord[] | null = null
  return {
    text: row.original ?? '',
    start: row.start,
    end: row.end,
    speech_start: row.speech_start ?? row.start,
    startOffsetMs: row.start_offset_ms ?? 0,
    endOffsetMs: row.end_offset_ms ?? 0,
    get words() {
      return (words ??= parseWords(raw))
    },
    set words(list: TimedWord[]) {
      words = list
    },
  }
}

export function videoInfoFromRow(row: LessonRow): VideoInfo {
  return {
    title: row.title ?? '',
    uploader: row.uploader ?? '',
    duration: row.duration ?? 0,
    thumbnail: row.thumbnail ?? '',
    view_count: 0,
    webpage_url: row.url,
    mediaType: row.media_type === 'audio' ? 'audio' : 'video',
  }
}
