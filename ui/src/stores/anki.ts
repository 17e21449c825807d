// Anki: the export dialog's lists and exports, the card preview, and the deck import through
// AnkiConnect. Every call answers the native value or rejects with the native error text as is;
// the dialogs decide what a failure shows, since each shows it in its own place.

import { defineStore } from 'pinia'
import { invoke, opener } from '@/native'
import { chooseSaveTarget, deliver } from '@/services/files'
import type { AnkiDeckPreview, AnkiImportSummary } from '@/lib/anki_import'
import {
  primarySubtag,
  type CardLayout,
  type ExportScope,
  type PhraseConnectResult,
  type VocabConnectResult,
  type VocabExportCandidate,
} from '@/lib/anki_export'
import type { CardFields } from '@/lib/card_template'

export interface CardPreview {
  variant: string
  fields: CardFields
  qfmt: string
  afmt: string
  css: string
}

export interface ExportSegment {
  idx: number
  original: string
  translation: string | null
  start: number
  end: number
}

export interface LanguagePair {
  sourceLang: string
  targetLang: string
}

export interface VocabExportFilter extends LanguagePair {
  scope: ExportScope | { kind: 'words'; ids: number[] }
  statuses: number[]
  dicts?: string[] | null
}

export interface PhrasePayload {
  sourceText: string
  translation: string
  source: string
  videoId: string | null
  startSecs: number
  endSecs: number
}

export interface PhraseExportFilter extends LanguagePair {
  phrases: PhrasePayload[]
}

export interface VocabExportOptions {
  deckName: string
  includeAudio: boolean
  layout: CardLayout
}

export interface PhraseExportOptions {
  deckName: string
  includeAudio: boolean
}

export interface AnkiImportRequest extends LanguagePair {
  host: string
  deckName: string
  fieldName: string
  targetStatus: 1 | 2
}

export const useAnkiStore = defineStore('anki', () => {
  // ---- export ----

  const exportCandidates = (filter: VocabExportFilter) => invoke<VocabExportCandidate[]>('get_vocab_export_candidates', { filter })

  // The primary subtag of the language each installed dictionary of the pair translates into, by
  // the dictionary's name.
  async function dictionaryTargets(pair: LanguagePair): Promise<Map<string, string>> {
    const targets = new Map<string, string>()
    try {
      const list = await invoke<{ name: string; target_lang?: string | null }[]>('list_dictionaries_for_pair', { ...pair })
      for (const d of list ?? []) if (d.target_lang) targets.set(d.name, primarySubtag(d.target_lang))
    } catch {
      // A dictionary list that cannot be read changes only which chips start chosen.
    }
    return targets
  }

  // The lessons a phrase export can pick from, by title (the id when a lesson has none).
  async function lessonChoices(): Promise<{ id: string; title: string }[]> {
    try {
      const rows = await invoke<{ id: string; title?: string | null }[]>('get_lessons')
      return (rows ?? []).map((l) => ({ id: l.id, title: l.title?.trim() || l.id }))
    } catch (e) {
      console.error('get_lessons failed:', e)
      return []
    }
  }

  const segments = (videoId: string) => invoke<ExportSegment[]>('get_segments', { videoId })
  const connectDecks = (host: string) => invoke<string[]>('list_anki_connect_decks', { host })

  // Asks where the package goes; null when the learner closed the dialog. In a browser the app
  // writes it to a file of its own, which the browser then downloads.
  const pickPackagePath = (defaultPath: string) => chooseSaveTarget(defaultPath, { name: 'Anki Package', extensions: ['apkg'] })

  // The written package: downloaded in a browser, shown in its folder in the window (the reveal
  // is a courtesy and never fails the export).
  function delivered(outputPath: string): void {
    const name = outputPath.split('/').pop() ?? outputPath
    if (!deliver(outputPath, name)) opener.revealItemInDir(outputPath).catch(() => {})
  }

  async function exportVocabPackage(filter: VocabExportFilter, options: VocabExportOptions, outputPath: string): Promise<void> {
    const done = await invoke<{ outputPath: string }>('export_vocab_apkg', { filter, options, outputPath })
    delivered(done.outputPath)
  }

  async function exportPhrasePackage(filter: PhraseExportFilter, options: PhraseExportOptions, outputPath: string): Promise<void> {
    const done = await invoke<{ outputPath: string }>('export_phrases_apkg', { filter, options, outputPath })
    delivered(done.outputPath)
  }

  const sendVocab = (filter: VocabExportFilter, options: VocabExportOptions, host: string) =>
    invoke<VocabConnectResult>('export_vocab_anki_connect', { filter, options, host })
  const sendPhrases = (filter: PhraseExportFilter, options: PhraseExportOptions, host: string) =>
    invoke<PhraseConnectResult>('export_phrases_anki_connect', { filter, options, host })

  // ---- card preview ----

  const previewVocabCard = (request: LanguagePair & { vocabId: number; layout: CardLayout; dicts: string[] | null }) =>
    invoke<CardPreview | null>('preview_vocab_card', { ...request })
  const previewPhraseCard = (request: LanguagePair & { sourceText: string; translation: string; source: string }) =>
    invoke<CardPreview | null>('preview_phrase_card', { ...request })

  // ---- import ----

  // The learner's native language, the default meaning of imported words; null when unset or
  // unreadable.
  async function nativeLanguage(): Promise<string | null> {
    try {
      return (await invoke<string | null>('load_native_language'))?.trim() || null
    } catch {
      return null
    }
  }

  // Anki's decks when AnkiConnect answers; rejects when Anki cannot be reached.
  async function reachDecks(host: string): Promise<string[]> {
    await invoke('ankiconnect_ping', { host })
    return await invoke<string[]>('list_anki_connect_decks', { host })
  }

  const previewDeck = (host: string, deckName: string) => invoke<AnkiDeckPreview>('ankiconnect_preview_deck', { host, deckName })

  // Whether words of this language fold into their lemmas on import. The table is loaded only to
  // ask and released again at once, whatever the answer.
  async function hasLemmas(lang: string): Promise<boolean> {
    let available = false
    try {
      await invoke('load_lemma_table', { lang })
      available = (await invoke<boolean>('has_lemma_table_loaded', { lang })) === true
    } catch {
      available = false
    }
    invoke('release_lemma_table', { lang }).catch(() => {})
    return available
  }

  const importDeck = (request: AnkiImportRequest) => invoke<AnkiImportSummary>('import_vocab_from_ankiconnect', { ...request })

  return {
    exportCandidates,
    dictionaryTargets,
    lessonChoices,
    segments,
    connectDecks,
    pickPackagePath,
    exportVocabPackage,
    exportPhrasePackage,
    sendVocab,
    sendPhrases,
    previewVocabCard,
    previewPhraseCard,
    nativeLanguage,
    reachDecks,
    previewDeck,
    hasLemmas,
    importDeck,
  }
})
