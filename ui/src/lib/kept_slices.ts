// A list cut into slices of `size` items, where each slice holding the very items of the slice at
// its place in `before` is that array itself. A component bound to its slice keeps its props when
// the list is replaced by a longer one (a part of a long lesson appended after it), so it is not
// drawn again; only the slices that changed or are new are new arrays.
export function keptSlices<T>(before: readonly (readonly T[])[] | undefined, list: readonly T[], size: number): (readonly T[])[] {
  const slices: (readonly T[])[] = []
  for (let from = 0, g = 0; from < list.length; from += size, g++) {
    const to = Math.min(list.length, from + size)
    const old = before?.[g]
    const same = old !== undefined && old.length === to - from && old.every((item, k) => item === list[from + k])
    slices.push(same ? old : list.slice(from, to))
  }
  return slices
}
