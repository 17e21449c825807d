import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { mount } from '@vue/test-utils'
import { ref } from 'vue'
import { fake, settle } from './support/fake_native'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)

import QuickTranslateModal from '@/components/lesson/QuickTranslateModal.vue'
import TranslateDialog from '@/components/lesson/TranslateDialog.vue'
import type { TranslateDialogState } from '@/composables/useTranslationChoice'
import type { Provider } from '@/lib/lesson_translation'
import { useUiStore } from '@/stores/ui'

function dialogState(): TranslateDialogState {
  const isOpen = ref(true)
  return {
    isOpen,
    provider: ref<Provider>('openrouter'),
    model: ref('m1'),
    targetLang: ref('de'),
    localModels: ref<string[]>([]),
    hasKey: ref(true),
    changeProvider: vi.fn(),
    close: () => (isOpen.value = false),
    start: vi.fn(),
  }
}

describe('TranslateDialog', () => {
  beforeEach(() => {
    document.body.innerHTML = ''
    setActivePinia(createPinia())
    fake.reset()
  })

  // A lesson and a book chapter bind the same dialog, so the price comparison works from both.
  it('"Compare model prices" closes the dialog and opens the cloud providers\' settings', async () => {
    const dialog = dialogState()
    mount(TranslateDialog, { props: { dialog }, attachTo: document.body })
    await settle()
    ;[...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Compare model prices →')!.click()
    await settle()
    const ui = useUiStore()
    expect([dialog.isOpen.value, ui.settingsOpen, ui.settingsSection]).toEqual([false, true, 'cloud-providers'])
    expect(document.querySelector('.quick-translate')).toBeNull()
  })

  it('writes the chosen model and language into the state it was given', async () => {
    const dialog = dialogState()
    const wrapper = mount(TranslateDialog, { props: { dialog }, attachTo: document.body })
    await settle()
    const modal = wrapper.findComponent(QuickTranslateModal)
    modal.vm.$emit('modelChange', 'm2')
    modal.vm.$emit('targetLangChange', 'fr')
    await settle()
    expect([dialog.model.value, dialog.targetLang.value]).toEqual(['m2', 'fr'])
  })
})
