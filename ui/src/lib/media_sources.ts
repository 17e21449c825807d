// Where a new lesson comes from: a video-site address or local files, and how a batch of files
// is sorted into what gets queued and what is skipped.

export const VIDEO_EXTENSIONS = ['mp4', 'mov', 'm4v', 'mkv', 'webm', 'avi'] as const
export const AUDIO_EXTENSIONS = ['mp3', 'm4a', 'wav', 'ogg', 'flac', 'aac', 'opus'] as const
export const EBOOK_EXTENSIONS = ['epub'] as const
export const MAX_MULTI_IMPORT_FILES = 30
export const NO_TRANSLATION = '__no_translation__'

export const YT_REGEX = /^(?:https?:\/\/)?(?:www\.)?(?:youtube\.com\/(?:watch\?v=|shorts\/|embed\/)|youtu\.be\/)[A-Za-z0-9_-]{11}/

export function isVideoAddress(text: string): boolean {
  return YT_REGEX.test(text)
}

function extensionOf(path: string): string {
  const dot = path.lastIndexOf('.')
  return dot < 0 ? '' : path.slice(dot + 1).toLowerCase()
}

export function classifyMediaFile(path: string): 'video' | 'audio' | null {
  const ext = extensionOf(path)
  if ((VIDEO_EXTENSIONS as readonly string[]).includes(ext)) return 'video'
  if ((AUDIO_EXTENSIONS as readonly string[]).includes(ext)) return 'audio'
  return null
}

export function isEbookFile(path: string): boolean {
  return (EBOOK_EXTENSIONS as readonly string[]).includes(extensionOf(path))
}

// The file name without its folder (either separator) and without its last extension.
export function fileTitle(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1)
  const dot = name.lastIndexOf('.')
  return dot < 0 ? name : name.slice(0, dot)
}

export function unsupportedFileMessage(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1)
  const dot = name.lastIndexOf('.')
  const ext = dot < 0 ? '' : name.slice(dot)
  const all = [...VIDEO_EXTENSIONS, ...AUDIO_EXTENSIONS, ...EBOOK_EXTENSIONS].join(', ')
  return `Unsupported file type "${ext}". Supported: ${all}`
}

export interface EnqueuePlan {
  toAdd: string[]
  unsupported: number
  alreadyQueued: number
  overLimit: number
}

// Sorts dropped or chosen files: media files not yet taken and not the source of an active job
// are added, at most MAX_MULTI_IMPORT_FILES of them.
export function planFileEnqueue(paths: readonly string[], activeSources: ReadonlySet<string>): EnqueuePlan {
  const taken = new Set<string>()
  const unique: string[] = []
  let unsupported = 0
  let alreadyQueued = 0
  for (const path of paths) {
    if (!classifyMediaFile(path)) {
      unsupported++
      continue
    }
    if (taken.has(path) || activeSources.has(path)) {
      alreadyQueued++
      continue
    }
    taken.add(path)
    unique.push(path)
  }
  const toAdd = unique.slice(0, MAX_MULTI_IMPORT_FILES)
  return { toAdd, unsupported, alreadyQueued, overLimit: unique.length - toAdd.length }
}

const counts = (parts: [number, string][]) =>
  parts
    .filter(([n]) => n > 0)
    .map(([n, label]) => `${n} ${label}`)
    .join(', ')

// The toast when nothing of a batch could even be tried.
export function nothingToAddMessage(plan: EnqueuePlan): string {
  const text = counts([
    [plan.unsupported, 'unsupported'],
    [plan.alreadyQueued, 'already queued'],
  ])
  return text ? `No files added (${text}).` : 'No files were added to the queue.'
}

export function addedMessage(added: number): string {
  return `${added} ${added === 1 ? 'file' : 'files'} added to the queue.`
}

export function skippedMessage(plan: EnqueuePlan, failed: number): string | null {
  const text = counts([
    [plan.alreadyQueued, 'already queued'],
    [plan.unsupported, 'unsupported'],
    [plan.overLimit, 'over limit'],
    [failed, 'failed'],
  ])
  return text ? `Skipped: ${text}.` : null
}

export function noneAddedMessage(plan: EnqueuePlan, failed: number): string {
  const text = counts([
    [plan.alreadyQueued, 'already queued'],
    [plan.unsupported, 'unsupported'],
    [failed, 'failed'],
  ])
  return text ? `No files added (${text}).` : 'Could not add the selected files to the queue.'
}

// What the preview card shows of a video address or a local file.
export interface MediaPreview {
  title: string
  thumbnail: string
  duration: number
  uploader: string
  view_count: number
  language?: string | null
  mediaType?: 'video' | 'audio'
}

// The video site's metadata as `get_video_info` answers it: JSON text of one object.
export function parseVideoInfo(text: string): MediaPreview {
  const value: unknown = JSON.parse(text)
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw new Error('The video information could not be read.')
  return value as MediaPreview
}
