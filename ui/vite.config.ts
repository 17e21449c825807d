import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import type { Plugin } from 'vite'

// Every script tag of the page carries the server's nonce placeholder; the server replaces it
// with a fresh nonce per answer and adds that nonce to the page's script-src.
function scriptNonce(): Plugin {
  return {
    name: 'varnook-script-nonce',
    transformIndexHtml: {
      order: 'post',
      handler: (html) => html.replace(/<script(?![^>]*\snonce=)/g, '<script nonce="__VARNOOK_SCRIPT_NONCE__"'),
    },
  }
}

// The lesson page's code is compiled in full when it is fetched (while the first page is idle),
// not function by function as the page first runs: V8 takes this comment at the top of a script
// as the hint to compile all its functions at once.
function eagerLessonCode(): Plugin {
  return {
    name: 'varnook-eager-lesson-code',
    generateBundle(_, bundle) {
      const lesson = Object.values(bundle).find((c) => c.type === 'chunk' && c.facadeModuleId?.endsWith('/pages/LessonPage.vue'))
      if (!lesson || lesson.type !== 'chunk') return
      for (const file of [lesson.fileName, ...lesson.imports]) {
        const chunk = bundle[file]
        if (chunk?.type === 'chunk' && !chunk.isEntry) chunk.code = `//# allFunctionsCalledOnLoad\n${chunk.code}`
      }
    },
  }
}

export default defineConfig({
  plugins: [vue(), scriptNonce(), eagerLessonCode()],
  resolve: { alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) } },
  // The page's policy allows scripts from 'self' only: no inline preload helper.
  build: { modulePreload: { polyfill: false }, outDir: 'dist', emptyOutDir: true },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts'],
    setupFiles: ['tests/support/contract_setup.ts'],
  },
})
