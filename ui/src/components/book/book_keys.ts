import type { InjectionKey, Ref } from 'vue'

// The book's language tag as the book gives it (for example "zh-TW"): the language of its text,
// for screen readers and for the choice of CJK glyphs. Lookups use its primary subtag instead.
export const BOOK_LANG_KEY: InjectionKey<Ref<string>> = Symbol('bookLang')
