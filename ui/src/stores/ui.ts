// What the window shows above the pages. Any page or store opens the Settings window through
// `openSettings`; dialogs report themselves open and closed so that popovers (drop-down lists)
// close when a dialog comes up instead of floating above it.

import { defineStore } from 'pinia'
import { ref } from 'vue'

export const useUiStore = defineStore('ui', () => {
  const settingsOpen = ref(false)
  const settingsSection = ref<string | undefined>()
  const openDialogs = ref(0)

  // Without a section, or with one it does not know, the Settings window shows its first one.
  function openSettings(section?: string): void {
    settingsSection.value = section
    settingsOpen.value = true
  }

  function closeSettings(): void {
    settingsOpen.value = false
  }

  function dialogOpened(): void {
    openDialogs.value++
  }

  function dialogClosed(): void {
    openDialogs.value = Math.max(0, openDialogs.value - 1)
  }

  return { settingsOpen, settingsSection, openDialogs, openSettings, closeSettings, dialogOpened, dialogClosed }
})
