import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent } from 'vue'
import { mount } from '@vue/test-utils'
import { nativeModule } from './support/fake_native'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)

import { useLessonKeyboard, type PlaybackKeys } from '@/composables/useLessonKeyboard'

function mountKeys() {
  const keys: PlaybackKeys = {
    togglePlay: vi.fn(),
    seekBy: vi.fn(),
    prevLine: vi.fn(),
    nextLine: vi.fn(),
    replayLine: vi.fn(),
    togglePeek: vi.fn(),
    slower: vi.fn(),
    faster: vi.fn(),
  }
  const wrapper = mount(defineComponent({ setup: () => (useLessonKeyboard(keys), () => null) }), { attachTo: document.body })
  return { keys, wrapper }
}

afterEach(() => nativeModule.hostedByWindow.mockImplementation(() => true))

// In a browser tab Alt+← and Alt+→ are Back and Forward: the lesson leaves them to the browser. The
// window has no history to move in, and seeks; a plain arrow seeks in both.
describe('media lesson arrow keys', () => {
  it.each([
    { name: 'tab, Alt+left', window: false, init: { key: 'ArrowLeft', altKey: true }, seek: null },
    { name: 'tab, Alt+right', window: false, init: { key: 'ArrowRight', altKey: true }, seek: null },
    { name: 'tab, plain left', window: false, init: { key: 'ArrowLeft' }, seek: -5 },
    { name: 'tab, Ctrl+right', window: false, init: { key: 'ArrowRight', ctrlKey: true }, seek: 5 },
    { name: 'window, Alt+left', window: true, init: { key: 'ArrowLeft', altKey: true }, seek: -5 },
    { name: 'window, Alt+right', window: true, init: { key: 'ArrowRight', altKey: true }, seek: 5 },
  ])('$name', ({ window: inWindow, init, seek }) => {
    nativeModule.hostedByWindow.mockImplementation(() => inWindow)
    const { keys, wrapper } = mountKeys()
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })
    document.body.dispatchEvent(event)
    if (seek === null) expect(keys.seekBy).not.toHaveBeenCalled()
    else expect(keys.seekBy).toHaveBeenCalledWith(seek)
    expect(event.defaultPrevented).toBe(seek !== null)
    wrapper.unmount()
  })
})
