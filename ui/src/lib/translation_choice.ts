import { HOSTED_MODELS } from './models'

export const DEFAULT_HOSTED_MODEL = HOSTED_MODELS[0].id

// The translation model the home page uses: the user's choice while it is usable, else the first
// hosted model when a key is saved, else the first local model, else none.
export function effectiveTranslationModel(chosen: string | null, cloudReady: boolean, localModels: readonly string[]): string | null {
  if (chosen?.startsWith('openrouter:') && cloudReady) return chosen
  if (chosen?.startsWith('local:') && localModels.includes(chosen.slice('local:'.length))) return chosen
  if (cloudReady) return `openrouter:${DEFAULT_HOSTED_MODEL}`
  if (localModels.length > 0) return `local:${localModels[0]}`
  return null
}

export function translationChoice(effective: string | null): { provider: 'local' | 'openrouter'; model: string } {
  if (effective?.startsWith('local:')) return { provider: 'local', model: effective.slice('local:'.length) }
  if (effective?.startsWith('openrouter:')) return { provider: 'openrouter', model: effective.slice('openrouter:'.length) }
  return { provider: 'openrouter', model: DEFAULT_HOSTED_MODEL }
}
