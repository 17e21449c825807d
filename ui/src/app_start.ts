// The app itself: Vue, the stores and the first page (the router comes after, see ./router_in).
// The page's first script (./main) loads this while it opens the channel and reads the preferences.

import { createApp, type App as VueApp } from 'vue'
import { createPinia } from 'pinia'
import { afterPaintWhenIdle } from './lib/after_paint'
import { opensOnHome, routerInstalled } from './router_in'
import App from './App.vue'
import { useModelsStore } from './stores/models'
import SessionEnded from './components/SessionEnded.vue'
import type { SessionEnd } from './native'

let mounted: VueApp | null = null
let ended = false

// The models the first screen names are read before it is built (the page's first script asked for
// them): it is built once with them, not built and then changed before its first paint. An app
// that opens on the home page shows it at once and installs the router once the page is idle after
// that paint (see ./router_in). One that opens on another page is mounted once the router has
// settled on it: mounted before, its view would show the home page first.
export function mountApp(): void {
  const pinia = createPinia()
  const app = createApp(App).use(pinia)
  const models = useModelsStore(pinia).loadOnce()
  const withRouter = () =>
    import('./router').then(({ router }) => {
      if (ended) return
      app.use(router)
      // Pages open through the router once its first navigation is done: one pushed during it would
      // take that navigation's place in the tab's history, and Back would leave the app.
      return router.isReady().finally(() => {
        if (!ended) routerInstalled(router)
      })
    })
  const home = opensOnHome()
  void Promise.all([models, home ? null : withRouter()])
    .catch(() => {})
    .then(() => {
      if (ended) return
      mounted = app
      app.mount('#root')
      if (home) void afterPaintWhenIdle().then(withRouter).catch((e: unknown) => console.error('[start] the router did not load:', e))
    })
}

// In place of whatever the tab shows.
export function mountSessionEnded(why: SessionEnd = 'refused'): void {
  ended = true
  mounted?.unmount()
  mounted = createApp(SessionEnded, { why })
  mounted.mount('#root')
}
