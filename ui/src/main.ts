import '@fontsource/inter/400.css'
import '@fontsource/inter/600.css'
import './fonts.css'
import 'vue-sonner/style.css'
import './styles.css'
import { createApp, type App as VueApp } from 'vue'
import { createPinia } from 'pinia'
import { bootToken, installExternalLinkHandler, onSessionRefused } from '@/native'
import { initPrefs } from '@/services/prefs'
import { applyTheme } from './theme'
import { router } from './router'
import App from './App.vue'
import SessionEnded from './components/SessionEnded.vue'

let mounted: VueApp | null = null

// A tab without a session shows only that, in place of whatever it showed: no set-up, no page
// whose every call fails.
function showSessionEnded(): void {
  mounted?.unmount()
  mounted = createApp(SessionEnded)
  mounted.mount('#root')
  // The printed address opened again in this tab differs from the page's own only in its
  // fragment, which the browser takes as a move within the page: start afresh from it.
  window.addEventListener('hashchange', () => {
    if (new URLSearchParams(window.location.hash.slice(1)).get('token')) window.location.reload()
  })
}

async function start(): Promise<void> {
  // Take the channel token (and clear it from the address) before anything else runs. A browser
  // tab gets it once, from the address the app printed: a reloaded tab has none.
  if (!bootToken()) return showSessionEnded()
  onSessionRefused(showSessionEnded)
  installExternalLinkHandler()
  await initPrefs()
  if (mounted) return // refused while the preferences loaded
  applyTheme()
  mounted = createApp(App).use(createPinia()).use(router)
  mounted.mount('#root')
}

void start()
