import type { InjectionKey, Ref } from 'vue'

// What the lesson page hands down to every segment without threading it through each layout.
export const MINE_BUTTONS_KEY: InjectionKey<Ref<boolean>> = Symbol('mineButtons')
export const MINE_SEGMENT_KEY: InjectionKey<(index: number) => void> = Symbol('mineSegment')
