// Code fetched with `import()` is asked for once: each `import()` answers on a later task of the
// page's own, even for code already in, and the browser runs that task after the frames and input
// around a click. A caller after the first takes the promise already settled and goes on in the
// same task. Code that failed to load is asked for again the next time.
export function loadOnce<T>(load: () => Promise<T>): () => Promise<T> {
  let loading: Promise<T> | null = null
  return () =>
    (loading ??= load().catch((e: unknown) => {
      loading = null
      throw e
    }))
}
