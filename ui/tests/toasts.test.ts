import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { h } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import { deferred, settle, type Deferred } from './support/fake_native'

// Toasts are raised at once from anywhere; the library and its list come later. What the list was
// handed, in order: a line per toast call, and "listening" when the list began to take them.
const lib = vi.hoisted(() => ({ log: [] as string[], arrives: null as Deferred<void> | null }))

beforeEach(() => {
  vi.resetModules()
  lib.log = []
  const arrives = deferred<void>()
  lib.arrives = arrives
  vi.doMock('@/services/toast_lib', async () => {
    await arrives.promise
    const call =
      (kind: string) =>
      (message: unknown, data?: { id?: string | number }) => {
        lib.log.push(`${kind} ${String(message)} #${data?.id}`)
        return data?.id ?? 0
      }
    const toast = Object.assign(call('toast'), {
      success: call('success'),
      info: call('info'),
      warning: call('warning'),
      error: call('error'),
      message: call('message'),
      loading: call('loading'),
      custom: (_: unknown, data?: { id?: string | number }) => call('custom')('component', data),
      dismiss: (id?: string | number) => lib.log.push(`dismiss #${id}`),
    })
    const Toaster = {
      setup() {
        lib.log.push('listening')
        return () => h('section', { class: 'toasts' })
      },
    }
    return { toast, Toaster }
  })
})

let host: VueWrapper | null = null
afterEach(() => {
  host?.unmount()
  host = null
  lib.arrives?.resolve()
})

async function mountHost() {
  const ToastHost = (await import('@/components/ToastHost.vue')).default
  host = mount(ToastHost)
}

describe('toasts raised before the toast list is in', () => {
  it.each([
    { name: 'the list is mounted before the toasts', hostFirst: true },
    { name: 'the toasts come before the list is mounted', hostFirst: false },
  ])('are shown in order, with the ids given at once, once the list listens: $name', async ({ hostFirst }) => {
    const { toast } = await import('@/services/toast')
    if (hostFirst) await mountHost()
    toast.error('refused')
    const sending = toast.loading('sending 0%', { duration: Infinity })
    toast.loading('sending 50%', { id: sending })
    const done = toast.success('done')
    toast.custom({ render: () => null })
    toast.dismiss(sending)
    expect(new Set([sending, done]).size).toBe(2)
    await settle()
    expect(lib.log).toEqual([])

    lib.arrives!.resolve()
    await settle()
    toast.info('later')
    if (!hostFirst) {
      // The library is in, but nothing listens yet: the toasts still wait.
      expect(lib.log).toEqual([])
      await mountHost()
      await settle()
    }
    expect(host!.find('.toasts').exists()).toBe(true)
    expect(lib.log).toEqual([
      'listening',
      expect.stringMatching(/^error refused #\d+$/),
      `loading sending 0% #${sending}`,
      `loading sending 50% #${sending}`,
      `success done #${done}`,
      expect.stringMatching(/^custom component #\d+$/),
      `dismiss #${sending}`,
      expect.stringMatching(/^info later #\d+$/),
    ])
  })

  it('go straight to the list once it listens', async () => {
    const { toast } = await import('@/services/toast')
    await mountHost()
    toast('first')
    lib.arrives!.resolve()
    await settle()
    expect(lib.log).toEqual(['listening', expect.stringMatching(/^toast first #\d+$/)])
    const id = toast('saved', { id: 'save' })
    toast.info('next')
    expect(id).toBe('save')
    expect(lib.log.slice(2)).toEqual(['toast saved #save', expect.stringMatching(/^info next #\d+$/)])
  })
})
