import { createMemoryHistory, createRouter, createWebHashHistory } from 'vue-router'
import { afterPaintWhenIdle } from '@/lib/after_paint'
import { historyAfterPaint } from '@/lib/history_after_paint'
import { loadOnce } from '@/lib/load_once'
import { hostedByWindow } from '@/native'
// The first page shown at every start comes with the app's own code, not in a second round of
// requests after it.
import HomePage from '@/pages/HomePage.vue'

// A lesson opened from its card must not wait a task for code that is already in (see loadOnce).
const lessonPage = loadOnce(() => import('@/pages/LessonPage.vue'))
const lessonStore = loadOnce(() => import('@/stores/lesson'))

// The window's address never changes: history lives in memory and the first page is "/". A browser
// tab keeps its pages in its own history ("#/library"), so that its Back and Forward move between
// them: with history in memory, Back left the app, and Forward loaded the page afresh, without the
// address's token, which ends the tab's session. The tab's address changes after the new page paints.
export const router = createRouter({
  history: hostedByWindow() ? createMemoryHistory() : historyAfterPaint(createWebHashHistory()),
  routes: [
    { path: '/', name: 'home', component: HomePage },
    { path: '/library', name: 'library', component: () => import('@/pages/LibraryPage.vue') },
    { path: '/vocabulary', name: 'vocabulary', component: () => import('@/pages/VocabularyPage.vue') },
    { path: '/queue', name: 'queue', component: () => import('@/pages/QueuePage.vue') },
    { path: '/lesson', name: 'lesson', component: lessonPage },
  ],
})

// The lesson page is the one opened from every other page: its code is fetched once the first page
// is idle, so opening a lesson waits only for the lesson.
router
  .isReady()
  .then(() => afterPaintWhenIdle())
  .then(() => Promise.all([lessonPage(), lessonStore()]))
  .then(() => import('@/components/lesson/first_screen_type'))
  .then((type) => type.setUpFirstScreenType())
  // The lesson store hears of changes to stored lessons from then on, so that a lesson opened and
  // closed can be kept for the next open (see the store).
  .then(() => lessonStore())
  .then((store) => void store.useLessonStore())
  .catch(() => {})

// Whatever opens a media lesson (a card, a link), the lesson and its first lines are asked for at
// the click, and the page changes once they are in (a short while at most): the lesson page is
// then built with its first lines in one go. The lesson store comes with the lesson page's code,
// not with the first page's.
router.beforeEach(async (to) => {
  const id = to.name === 'lesson' ? to.query.videoId : null
  if (typeof id !== 'string' || !id) return
  const { useLessonStore } = await lessonStore()
  await useLessonStore().prefetch(id)
})
