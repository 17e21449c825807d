// Choosing and saving files, in the window or in a plain browser. The window shows the shell's
// native dialogs; a browser has none to show (a headless run), so there its own file chooser
// picks files, which are sent to the app with their progress on show, and a saved file is a
// download.

import { toast } from '@/services/toast'
import { dialog, downloadAppFile, downloadText, hostedByWindow, invoke, pickFiles, sendFile, type DialogFilter } from '@/native'
import { sendingText } from '@/lib/browser_files'

// How far a file on its way to the app is: its name, and bytes of its size (0 as it starts).
export type SendingNews = (name: string, sent: number, total: number) => void

export interface ChooseOptions {
  multiple?: boolean
  filters: DialogFilter[]
  // In a browser only: more extensions the chooser offers, of files that go with the chosen one
  // (a dictionary's .idx and .dict beside its .ifo), sent into the same folder.
  companions?: string[]
  // In a browser only: a page that shows the sending itself; without it a notice does.
  onSend?: SendingNews
}

// Sends files in turn, telling `onSend` how far each is; rejects with the app's reason for the
// first file it refuses.
async function sendEach(files: File[], together: boolean, onSend: SendingNews): Promise<string[]> {
  const paths: string[] = []
  for (const file of files) {
    onSend(file.name, 0, file.size)
    paths.push(await sendFile(file, (sent, total) => onSend(file.name, sent, total), together ? paths[0] : undefined))
  }
  return paths
}

// Sends files in turn, with one notice that follows the progress unless the page shows it.
async function sendAll(files: File[], together: boolean, onSend?: SendingNews): Promise<string[]> {
  if (onSend) return sendEach(files, together, onSend)
  const notice = toast.loading(sendingText(files[0].name, 0, files[0].size), { duration: Infinity })
  try {
    return await sendEach(files, together, (name, sent, total) => toast.loading(sendingText(name, sent, total), { id: notice, duration: Infinity }))
  } finally {
    toast.dismiss(notice)
  }
}

// The local paths of the files the learner chose; none when the choice was dismissed.
export async function chooseFiles(options: ChooseOptions): Promise<string[]> {
  if (hostedByWindow()) {
    const answer = await dialog.open({ multiple: options.multiple, filters: options.filters })
    if (!answer) return []
    return Array.isArray(answer) ? answer : [answer]
  }
  const companions = options.companions ?? []
  const filters = companions.length ? [...options.filters, { name: 'Companion files', extensions: companions }] : options.filters
  const files = await pickFiles({ multiple: options.multiple || companions.length > 0, filters })
  if (files.length === 0) return []
  return sendAll(files, companions.length > 0, options.onSend)
}

// Files dropped on the page in a browser, sent to the app as chosen ones are.
export async function sendDroppedFiles(files: File[], onSend?: SendingNews): Promise<string[]> {
  if (files.length === 0) return []
  return sendAll(files, false, onSend)
}

// Saves text the page made: in the window where the learner chooses in the save dialog (null
// when dismissed), in a browser as a download (null: the browser saves it).
export async function saveText(name: string, content: string, filter: DialogFilter): Promise<string | null> {
  if (!hostedByWindow()) {
    downloadText(name, content)
    return null
  }
  const path = await dialog.save({ defaultPath: name, filters: [filter] })
  if (!path) return null
  await invoke('write_text_file', { path, content })
  return path
}

// Where a file the app writes goes: in the window the learner's choice in the save dialog (null
// when dismissed); in a browser a file of the app's own, which `deliver` then offers as a download.
export async function chooseSaveTarget(name: string, filter: DialogFilter): Promise<string | null> {
  if (hostedByWindow()) return dialog.save({ defaultPath: name, filters: [filter] })
  return invoke<string>('prepare_download', { name })
}

// After the app wrote the file: in a browser it is saved as a download; the window has it where
// the learner chose already.
export function deliver(path: string, name: string): boolean {
  if (hostedByWindow()) return false
  downloadAppFile(path, name)
  return true
}
