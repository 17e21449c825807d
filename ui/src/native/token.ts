// The per-run tokens of this page: the one that admits it to the command channel, and the one in
// local-file addresses under /asset (kept apart, so a file shown at its address never learns the
// channel's). The window's user script sets window.__VARNOOK_BOOT__ before any page script runs;
// a browser gets them in the "#token=…&assetToken=…" fragment, which is read once and removed so
// that they never linger in the address or in history.

interface BootTokens {
  token: string | null
  assetToken: string | null
}

let tokens: BootTokens | undefined

function readFragmentTokens(): BootTokens {
  const none = { token: null, assetToken: null }
  const hash = window.location.hash
  if (!hash.startsWith('#')) return none
  const params = new URLSearchParams(hash.slice(1))
  const found = { token: params.get('token') || null, assetToken: params.get('assetToken') || null }
  if (!found.token && !found.assetToken) return none
  params.delete('token')
  params.delete('assetToken')
  const rest = params.toString()
  const url = window.location.pathname + window.location.search + (rest ? `#${rest}` : '')
  window.history.replaceState(window.history.state, '', url)
  return found
}

function bootTokens(): BootTokens {
  if (tokens !== undefined) return tokens
  const boot = window.__VARNOOK_BOOT__
  const text = (value: unknown) => (typeof value === 'string' && value ? value : null)
  tokens = boot && text(boot.token) ? { token: text(boot.token), assetToken: text(boot.assetToken) } : readFragmentTokens()
  return tokens
}

export function bootToken(): string | null {
  return bootTokens().token
}

export function assetToken(): string | null {
  return bootTokens().assetToken
}
