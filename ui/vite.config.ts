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

// The page's first script is small and loads the app's code (src/app_start.ts) itself; the page
// names that code, its styles and the interface's font too, so that they are fetched while the
// first script runs.
// The start code stays in these two scripts. Both other layouts were measured, and the home page
// painted later with each. Split into more scripts (the framework in parts of its own, parsed side
// by side), it painted about 40 ms later: the app's code is parsed before the main thread needs it
// anyway, and every extra script adds its own fetch and module tasks to that thread, which is busy
// from the end of the page's parse to the first paint. Merged into one script, it painted about
// 20 ms later: the first calls are then sent only once all of the code is parsed.
function preloadAppCode(): Plugin {
  return {
    name: 'varnook-preload-app-code',
    transformIndexHtml: {
      order: 'post',
      handler: (html, ctx) => {
        if (!ctx.bundle) return html // the dev server loads modules as asked
        const chunks = Object.values(ctx.bundle).filter((c) => c.type === 'chunk')
        const app = chunks.find((c) => c.facadeModuleId?.endsWith('/src/app_start.ts'))
        if (!app) throw new Error('the build has no chunk of src/app_start.ts to preload')
        const scripts = new Set<string>()
        const styles = new Set<string>()
        const visit = (file: string) => {
          const chunk = chunks.find((c) => c.fileName === file)
          if (!chunk || scripts.has(file)) return
          scripts.add(file)
          for (const css of chunk.viteMetadata?.importedCss ?? []) styles.add(css)
          for (const dep of chunk.imports) if (dep !== ctx.chunk?.fileName) visit(dep)
        }
        visit(app.fileName)
        // The Latin faces of the interface's font: asked for with the page, not once the first
        // layout finds text that needs them, so the first frame is drawn in them and not again.
        const fonts = Object.keys(ctx.bundle).filter((file) => /\/inter-latin-(400|600)-normal-[^/]*\.woff2$/.test(file))
        if (fonts.length !== 2) throw new Error(`the build has ${fonts.length} Latin Inter faces to preload, not 2`)
        // The first screen's styles are in the page itself, not fetched: the first script runs
        // once the page is parsed and its style sheets are in, and fetched sheets would hold it
        // back. Each sheet in the page also keeps a link that loads nothing (disabled): the code's
        // loader, which fetches the sheets a chunk needs unless the page links them already,
        // finds it and takes the sheet as there, instead of adding its rules a second time.
        const inPage = (file: string) => {
          const sheet = ctx.bundle?.[file]
          if (sheet?.type !== 'asset') throw new Error(`the build has no style sheet ${file} to put in the page`)
          const rules = String(sheet.source).replace(/<\/style/gi, '<\\/style')
          return `<style>${rules}</style><link rel="stylesheet" disabled href="/${file}">`
        }
        // The entry's own sheet stands where the build linked it, the app code's after the links.
        const page = html.replace(/<link rel="stylesheet" crossorigin href="\/([^"]+\.css)">/g, (_, file: string) => inPage(file))
        return {
          html: page.replace('</head>', `${[...styles].map(inPage).join('')}</head>`),
          tags: [
            ...fonts.map((file) => ({ tag: 'link', attrs: { rel: 'preload', as: 'font', type: 'font/woff2', crossorigin: true, href: `/${file}` }, injectTo: 'head' as const })),
            ...[...scripts].map((file) => ({ tag: 'link', attrs: { rel: 'modulepreload', crossorigin: true, href: `/${file}` }, injectTo: 'head' as const })),
          ],
        }
      },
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
      // The code every page starts with is not the lesson's to compile ahead, and it is left to
      // compile lazily: compiled in full as it loads (the framework with it, or without it in a
      // chunk of its own), it held the home page's first paint back by tens of milliseconds: every
      // function is then compiled, far more than the first screen runs.
      const startCode = new Set<string>()
      const visit = (file: string) => {
        const chunk = bundle[file]
        if (chunk?.type !== 'chunk' || startCode.has(file)) return
        startCode.add(file)
        chunk.imports.forEach(visit)
      }
      for (const chunk of Object.values(bundle))
        if (chunk.type === 'chunk' && (chunk.isEntry || chunk.facadeModuleId?.endsWith('/src/app_start.ts'))) visit(chunk.fileName)
      for (const file of [lesson.fileName, ...lesson.imports]) {
        const chunk = bundle[file]
        if (chunk?.type === 'chunk' && !startCode.has(file)) chunk.code = `//# allFunctionsCalledOnLoad\n${chunk.code}`
      }
    },
  }
}

export default defineConfig({
  plugins: [vue({ features: { optionsAPI: false } }), scriptNonce(), preloadAppCode(), eagerLessonCode()],
  resolve: { alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) } },
  // The page's policy allows scripts from 'self' only: no inline preload helper.
  build: { modulePreload: { polyfill: false }, outDir: 'dist', emptyOutDir: true },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts'],
    setupFiles: ['tests/support/contract_setup.ts'],
    // A test's first mount compiles its components on first use: a second alone, but on a machine
    // busy with other builds and browsers the default 5 s has run out before the test did.
    testTimeout: 20_000,
  },
})
