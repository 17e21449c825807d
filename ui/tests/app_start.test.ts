import { beforeEach, describe, expect, it, vi } from 'vitest'
import { h } from 'vue'
import { settle } from './support/fake_native'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)

// The app's shell stands in as a component that notes the page its view would show at each render
// (read from the test's fresh modules, which the mock, made once, cannot import itself).
const seen = vi.hoisted(() => ({ renders: [] as string[], shown: null as null | typeof import('@/router_in') }))
vi.mock('@/App.vue', () => ({
  default: () => {
    const name = String(seen.shown!.shownName.value)
    seen.renders.push(`${name} ${seen.shown!.shownPath.value}`)
    return h('p', { class: 'shell' }, name)
  },
}))
vi.mock('@/components/SessionEnded.vue', () => ({ default: () => h('p', { class: 'ended' }, 'ended') }))

beforeEach(async () => {
  vi.resetModules()
  seen.shown = await import('@/router_in')
  seen.renders = []
  document.body.innerHTML = '<div id="root"></div>'
  window.history.replaceState(null, '', '/')
})

describe('mounting the app', () => {
  // The window always opens on the home page; a browser tab on the page its fragment names.
  it.each([
    { name: 'the window', window: true, hash: '', page: 'home /' },
    { name: 'a tab', window: false, hash: '', page: 'home /' },
    { name: 'a tab on the library', window: false, hash: '#/library', page: 'library /library' },
  ])('renders $name first with its first page in place, and keeps it once the router is in', async ({ window: inWindow, hash, page }) => {
    // A fresh instance of the fake with each test's fresh modules.
    const native = await import('@/native')
    vi.mocked(native.hostedByWindow).mockReturnValue(inWindow)
    window.history.replaceState(null, '', `/${hash}`)
    const { mountApp } = await import('@/app_start')
    mountApp()
    await vi.waitFor(() => expect(seen.renders).not.toEqual([]), { timeout: 15_000 })
    expect(seen.renders[0]).toBe(page)
    // The router comes after the first paint; it settles on the page shown.
    const { router } = await import('@/router')
    await vi.waitFor(() => expect(router.currentRoute.value.matched).not.toEqual([]), { timeout: 15_000 })
    await settle()
    expect(new Set(seen.renders)).toEqual(new Set([page]))
    expect(document.querySelector('#root .shell')?.textContent).toBe(page.split(' ')[0])
  }, 30_000)

  // A page opened while the router makes its first navigation would take that navigation's place
  // in the tab's history: Back from it would leave the app.
  it('opens a page asked for before the router is in as a page of its own after the first', async () => {
    const native = await import('@/native')
    vi.mocked(native.hostedByWindow).mockReturnValue(false)
    const { mountApp } = await import('@/app_start')
    const entries = window.history.length
    mountApp()
    await vi.waitFor(() => expect(seen.renders).not.toEqual([]), { timeout: 15_000 })
    await seen.shown!.openPage('/library')
    await settle()
    expect(String(seen.shown!.shownName.value)).toBe('library')
    await vi.waitFor(() => expect(window.history.length).toBe(entries + 1), { timeout: 5_000 })
  }, 30_000)

  it('leaves a session ended before the first page was in place to show only that', async () => {
    const { mountApp, mountSessionEnded } = await import('@/app_start')
    mountApp()
    mountSessionEnded()
    await settle()
    expect(seen.renders).toEqual([])
    expect(document.querySelector('#root')?.innerHTML).toBe('<p class="ended">ended</p>')
  })
})
