/// <reference types="vite/client" />
declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}
interface Window {
  __VARNOOK_BOOT__?: { token?: string; assetToken?: string }
  __varnookSocket?: WebSocket
  __varnookPage?: string
}
