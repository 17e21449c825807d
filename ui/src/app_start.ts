// The app itself: Vue, the router, the stores and the first page. The page's first script
// (./main) loads this while it opens the channel and reads the preferences.

import { createApp, type App as VueApp } from 'vue'
import { createPinia } from 'pinia'
import { router } from './router'
import App from './App.vue'
import { useModelsStore } from './stores/models'
import SessionEnded from './components/SessionEnded.vue'
import type { SessionEnd } from './native'

let mounted: VueApp | null = null
let ended = false

// The app is mounted once the router has settled on the first page (in the same task: the first
// page comes with this code). Mounted before, its view would first be empty and then take the page
// as a change of page, which fades in from nothing: the first frame would show none of it. The
// models the first screen names are in by then too (the page's first script asked for them): the
// screen is built once with them, not built and then changed before its first paint.
export function mountApp(): void {
  const pinia = createPinia()
  const app = createApp(App).use(pinia).use(router)
  void Promise.all([router.isReady(), useModelsStore(pinia).loadOnce()])
    .catch(() => {})
    .then(() => {
      if (ended) return
      mounted = app
      app.mount('#root')
    })
}

// In place of whatever the tab shows.
export function mountSessionEnded(why: SessionEnd = 'refused'): void {
  ended = true
  mounted?.unmount()
  mounted = createApp(SessionEnded, { why })
  mounted.mount('#root')
}
