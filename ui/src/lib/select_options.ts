export interface SelectOption {
  value: string
  label: string
  disabled?: boolean
}

export interface SelectGroup {
  label: string
  options: SelectOption[]
}

export function flattenChoices(options: readonly SelectOption[] | undefined, groups: readonly SelectGroup[] | undefined): SelectOption[] {
  return groups ? groups.flatMap((g) => g.options) : [...(options ?? [])]
}

// The value a select shows: the bound one when it is a choice, else the first enabled choice,
// else nothing. The bound value itself is left as it is.
export function effectiveValue(choices: readonly SelectOption[], bound: string | null | undefined): string {
  if (choices.some((c) => c.value === bound)) return bound as string
  return choices.find((c) => !c.disabled)?.value ?? ''
}

// The next enabled choice from `from` in direction `step`, wrapping; `from` when none is enabled.
export function moveHighlight(choices: readonly SelectOption[], from: number, step: 1 | -1): number {
  const n = choices.length
  for (let i = 1; i <= n; i++) {
    const at = (((from + step * i) % n) + n) % n
    if (!choices[at].disabled) return at
  }
  return from
}
