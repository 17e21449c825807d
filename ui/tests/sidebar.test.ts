import { beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { fake, settle } from './support/fake_native'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)

import AppSidebar from '@/components/AppSidebar.vue'
import { useQueueStore } from '@/stores/queue'
import { resetPrefsForTests } from '@/services/prefs'
import { routerInstalled } from '@/router_in'
import type { NewJob } from '@/lib/queue_job'

async function mountSidebar(path = '/') {
  const pinia = createPinia()
  setActivePinia(pinia)
  const page = { template: '<p>page</p>' }
  const router = createRouter({ history: createMemoryHistory(), routes: ['/', '/library', '/vocabulary', '/queue', '/lesson'].map((p) => ({ path: p, component: page })) })
  await router.push(path)
  routerInstalled(router)
  const wrapper = mount(AppSidebar, { global: { plugins: [pinia, router] }, attachTo: document.body })
  return { wrapper, router }
}

// The text an element's content gives its accessible name: what is hidden from readers is left out.
function nameFromContent(node: Node): string {
  if (node.nodeType === Node.TEXT_NODE) return node.textContent ?? ''
  const el = node as Element
  if (el.getAttribute?.('aria-hidden') === 'true' || el.hasAttribute?.('hidden')) return ''
  return [...node.childNodes].map(nameFromContent).join('').trim()
}

const dialogOpen = () => !!document.querySelector('[role=dialog]')
const press = (init: KeyboardEventInit, target: EventTarget = document.body) => target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }))

beforeEach(() => {
  document.body.innerHTML = ''
  fake.reset()
  resetPrefsForTests()
  for (const cmd of ['plugin:store|load', 'plugin:store|set', 'plugin:store|save']) fake.on(cmd, 1)
  fake.on('save_queue_job', null)
})

describe('sidebar', () => {
  it.each([
    { name: 'plain', init: { key: '?' }, opens: true },
    { name: 'with shift', init: { key: '?', shiftKey: true }, opens: true },
    { name: 'with ctrl', init: { key: '?', ctrlKey: true }, opens: false },
    { name: 'with meta', init: { key: '?', metaKey: true }, opens: false },
  ])('"?" $name', async ({ init, opens }) => {
    const { wrapper } = await mountSidebar()
    press(init)
    await settle(2)
    await vi.dynamicImportSettled() // the reference's code is fetched when it is first opened
    await settle(2)
    expect(dialogOpen()).toBe(opens)
    wrapper.unmount()
  })

  it('draws the entries\' icons in the page, in the entry\'s colour, with nothing to fetch', async () => {
    const { wrapper } = await mountSidebar()
    const icons = [...document.querySelectorAll('.entry svg.icon')]
    expect(icons.map((i) => i.getAttribute('data-icon'))).toEqual(['home', 'library', 'vocab', 'queue'])
    for (const icon of icons) {
      expect(icon.getAttribute('stroke')).toBe('currentColor')
      expect(icon.querySelector('path, rect, circle')).not.toBeNull()
    }
    expect(document.querySelector('nav [style*="url("], nav img')).toBeNull()
    wrapper.unmount()
  })

  it('"?" typed into a text field does not open the reference', async () => {
    const { wrapper } = await mountSidebar()
    const input = document.createElement('input')
    document.body.appendChild(input)
    press({ key: '?' }, input)
    await settle(2)
    expect(dialogOpen()).toBe(false)
    wrapper.unmount()
  })

  it('marks no entry active on the lesson page, and badges waiting and running jobs', async () => {
    const { wrapper } = await mountSidebar('/lesson')
    expect(wrapper.findAll('[aria-current=page]')).toHaveLength(0)
    // Adding a job starts the queue: the first runs (its transcription never ends here), the second waits.
    fake.on('get_transcription_history', [])
    fake.on('get_queue_jobs', [])
    fake.on('transcribe_local_file', () => new Promise(() => {}))
    const queue = useQueueStore()
    const job = { videoId: 'v', title: 't', thumbnail: '', duration: 1, source: 's', inputSource: 'local', whisperModel: 'm', sourceLang: 'en', targetLang: '', modelName: 'x', temperature: 0.1 } as NewJob
    queue.addJob(job)
    queue.addJob(job)
    // The badge counts once the queue's code is in, when the page is idle.
    await vi.waitFor(() => expect(wrapper.get('[data-testid=queue-badge]').text()).toBe('2'))
    expect(wrapper.get('.count').text()).toBe('2')
    // Its name stays "Queue" (a page or a reader looking for the entry finds it); the count is its description.
    const link = wrapper.get('[data-testid=nav-queue]').element
    expect(nameFromContent(link)).toBe('Queue')
    expect(document.getElementById(link.getAttribute('aria-describedby') ?? '')?.textContent).toBe('2 jobs waiting or at work')
  })

  // The browser's own handling of a link (another tab, a download) is stopped here, after the entry's.
  it.each([
    { name: 'a plain click opens the page and marks its entry', init: {}, shown: '/library' },
    { name: 'a click with ctrl is left to the browser', init: { ctrlKey: true }, shown: '/' },
    { name: 'a middle click is left to the browser', init: { button: 1 }, shown: '/' },
  ])('$name', async ({ init, shown }) => {
    const { wrapper, router } = await mountSidebar()
    const browser = (event: Event) => event.preventDefault()
    window.addEventListener('click', browser)
    try {
      const link = wrapper.get('[data-testid=nav-library]')
      expect(link.attributes('href')).toBe('/library')
      link.element.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ...init }))
      await settle()
      expect(router.currentRoute.value.path).toBe(shown)
      expect(wrapper.get('[aria-current=page]').attributes('data-testid')).toBe(shown === '/' ? 'nav-home' : 'nav-library')
    } finally {
      window.removeEventListener('click', browser)
      wrapper.unmount()
    }
  })

  it('collapses to icons with labels as tooltips', async () => {
    const { wrapper } = await mountSidebar()
    await wrapper.get('button[aria-label="Collapse sidebar"]').trigger('click')
    expect(wrapper.find('.label').exists()).toBe(false)
    expect(wrapper.get('[data-testid=nav-library]').attributes('title')).toBe('Library')
    expect(fake.callsOf('plugin:store|set').at(-1)).toEqual({ rid: 1, key: 'sidebar-open', value: false })
  })
})
