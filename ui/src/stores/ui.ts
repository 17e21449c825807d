// What the window shows above the pages. Any page or store opens the Settings window through
// `openSettings`, and the Anki export and import dialogs through `openExportDialog` and
// `openAnkiImport`; dialogs report themselves open and closed so that popovers (drop-down lists)
// close when a dialog comes up instead of floating above it.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { ExportScope } from '@/lib/anki_export'

// What the Anki export dialog exports: a scope within one language pair. Without a deck name the
// dialog names the deck after the pair.
export interface ExportDialogRequest {
  scope: ExportScope
  sourceLang: string
  targetLang: string
  deckName?: string
}

export interface LanguagePair {
  sourceLang: string
  targetLang: string
}

export const useUiStore = defineStore('ui', () => {
  const settingsOpen = ref(false)
  const settingsSection = ref<string | undefined>()
  // The language pair the Settings window was opened for (a lesson's or a book's), chosen in its
  // dictionary section; null for none.
  const settingsPair = ref<LanguagePair | null>(null)
  const openDialogs = ref(0)
  const exportDialog = ref<ExportDialogRequest | null>(null)
  // `onImported` runs as soon as an import succeeded, so that the opener can reload its words.
  const ankiImport = ref<{ defaultPair: LanguagePair | null; onImported?: () => void } | null>(null)

  // Without a section, or with one it does not know, the Settings window shows its first one.
  function openSettings(section?: string, pair: LanguagePair | null = null): void {
    settingsSection.value = section
    settingsPair.value = pair && pair.sourceLang && pair.targetLang ? pair : null
    settingsOpen.value = true
  }

  function closeSettings(): void {
    settingsOpen.value = false
  }

  function openExportDialog(scope: ExportScope, sourceLang: string, targetLang: string, deckName?: string): void {
    exportDialog.value = { scope, sourceLang, targetLang, deckName }
  }

  function closeExportDialog(): void {
    exportDialog.value = null
  }

  function openAnkiImport(defaultPair: LanguagePair | null = null, onImported?: () => void): void {
    ankiImport.value = { defaultPair, onImported }
  }

  function closeAnkiImport(): void {
    ankiImport.value = null
  }

  function dialogOpened(): void {
    openDialogs.value++
  }

  function dialogClosed(): void {
    openDialogs.value = Math.max(0, openDialogs.value - 1)
  }

  return {
    settingsOpen,
    settingsSection,
    settingsPair,
    openDialogs,
    exportDialog,
    ankiImport,
    openSettings,
    closeSettings,
    openExportDialog,
    closeExportDialog,
    openAnkiImport,
    closeAnkiImport,
    dialogOpened,
    dialogClosed,
  }
})
