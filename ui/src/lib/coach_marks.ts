// Guided tours: the one screen slot that lets a single tour show at a time across the whole UI,
// and where a tooltip stands beside its target.

export type MarkSide = 'top' | 'bottom' | 'left' | 'right'
export type MarkAlign = 'start' | 'center' | 'end'

export interface CoachMark {
  target: string
  title: string
  body: string
  position: MarkSide
  align?: MarkAlign
  done?: () => boolean
}

export const COACH_MARKS_CHANGED = 'coach-marks:changed'
export const SKIPPED_ALL_KEY = 'tour.skippedAll'

let holder: string | null = null

export function claimSlot(key: string): boolean {
  if (holder !== null && holder !== key) return false
  holder = key
  return true
}

// Only the holder can release the slot; the tours waiting for it hear that it is free.
export function releaseSlot(key: string): void {
  if (holder !== key) return
  holder = null
  window.dispatchEvent(new Event(COACH_MARKS_CHANGED))
}

export function resetSlotForTests(): void {
  holder = null
}

export interface Rect {
  top: number
  left: number
  right: number
  bottom: number
  width: number
  height: number
}

export interface TooltipPlace {
  top?: number
  left?: number
  bottom?: number
  right?: number
}

const GAP = 20
const WIDTH = 280
const HEIGHT = 80
const INSET = 8
const MARGIN = 16

// The tooltip's fixed position for a target rectangle in a window of width w and height h.
export function placeTooltip(rect: Rect, side: MarkSide, align: MarkAlign, w: number, h: number): TooltipPlace {
  const place: TooltipPlace = {}
  if (side === 'top' || side === 'bottom') {
    if (side === 'bottom') place.top = rect.bottom + GAP
    else place.bottom = h - rect.top + GAP
    if (align === 'start') place.left = Math.max(MARGIN, rect.left + INSET)
    else if (align === 'end') place.right = Math.max(MARGIN, w - rect.right + INSET)
    else place.left = Math.max(MARGIN, rect.left + rect.width / 2 - WIDTH / 2)
  } else {
    if (side === 'right') place.left = rect.right + GAP
    else place.right = w - rect.left + GAP
    if (align === 'start') place.top = rect.top + INSET
    else if (align === 'end') place.bottom = h - rect.bottom + INSET
    else place.top = rect.top + rect.height / 2 - HEIGHT / 2
  }
  if (place.top !== undefined) place.top = Math.min(Math.max(place.top, MARGIN), h - 180)
  if (place.left !== undefined) place.left = Math.min(place.left, w - WIDTH - MARGIN)
  if (place.bottom !== undefined) place.bottom = Math.max(place.bottom, MARGIN)
  return place
}
