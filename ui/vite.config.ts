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

export default defineConfig({
  plugins: [vue(), scriptNonce()],
  resolve: { alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) } },
  // The page's policy allows scripts from 'self' only: no inline preload helper.
  build: { modulePreload: { polyfill: false }, outDir: 'dist', emptyOutDir: true },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts'],
    setupFiles: ['tests/support/contract_setup.ts'],
  },
})
