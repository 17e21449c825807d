// The pages' guided tours: what each step points at and says.
import type { CoachMark } from './coach_marks'

export const HOME_SETUP_MARKS: CoachMark[] = [
  {
    target: "[data-tip='selectors-row']",
    title: 'Pick your models and languages',
    body: "Choose the translation model (local is offline, cloud is faster), the source language the video is in, and the target language you want translations in. Adjust each selector to the right, then click Got it when you're ready.",
    position: 'left',
    align: 'start',
  },
]

// What the create button is about to do for this source: a local file is not downloaded, and
// nothing is translated while no target language is chosen.
export function homeCreateMarks(o: { local: boolean; translate: boolean }): CoachMark[] {
  const steps = [o.local ? null : 'download the video', o.local ? 'transcribe the file' : 'transcribe the audio', o.translate ? 'translate it' : null].filter(
    (s): s is string => s !== null,
  )
  const work = steps.length === 3 ? `${steps[0]}, ${steps[1]}, and ${steps[2]}` : steps.join(' and ')
  return [
    {
      target: "[data-tip='create-lesson']",
      title: 'Create your lesson',
      body: `Hit this button to start processing. The app will ${work}.`,
      position: 'bottom',
    },
  ]
}

export const QUEUE_MARKS: CoachMark[] = [
  {
    target: '.queue-card',
    title: 'Your lesson is being created',
    body: "The app downloads, transcribes, and translates your video automatically. When it's done, click the card to open your lesson.",
    position: 'bottom',
  },
]

const lessonMark = (target: string, title: string, body: string): CoachMark => ({ target, title, body, position: 'left', align: 'start' })

export const LESSON_TOUR_MARKS: CoachMark[] = [
  lessonMark("[data-tip='view']", 'View mode', 'Switch between Reading (transcript beside video) and Video (full-screen player with subtitles).'),
  lessonMark("[data-tip='reading']", 'Reading controls', 'Auto-scroll follows playback, adjust text size, and change speed with comma (,) and period (.).'),
  lessonMark(
    "[data-tip='vocabulary']",
    'Vocabulary tracking',
    'Toggle word lookup to click any word and track it. Press K to mark the selected word as known, L to track it as learning, or I to ignore it.',
  ),
  lessonMark("[data-tip='output']", 'Export your work', 'Copy the full transcript or export as VTT subtitles or plain text.'),
  lessonMark(
    "[data-tip='player']",
    'Video player',
    'Your video lives here. Press Space to play / pause, arrow keys to skip 5 seconds, and T to peek at the translation.',
  ),
  {
    target: '.dialogue-line',
    title: 'Transcript line controls',
    body: 'Click the play button to hear a line. Hover to reveal timing nudge (±50 ms) and merge controls between lines.',
    position: 'bottom',
  },
  {
    target: '.wl-token',
    title: 'Click any word to look it up',
    body: 'With word lookup on, every word in the transcript is clickable. Click one to see translations in the sidebar, then press L to track it as learning, K as known, or I to ignore it.',
    position: 'bottom',
  },
]

export const DICT_INSTALL_MARKS: CoachMark[] = [
  {
    target: '.dict-panel',
    title: 'Install an offline dictionary',
    body: 'Right now lookups in this panel fall back to Google Translate. Install the matching offline dictionary in one tap for richer definitions, IPA, etymology, and related words.',
    position: 'left',
  },
]

// A book page has no view switch, player or transcript lines: its tour is the lesson tour's steps
// that point at what a book page shows, under the same key, so the tour is seen once in all.
const BOOK_PAGE_TARGETS = new Set(["[data-tip='reading']", "[data-tip='vocabulary']", "[data-tip='output']", '.wl-token'])
export const BOOK_TOUR_MARKS: CoachMark[] = LESSON_TOUR_MARKS.filter((m) => BOOK_PAGE_TARGETS.has(m.target))
