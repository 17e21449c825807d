import { beforeEach, describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import CustomSelect from '@/components/CustomSelect.vue'
import ModalDialog from '@/components/ModalDialog.vue'

// A page with a button outside the dialog and a dialog of two buttons, shown while `open` holds.
const Page = defineComponent({
  setup() {
    const open = ref(false)
    return () => [
      h('button', { id: 'opener', onClick: () => (open.value = true) }, 'Open'),
      open.value ? h(ModalDialog, { title: 'Test dialog', onClose: () => (open.value = false) }, () => [h('button', { id: 'inner' }, 'Inner')]) : null,
    ]
  },
})

const active = () => document.activeElement?.id || document.activeElement?.getAttribute('aria-label') || document.activeElement?.tagName
const press = (key: string, shiftKey = false) =>
  document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true }))

async function openDialog() {
  const page = mount(Page, { attachTo: document.body })
  const opener = document.getElementById('opener')!
  opener.focus()
  opener.click()
  await nextTick()
  await nextTick()
  return page
}

beforeEach(() => {
  document.body.innerHTML = ''
  setActivePinia(createPinia())
})

describe('dialogs', () => {
  // The test document moves no focus on Tab by itself: what is checked is the wrap at both ends.
  it('take the focus in and keep Tab inside, both ways', async () => {
    await openDialog()
    expect(active()).toBe('Close')
    press('Tab', true)
    expect(active()).toBe('inner')
    press('Tab')
    expect(active()).toBe('Close')
  })

  // The focused control inside went away (a button that turned into progress): the focus is on
  // the body, and the dialog still answers.
  it('close on Escape and take Tab back in when the focus fell to the page', async () => {
    let pageKeys = 0
    window.addEventListener('keydown', () => pageKeys++)
    await openDialog()
    ;(document.activeElement as HTMLElement).blur()
    expect(active()).toBe('BODY')
    press('Tab')
    expect(active()).toBe('Close')
    ;(document.activeElement as HTMLElement).blur()
    press('Escape')
    await nextTick()
    expect(document.querySelector('[role=dialog]')).toBeNull()
    expect(pageKeys).toBe(0)
  })

  it('give the focus back on close, and keep their keys from the page', async () => {
    let pageKeys = 0
    window.addEventListener('keydown', () => pageKeys++)
    await openDialog()
    press('?')
    press('Escape')
    await nextTick()
    expect(document.querySelector('[role=dialog]')).toBeNull()
    expect(active()).toBe('opener')
    expect(pageKeys).toBe(0)
  })

  it('close an open drop-down list when they come up', async () => {
    const select = mount(CustomSelect, { props: { modelValue: 'a', options: [{ value: 'a', label: 'A' }] }, attachTo: document.body })
    await select.get('button').trigger('click')
    expect(document.querySelector('[role=listbox]')).not.toBeNull()
    await openDialog()
    expect(document.querySelector('[role=listbox]')).toBeNull()
  })

  // Escape belongs to the innermost thing open: the list first, then the dialog.
  it('close only an open drop-down list of theirs on Escape, then themselves', async () => {
    const dialog = mount(ModalDialog, { props: { title: 'With a list' }, slots: { default: () => h(CustomSelect, { modelValue: 'a', options: [{ value: 'a', label: 'A' }] }) }, attachTo: document.body })
    await nextTick()
    const trigger = document.querySelector<HTMLButtonElement>('.custom-select button')!
    trigger.focus()
    trigger.click()
    await nextTick()
    expect(document.querySelector('[role=listbox]')).not.toBeNull()
    press('Escape')
    await nextTick()
    expect(document.querySelector('[role=listbox]')).toBeNull()
    expect(dialog.emitted('close')).toBeUndefined()
    press('Escape')
    expect(dialog.emitted('close')).toHaveLength(1)
  })
})
