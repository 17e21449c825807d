// The per-run token that admits this page to the command channel. The window's user script sets
// window.__VARNOOK_BOOT__ before any page script runs; a browser gets it in the "#token=" fragment,
// which is read once and removed so that it never lingers in the address or in history.

let token: string | null | undefined

function readFragmentToken(): string | null {
  const hash = window.location.hash
  if (!hash.startsWith('#')) return null
  const params = new URLSearchParams(hash.slice(1))
  const found = params.get('token')
  if (!found) return null
  params.delete('token')
  const rest = params.toString()
  const url = window.location.pathname + window.location.search + (rest ? `#${rest}` : '')
  window.history.replaceState(window.history.state, '', url)
  return found
}

export function bootToken(): string | null {
  if (token !== undefined) return token
  const boot = window.__VARNOOK_BOOT__
  token = boot && typeof boot.token === 'string' && boot.token ? boot.token : readFragmentToken()
  return token
}
