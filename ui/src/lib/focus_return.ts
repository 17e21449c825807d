// Where the keyboard goes when the control that holds it goes away: a button that removed its own
// row, or a dialog's trigger that what the dialog confirmed disabled or removed. Without this the
// focus falls to the page's body and the next Tab starts again at the top of the page.

export type FocusTarget = () => HTMLElement | null | undefined

const focusLost = () => document.activeElement === null || document.activeElement === document.body
const cannotTakeFocus = (el: HTMLElement) => !el.isConnected || el.matches(':disabled')

// While `trigger` holds the focus, the page is watched: when the trigger goes away or is disabled,
// `fallback` takes the focus instead of the page's body. Any focus moved elsewhere ends the watch.
export function keepFocusNear(trigger: HTMLElement, fallback: FocusTarget): void {
  if (document.activeElement !== trigger) return
  const stop = () => {
    observer.disconnect()
    document.removeEventListener('focusin', stop, true)
  }
  const observer = new MutationObserver(() => {
    if (!cannotTakeFocus(trigger)) return
    stop()
    if (focusLost() || document.activeElement === trigger) fallback()?.focus()
  })
  observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled'] })
  document.addEventListener('focusin', stop, true)
}

// Focus goes back to `trigger` (a dialog closed); if it cannot take it, now or later, to `fallback`.
export function giveFocusBack(trigger: HTMLElement | null, fallback?: FocusTarget): void {
  if (trigger && !cannotTakeFocus(trigger)) trigger.focus()
  if (!fallback) return
  if (!trigger || cannotTakeFocus(trigger)) {
    if (focusLost()) fallback()?.focus()
    return
  }
  keepFocusNear(trigger, fallback)
}

// For a remove button among its like (`selector` within `root`) that holds the focus: once it goes,
// the focus moves to the like button after it, else the one before it, else to `otherwise`.
export function keepFocusAmongLike(root: HTMLElement | null | undefined, selector: string, otherwise: FocusTarget): void {
  const trigger = document.activeElement
  if (!root || !(trigger instanceof HTMLElement) || !trigger.matches(selector) || !root.contains(trigger)) return
  const like = [...root.querySelectorAll<HTMLElement>(selector)]
  const at = like.indexOf(trigger)
  const usable = (el: HTMLElement) => !cannotTakeFocus(el)
  keepFocusNear(trigger, () => like.slice(at + 1).find(usable) ?? like.slice(0, at).reverse().find(usable) ?? otherwise())
}
