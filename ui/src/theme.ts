import { getPref } from '@/services/prefs_file'

// The stored theme, else the system's scheme at start; later system changes are not followed.
export function startTheme(stored: unknown, prefersDark: boolean): 'dark' | 'light' {
  if (stored === 'dark' || stored === 'light') return stored
  return prefersDark ? 'dark' : 'light'
}

export function applyTheme(): void {
  const prefersDark = typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches
  document.documentElement.setAttribute('data-theme', startTheme(getPref('theme'), prefersDark))
}
