// Which provider and model a lesson translation starts with, from the saved settings.

export type Provider = 'local' | 'openrouter'

export interface TranslationReadout {
  provider: string | null
  localModel: string | null
  hasKey: boolean
  localModels: string[]
}

export function initialProvider(r: TranslationReadout): Provider {
  const prefersLocal = r.provider === 'local'
  const hasLocal = r.localModels.length > 0
  if (prefersLocal && hasLocal) return 'local'
  if (!prefersLocal && r.hasKey) return 'openrouter'
  return hasLocal ? 'local' : 'openrouter'
}

export function modelFor(provider: Provider, r: TranslationReadout, hostedIds: readonly string[], current: string): string {
  if (provider === 'local') {
    if (current && r.localModels.includes(current)) return current
    if (r.localModel && r.localModels.includes(r.localModel)) return r.localModel
    return r.localModels[0] ?? ''
  }
  return current && hostedIds.includes(current) ? current : hostedIds[0] ?? ''
}

// The follow-up after a split or from the banner: no dialog, the saved choice or the first one.
export function followUpChoice(r: TranslationReadout, hostedIds: readonly string[]): { provider: Provider; model: string } | null {
  const provider: Provider = r.provider === 'local' && r.localModels.length > 0 ? 'local' : 'openrouter'
  const model = provider === 'local' ? (r.localModel && r.localModels.includes(r.localModel) ? r.localModel : r.localModels[0]) : hostedIds[0]
  return model ? { provider, model } : null
}
