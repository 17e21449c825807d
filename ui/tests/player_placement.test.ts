import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h, onMounted, ref, watch } from 'vue'
import { settle } from './support/fake_native'
import { usePlayerPlacement } from '@/composables/usePlayerPlacement'

afterEach(() => vi.restoreAllMocks())

// A page holding the player's slot; `rect` is where the layout puts that slot. The page asks for
// the player's place once mounted, unless `asked` is false (the test asks for it then).
function placementPage({ asked = true } = {}) {
  let rect = { left: 10, top: 20, width: 320, height: 180 }
  const read = vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(() => ({ ...rect, right: 0, bottom: 0, x: 0, y: 0, toJSON: () => ({}) }) as DOMRect)
  const hasSlot = ref(true)
  const moved = ref(0)
  const slot = ref<HTMLElement | null>(null)
  const styles: Record<string, string>[] = []
  let evaluate = () => {}
  const Page = defineComponent({
    setup() {
      const placement = usePlayerPlacement(() => slot.value, () => [hasSlot.value, moved.value])
      evaluate = placement.evaluate
      watch(placement.style, (s) => styles.push(s))
      if (asked) onMounted(placement.evaluate)
      return () => (hasSlot.value ? h('div', { ref: slot }) : h('p'))
    },
  })
  const wrapper = mount(Page, { attachTo: document.body })
  const resize = async (to: typeof rect) => {
    rect = to
    window.dispatchEvent(new Event('resize'))
    await settle()
  }
  return { wrapper, styles, resize, hasSlot, moved, read, evaluate: () => evaluate() }
}

async function placed() {
  const page = placementPage()
  await vi.waitFor(() => expect(page.styles).toHaveLength(1))
  return page
}

describe("the player's place", () => {
  it.each([
    { name: 'a slot measured where it already was', to: { left: 10, top: 20, width: 320, height: 180 }, changes: 0, transform: undefined },
    { name: 'a slot that moved', to: { left: 40, top: 20, width: 320, height: 180 }, changes: 1, transform: 'translate(40px, 20px)' },
    { name: 'a slot that grew', to: { left: 10, top: 20, width: 400, height: 225 }, changes: 1, transform: 'translate(10px, 20px)' },
  ])('$name', async ({ to, changes, transform }) => {
    const { wrapper, styles, resize } = await placed()
    const before = styles.length
    expect(styles.at(-1)).toMatchObject({ transform: 'translate(10px, 20px)', width: '320px', opacity: '1' })
    await resize(to)
    expect(styles.length - before).toBe(changes)
    if (transform) expect(styles.at(-1)).toMatchObject({ transform, width: `${to.width}px`, height: `${to.height}px` })
    wrapper.unmount()
  })

  it('hides the player once its slot is gone, and keeps it hidden', async () => {
    const { wrapper, styles, hasSlot, resize } = await placed()
    hasSlot.value = false
    await vi.waitFor(() => expect(styles.at(-1)).toMatchObject({ opacity: '0' }))
    expect(styles.at(-1)).toMatchObject({ opacity: '0', pointerEvents: 'none' })
    const hidden = styles.length
    await resize({ left: 0, top: 0, width: 1, height: 1 })
    expect(styles.length).toBe(hidden)
    wrapper.unmount()
  })

  it('reads no slot and draws nothing until the page first asks for its place', async () => {
    const { wrapper, styles, moved, read, evaluate } = placementPage({ asked: false })
    moved.value++
    window.dispatchEvent(new Event('resize'))
    document.body.dispatchEvent(new Event('scroll'))
    await settle()
    await new Promise((resolve) => setTimeout(resolve, 50))
    expect(read).not.toHaveBeenCalled()
    expect(styles).toHaveLength(0)
    evaluate()
    await vi.waitFor(() => expect(styles.at(-1)).toMatchObject({ transform: 'translate(10px, 20px)', width: '320px', opacity: '1' }))
    wrapper.unmount()
  })
})
