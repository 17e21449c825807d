// The app's router, once it is installed. An app that opens on the home page installs it after its
// first paint: the router's code and its first navigation are not needed to show that page, which
// the app shows without it meanwhile (see App.vue). This module has no code of the router's own,
// so that the first page's code does not bring it in.

import { computed, shallowRef, watch, type Component } from 'vue'
import type { RouteLocationRaw, Router } from 'vue-router'
import { hostedByWindow } from '@/native'

const installed = shallowRef<Router | null>(null)

export function routerInstalled(router: Router): void {
  installed.value = router
}

// The router, at once if it is installed, else once it is.
function router(): Promise<Router> {
  const now = installed.value
  if (now) return Promise.resolve(now)
  return new Promise((resolve) => {
    const stop = watch(installed, (r) => {
      if (!r) return
      stop()
      resolve(r)
    })
  })
}

// Opens a page; one opened before the router is installed waits for it.
export function openPage(to: RouteLocationRaw): Promise<unknown> {
  return router().then((r) => r.push(to))
}

// The address of the page shown, and its name: the home page's until the router says otherwise.
export const shownPath = computed(() => installed.value?.currentRoute.value.path ?? '/')
export const shownName = computed(() => installed.value?.currentRoute.value.name ?? 'home')

// The link address of a page, as the router writes it: a browser tab keeps its pages in its
// fragment ("#/library"), the window in memory (see ./router).
export const pageHref = (path: string): string => installed.value?.resolve(path).href ?? (hostedByWindow() ? path : `#${path}`)

// Whether the app opens on the home page: always in the window; a browser tab whose fragment names
// no other page.
export const opensOnHome = (): boolean => hostedByWindow() || !/^#\/[^?]/.test(window.location.hash)

// The component of the page shown, or `home` until the router has settled on one.
export function shownPage(home: Component) {
  return computed<Component>(() => (installed.value?.currentRoute.value.matched[0]?.components?.default as Component | undefined) ?? home)
}
