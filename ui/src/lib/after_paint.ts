// Resolves once the page has painted the frame in which it was called: work that the first view
// does not need waits for it instead of delaying it. Without frames (tests), on the next turn.
export function afterPaint(): Promise<void> {
  return new Promise((resolve) => {
    const next = () => setTimeout(resolve, 0)
    if (typeof requestAnimationFrame === 'undefined') next()
    else requestAnimationFrame(next)
  })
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
