// Toasts, with the same calls as the toast library's `toast`. The library, its styles and the list
// that shows the toasts are fetched when the first toast is raised or the page is first idle, not
// with the app's start code. A toast raised before the list is on the page waits for it, in order,
// and its id is known at once, so it can be updated or dismissed meanwhile.
import { shallowRef } from 'vue'
import type { ExternalToast } from 'vue-sonner'
import type { Component } from 'vue'

type Library = typeof import('./toast_lib')
type Toast = Library['toast']
type Id = string | number
type Title = Parameters<Toast>[0]

// The library once fetched: the host component (ToastHost.vue) shows its list from it.
export const toastLibrary = shallowRef<Library | null>(null)

let fetching: Promise<Library> | null = null
let shown: Toast | null = null
let waiting: ((toast: Toast) => void)[] = []
let nextId = 1

export function loadToasts(): Promise<Library> {
  fetching ??= import('./toast_lib').then(
    (library) => {
      toastLibrary.value = library
      return library
    },
    (error: unknown) => {
      fetching = null // asked for again at the next toast
      throw error
    },
  )
  return fetching
}

// The host calls this once the list is on the page and listening: from then on a toast goes
// straight to it.
export function toastListReady(library: Library): void {
  shown = library.toast
  const queued = waiting
  waiting = []
  for (const call of queued) call(library.toast)
}

function run(call: (toast: Toast) => void): void {
  if (shown) return call(shown)
  waiting.push(call)
  loadToasts().catch(() => {})
}

type Kind = 'success' | 'info' | 'warning' | 'error' | 'message' | 'loading'

function raise(kind: Kind | null, message: Title, data?: ExternalToast): Id {
  const id = data?.id ?? nextId++
  const options = { ...data, id }
  run((toast) => (kind ? toast[kind](message, options) : toast(message, options)))
  return id
}

export const toast = Object.assign((message: Title, data?: ExternalToast) => raise(null, message, data), {
  success: (message: Title, data?: ExternalToast) => raise('success', message, data),
  info: (message: Title, data?: ExternalToast) => raise('info', message, data),
  warning: (message: Title, data?: ExternalToast) => raise('warning', message, data),
  error: (message: Title, data?: ExternalToast) => raise('error', message, data),
  message: (message: Title, data?: ExternalToast) => raise('message', message, data),
  loading: (message: Title, data?: ExternalToast) => raise('loading', message, data),
  custom: (component: Component, data?: ExternalToast): Id => {
    const id = data?.id ?? nextId++
    run((toast) => toast.custom(component, { ...data, id }))
    return id
  },
  dismiss: (id?: Id): void => run((toast) => void toast.dismiss(id)),
})
