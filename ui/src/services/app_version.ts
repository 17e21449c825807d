import { ref, type Ref } from 'vue'
import { app } from '@/native'

let version: Promise<string> | null = null

// The application's version, asked of the shell once per run.
export function appVersion(): Promise<string> {
  if (!version) {
    version = app.getVersion()
    version.catch(() => {
      version = null
    })
  }
  return version
}

export function useAppVersion(): Ref<string> {
  const text = ref('')
  appVersion().then(
    (v) => (text.value = v),
    () => {},
  )
  return text
}
