// Shared by the front-end benchmarks: timing in the page, a bound on each measured step, and the
// median and spread of a figure.

// An init script giving the page `__timeFrom(type, ready)`: the time from the next event of
// `type` to the first frame painted after `ready()` holds. A check that throws (an element
// re-rendered away) counts as not ready yet.
export const TIMER = `
  window.__timeFrom = (type, ready) => new Promise((resolve) => {
    addEventListener(type, () => {
      const t0 = performance.now();
      const holds = () => { try { return ready(); } catch { return false; } };
      const check = () => holds() ? requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0)) : requestAnimationFrame(check);
      check();
    }, { once: true, capture: true });
  });`

// A measured step that never ends fails its run, with its name, instead of stalling the bench.
export const within = (promise, step, ms = 60000) =>
  Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new Error(`${step} did not happen within ${ms / 1000} s`)), ms))])

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

// "median unit (min–max)".
export const fmt = (xs, unit, digits = 0) => `${median(xs).toFixed(digits)} ${unit} (${Math.min(...xs).toFixed(digits)}–${Math.max(...xs).toFixed(digits)})`

// Runs `body(page)` on a fresh page of `context` showing the app at `url`, once its main navigation
// is in place, with the timer above installed; page errors go to `report`. The page is closed after.
export async function withAppPage(context, url, report, body) {
  const page = await context.newPage()
  try {
    page.on('pageerror', (e) => report(`page error: ${e.message}`))
    await page.addInitScript(TIMER)
    await page.goto(url)
    await page.getByRole('navigation', { name: 'Main' }).waitFor()
    return await body(page)
  } finally {
    await page.close()
  }
}
