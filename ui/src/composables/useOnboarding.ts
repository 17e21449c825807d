import { ref } from 'vue'

export type OnboardingStage = 'checking-model' | 'no-model' | 'downloading-model' | 'idle'

// The first-run set-up's state as the root sees it. The set-up screens themselves come with the
// first-run work; until then the check ends at once in the application proper.
const stage = ref<OnboardingStage>('checking-model')

export function useOnboarding() {
  async function bootstrap(): Promise<void> {
    stage.value = 'idle'
  }
  return { stage, bootstrap }
}
