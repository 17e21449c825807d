import { createMemoryHistory, createRouter } from 'vue-router'

// The window's address never changes: history lives in memory and the first page is "/".
export const router = createRouter({
  history: createMemoryHistory(),
  routes: [
    { path: '/', name: 'home', component: () => import('@/pages/HomePage.vue') },
    { path: '/library', name: 'library', component: () => import('@/pages/LibraryPage.vue') },
    { path: '/vocabulary', name: 'vocabulary', component: () => import('@/pages/VocabularyPage.vue') },
    { path: '/queue', name: 'queue', component: () => import('@/pages/QueuePage.vue') },
    { path: '/lesson', name: 'lesson', component: () => import('@/pages/LessonPage.vue') },
  ],
})
