export interface WhisperModel {
  id: string
  label: string
  size: string
  description: string
  recommended: boolean
}

export const WHISPER_MODELS: readonly WhisperModel[] = [
  { id: 'large-v3-turbo', label: 'Large V3 Turbo', size: '~1.6 GB', description: 'Best accuracy and speed. Works on most computers.', recommended: true },
  { id: 'large-v3', label: 'Large V3', size: '~3.1 GB', description: 'Highest accuracy. Slower, needs more disk space.', recommended: false },
  { id: 'medium', label: 'Medium', size: '~1.5 GB', description: 'Faster on older hardware, slightly less accurate.', recommended: false },
]

export const DEFAULT_WHISPER_MODEL = 'large-v3-turbo'

export interface LocalLlmModel {
  id: string
  label: string
  size: string
  description: string
}

export const LOCAL_LLM_MODELS: readonly LocalLlmModel[] = [
  { id: 'qwen2.5-7b-instruct-q4_k_m', label: 'Medium', size: '~5.2 GB', description: 'Recommended for most users.' },
  { id: 'qwen2.5-14b-instruct-q4_k_m', label: 'Pro', size: '~9.5 GB', description: 'Best quality. Requires 16 GB+ RAM.' },
]

export function localModelLabel(id: string): string {
  return LOCAL_LLM_MODELS.find((m) => m.id === id)?.label ?? 'Unknown local tier'
}

export function whisperModelLabel(id: string): string {
  return WHISPER_MODELS.find((m) => m.id === id)?.label ?? id
}

export interface HostedModel {
  id: string
  label: string
  tier: number
}

export const HOSTED_MODELS: readonly HostedModel[] = [
  { id: 'qwen/qwen3-235b-a22b-2507', label: 'Qwen3 235B', tier: 1 },
  { id: 'meta-llama/llama-3.3-70b-instruct', label: 'Llama 3.3 70B', tier: 1 },
  { id: 'google/gemini-2.0-flash-001', label: 'Gemini 2.0 Flash', tier: 1 },
  { id: 'deepseek/deepseek-v3.2', label: 'DeepSeek V3.2', tier: 1 },
  { id: 'openai/gpt-4o-mini', label: 'GPT-4o mini', tier: 1 },
  { id: 'anthropic/claude-haiku-4.5', label: 'Claude Haiku 4.5', tier: 3 },
  { id: 'anthropic/claude-opus-4.7', label: 'Claude Opus 4.7', tier: 4 },
  { id: 'openai/gpt-5.5', label: 'GPT-5.5', tier: 4 },
]

export type PriceMap = Record<string, number | null>

function priceClass(price: number | null | undefined, tier: number): number {
  if (typeof price !== 'number') return tier
  if (price < 0.5) return 1
  if (price < 2) return 2
  if (price < 8) return 3
  return 4
}

// The hosted models as the selectors offer them: labelled with their price class and ordered
// from cheapest to dearest; models without a live price follow every priced one.
export function hostedModelOptions(prices: PriceMap): HostedModel[] {
  const keyed = HOSTED_MODELS.map((m, index) => {
    const price = prices[m.id]
    const known = typeof price === 'number'
    return {
      model: { ...m, label: `${m.label} · ${'$'.repeat(priceClass(price, m.tier))}` },
      key: known ? (price as number) : m.tier * 1000,
      index,
    }
  })
  keyed.sort((a, b) => a.key - b.key || a.index - b.index)
  return keyed.map((k) => k.model)
}
