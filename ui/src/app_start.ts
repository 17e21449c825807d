// The app itself: Vue, the router, the stores and the first page. The page's first script
// (./main) loads this while it opens the channel and reads the preferences.

import { createApp, type App as VueApp } from 'vue'
import { createPinia } from 'pinia'
import { router } from './router'
import App from './App.vue'
import SessionEnded from './components/SessionEnded.vue'

let mounted: VueApp | null = null

export function mountApp(): void {
  mounted = createApp(App).use(createPinia()).use(router)
  mounted.mount('#root')
}

// In place of whatever the tab shows.
export function mountSessionEnded(): void {
  mounted?.unmount()
  mounted = createApp(SessionEnded)
  mounted.mount('#root')
}
