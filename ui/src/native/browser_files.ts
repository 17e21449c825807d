// Files chosen and saved when no window hosts the page (a headless run opened in a browser):
// the shell has no dialog to show then, so the browser's own means stand in. A chosen file is
// sent to the app's `/upload` route, which writes it to a file of its own and answers that
// file's path; the importers read it as they read a path from a dialog. A saved file is a
// download: of bytes the page holds, or of a file the app wrote, fetched at its /asset address
// (streamed from disk, so a large Anki package never sits in the page's memory).

import { assetToken, bootToken } from './token'

// Whether a window hosts this page: its user script hands the page its tokens before any script
// runs. A browser gets them in the address instead.
export function hostedByWindow(): boolean {
  return !!window.__VARNOOK_BOOT__?.token
}

export interface FileFilter {
  name: string
  extensions: string[]
}

// The browser chooser's `accept` list for dialog filters: ".mp4,.mov,…".
export function acceptList(filters: FileFilter[]): string {
  return [...new Set(filters.flatMap((f) => f.extensions.map((e) => `.${e.toLowerCase()}`)))].join(',')
}

// Shows the browser's file chooser; resolves the chosen files, none when it is dismissed.
export function pickFiles(options: { multiple?: boolean; filters?: FileFilter[] }): Promise<File[]> {
  return new Promise((resolve) => {
    const input = document.createElement('input')
    input.type = 'file'
    input.multiple = !!options.multiple
    if (options.filters?.length) input.accept = acceptList(options.filters)
    input.style.display = 'none'
    const done = (files: File[]) => {
      input.remove()
      resolve(files)
    }
    input.addEventListener('change', () => done([...(input.files ?? [])]), { once: true })
    input.addEventListener('cancel', () => done([]), { once: true })
    document.body.appendChild(input)
    input.click()
  })
}

// How far a file has been sent: bytes of the file's size.
export type SendProgress = (sent: number, total: number) => void

function uploadHeaders(file: File, beside?: string): Record<string, string> {
  const headers: Record<string, string> = { 'X-Varnook-Token': bootToken() ?? '', 'X-File-Name': encodeURIComponent(file.name) }
  if (beside) headers['X-Upload-Beside'] = beside
  return headers
}

// The app's refusal as it said it, or what went wrong on the way.
function refusalText(status: number, body: string, name: string): string {
  const text = body.trim()
  if (status === 0) return `“${name}” could not be sent to the app: the connection was lost.`
  return text && status !== 403 ? text : `The app refused “${name}” (${status}).`
}

// Sends `file` to the app and resolves the path of the app's copy; rejects with the app's reason
// for a file it will not take (too large, no room), asked before any byte is sent. `beside`: the
// path of a file sent before that this one belongs with (a dictionary's parts).
export async function sendFile(file: File, onProgress?: SendProgress, beside?: string): Promise<string> {
  const asked = await fetch('/upload', { method: 'POST', headers: { ...uploadHeaders(file, beside), 'X-File-Length': String(file.size) } })
  if (!asked.ok) throw new Error(refusalText(asked.status, await asked.text(), file.name))
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest()
    request.open('POST', '/upload')
    for (const [name, value] of Object.entries(uploadHeaders(file, beside))) request.setRequestHeader(name, value)
    request.upload.onprogress = (event) => onProgress?.(event.loaded, file.size)
    request.onload = () => {
      if (request.status !== 200) return reject(new Error(refusalText(request.status, request.responseText, file.name)))
      try {
        resolve(JSON.parse(request.responseText).path as string)
      } catch {
        reject(new Error(refusalText(request.status, '', file.name)))
      }
    }
    request.onerror = () => reject(new Error(refusalText(0, '', file.name)))
    request.send(file)
  })
}

function download(href: string, name: string): void {
  const link = document.createElement('a')
  link.href = href
  link.download = name
  link.style.display = 'none'
  document.body.appendChild(link)
  link.click()
  link.remove()
}

// Saves text the page made as a download named `name`.
export function downloadText(name: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain;charset=utf-8' }))
  download(url, name)
  setTimeout(() => URL.revokeObjectURL(url), 60_000)
}

// Saves a file the app wrote (at a path prepare_download gave) as a download named `name`.
export function downloadAppFile(path: string, name: string): void {
  download(`${window.location.origin}/asset/${assetToken() ?? ''}/${encodeURIComponent(path)}`, name)
}

// A file dropped where the page does not take it would be opened by the browser in place of the
// page, and the tab, whose session came once with its address, could not come back to the app.
// The window never leaves the app on a drop; in a browser a file dropped outside the places that
// take one is refused instead. A place that takes files handles the drop before it gets here.
export function keepDroppedFilesInPage(): void {
  if (hostedByWindow()) return
  const refuse = (event: DragEvent) => {
    if (event.defaultPrevented || !event.dataTransfer?.types.includes('Files')) return
    event.preventDefault()
    event.dataTransfer.dropEffect = 'none'
  }
  window.addEventListener('dragover', refuse)
  window.addEventListener('drop', refuse)
}
