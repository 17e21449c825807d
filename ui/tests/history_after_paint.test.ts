import { afterEach, describe, expect, it } from 'vitest'
import { createRouter, createWebHashHistory, type RouterHistory } from 'vue-router'
import { afterPaint } from '@/lib/after_paint'
import { historyAfterPaint } from '@/lib/history_after_paint'

const page = { template: '<p>page</p>' }
// Each test's history stops listening to the tab when it ends.
let history: RouterHistory | null = null

async function tabAt(path: string) {
  window.history.replaceState(null, '', '#' + path)
  history = historyAfterPaint(createWebHashHistory())
  const router = createRouter({
    history,
    routes: ['/', '/queue', '/lesson'].map((p) => ({ path: p, component: page })),
  })
  await router.push(path)
  await afterPaint()
  return router
}

const popped = () => new Promise<void>((resolve) => window.addEventListener('popstate', () => setTimeout(resolve, 0), { once: true }))

afterEach(() => {
  history?.destroy()
  history = null
})

describe('a browser tab whose address changes after the paint', () => {
  it('changes the page at once and the address one frame later, and Back and Forward move between them', async () => {
    const r = await tabAt('/queue')
    await r.push('/lesson?videoId=v1')
    expect(r.currentRoute.value.fullPath).toBe('/lesson?videoId=v1')
    expect(window.location.hash).toBe('#/queue')
    await afterPaint()
    expect(window.location.hash).toBe('#/lesson?videoId=v1')

    const back = popped()
    window.history.back()
    await back
    expect(window.location.hash).toBe('#/queue')
    expect(r.currentRoute.value.fullPath).toBe('/queue')

    const forward = popped()
    window.history.forward()
    await forward
    expect(r.currentRoute.value.fullPath).toBe('/lesson?videoId=v1')
  })

  it('writes held entries in order, before going back through them', async () => {
    const r = await tabAt('/')
    await r.push('/queue')
    await r.push('/lesson?videoId=v2')
    await r.replace('/lesson?videoId=v3')
    const back = popped()
    r.back()
    await back
    expect(window.location.hash).toBe('#/queue')
    expect(r.currentRoute.value.fullPath).toBe('/queue')
    await afterPaint()
    expect(window.location.hash).toBe('#/queue')
    const forward = popped()
    r.forward()
    await forward
    expect(r.currentRoute.value.fullPath).toBe('/lesson?videoId=v3')
  })

  it('drops a held entry when the tab goes back before it is written', async () => {
    const r = await tabAt('/')
    await r.push('/queue')
    await afterPaint()
    await r.push('/lesson?videoId=v4')
    const back = popped()
    window.history.back()
    await back
    await afterPaint()
    expect(window.location.hash).toBe('#/')
    expect(r.currentRoute.value.fullPath).toBe('/')
  })
})
