// Resolves once the page has painted the frame in which it was called: work that the first view
// does not need waits for it instead of delaying it. Without frames (tests), on the next turn.
// Every call before that paint shares one frame callback and one timer: a page being built asks
// many times, and each timer would be a task of its own between the paint and the next frame.
let painting: Promise<void> | null = null
export function afterPaint(): Promise<void> {
  painting ??= new Promise((resolve) => {
    // A call once this frame's callbacks have run waits for the next frame's paint.
    if (typeof requestAnimationFrame === 'undefined')
      setTimeout(() => {
        painting = null
        resolve()
      }, 0)
    else
      requestAnimationFrame(() => {
        painting = null
        setTimeout(resolve, 0)
      })
  })
  return painting
}

// Resolves after the next paint once the page has a moment with nothing else to do (at most
// `timeoutMs` later), so long work leaves the frames that follow a paint alone.
export async function afterPaintWhenIdle(timeoutMs = 500): Promise<void> {
  await afterPaint()
  await new Promise<void>((resolve) => {
    if (typeof requestIdleCallback === 'undefined') setTimeout(resolve, 50)
    else requestIdleCallback(() => resolve(), { timeout: timeoutMs })
  })
}

// Resolves on a later turn of the page's task queue: input that came meanwhile is handled first.
export function nextTask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0))
}
