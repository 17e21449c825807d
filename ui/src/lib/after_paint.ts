// Resolves once the page has painted the frame in which it was called: work that the first view
// does not need waits for it instead of delaying it. Without frames (tests), on the next turn.
export function afterPaint(): Promise<void> {
  return new Promise((resolve) => {
    const next = () => setTimeout(resolve, 0)
    if (typeof requestAnimationFrame === 'undefined') next()
    else requestAnimationFrame(next)
  })
}
