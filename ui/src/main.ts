import '@fontsource/inter/400.css'
import '@fontsource/inter/600.css'
import './fonts.css'
import 'vue-sonner/style.css'
import './styles.css'
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import { bootToken, installExternalLinkHandler } from '@/native'
import { initPrefs } from '@/services/prefs'
import { applyTheme } from './theme'
import { router } from './router'
import App from './App.vue'

async function start(): Promise<void> {
  // Take the channel token (and clear it from the address) before anything else runs.
  bootToken()
  installExternalLinkHandler()
  await initPrefs()
  applyTheme()
  createApp(App).use(createPinia()).use(router).mount('#root')
}

void start()
