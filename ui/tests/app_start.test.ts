import { beforeEach, describe, expect, it, vi } from 'vitest'
import { h } from 'vue'
import { useRoute } from 'vue-router'
import { settle } from './support/fake_native'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)

// The app's shell stands in as a component that notes the page its view would show at each render.
const seen = vi.hoisted(() => ({ renders: [] as (string | null)[] }))
vi.mock('@/App.vue', () => ({
  default: () => {
    const route = useRoute()
    seen.renders.push(route.matched.length ? String(route.name) : null)
    return h('p', { class: 'shell' }, String(route.name))
  },
}))
vi.mock('@/components/SessionEnded.vue', () => ({ default: () => h('p', { class: 'ended' }, 'ended') }))

beforeEach(() => {
  vi.resetModules()
  seen.renders = []
  document.body.innerHTML = '<div id="root"></div>'
})

describe('mounting the app', () => {
  it('renders it first with the first page in place, never with an empty view', async () => {
    const { mountApp } = await import('@/app_start')
    mountApp()
    await settle()
    expect(seen.renders[0]).toBe('home')
    expect(document.querySelector('#root .shell')?.textContent).toBe('home')
  })

  it('leaves a session ended before the first page was in place to show only that', async () => {
    const { mountApp, mountSessionEnded } = await import('@/app_start')
    mountApp()
    mountSessionEnded()
    await settle()
    expect(seen.renders).toEqual([])
    expect(document.querySelector('#root')?.innerHTML).toBe('<p class="ended">ended</p>')
  })
})
