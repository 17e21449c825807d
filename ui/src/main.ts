import '@fontsource/inter/400.css'
import '@fontsource/inter/600.css'
import './fonts.css'
import './styles.css'
import { bootToken, installExternalLinkHandler, keepDroppedFilesInPage, onSessionRefused, type SessionEnd } from '@/native'
import { startEarlyReads } from '@/services/early_reads'
import { initPrefs, onPrefFromOtherTab } from '@/services/prefs_file'
import { applyTheme } from './theme'

// This script is small and runs first: it opens the channel and reads the preferences and what the
// first screen shows of the models while the app's code (fetched beside it, see the page's module
// preloads) is still being parsed.
const appCode = import('./app_start')

let ended = false

// A tab without a session shows only that, in place of whatever it showed: no set-up, no page
// whose every call fails.
function showSessionEnded(why: SessionEnd = 'refused'): void {
  if (ended) return
  ended = true
  void appCode.then((app) => app.mountSessionEnded(why))
}

// The printed address opened again in this tab differs from the page's own only in its fragment,
// which the browser takes as a move within the page: start afresh from it. The address is taken
// as it was opened: the router may already have rewritten the fragment as one of its pages.
window.addEventListener('hashchange', (event) => {
  const opened = new URL(event.newURL)
  if (!new URLSearchParams(opened.hash.slice(1)).get('token')) return
  window.history.replaceState(null, '', opened.href)
  window.location.reload()
})

async function start(): Promise<void> {
  // Take the channel token (and clear it from the address) before anything else runs. A browser
  // tab gets it once, from the address the app printed: a reloaded tab has none.
  if (!bootToken()) return showSessionEnded()
  onSessionRefused(showSessionEnded)
  installExternalLinkHandler()
  keepDroppedFilesInPage()
  const prefs = initPrefs()
  startEarlyReads()
  const app = await appCode
  await prefs
  if (ended) return // refused while the preferences loaded
  applyTheme()
  // A theme chosen in another page of the app (the window, a tab) holds in this one too.
  onPrefFromOtherTab('theme', applyTheme)
  app.mountApp()
}

void start()
