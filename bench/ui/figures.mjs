// What the front-end benchmarks share: the median and spread of a figure, and a step that fails
// its run with its name instead of stalling the benchmark.
export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

// "median unit (min–max)".
export const fmt = (xs, unit, digits = 0) => `${median(xs).toFixed(digits)} ${unit} (${Math.min(...xs).toFixed(digits)}–${Math.max(...xs).toFixed(digits)})`

export const within = (promise, step, ms = 60000) =>
  Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new Error(`${step} did not happen within ${ms / 1000} s`)), ms))])
