import { beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { fake, fakePrefsStore, settle } from './support/fake_native'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)

import { getPref, initPrefs, isBooleanPref, isIntInRange, isOneOf, resetPrefsForTests, setPref, usePref } from '@/services/prefs'
import { startTheme } from '@/theme'

const storeWith = fakePrefsStore

const writes = () => fake.calls.filter((c) => c.cmd === 'plugin:store|set' || c.cmd === 'plugin:store|save').map((c) => (c.cmd === 'plugin:store|set' ? ['set', c.args.key, c.args.value] : ['save']))

beforeEach(() => {
  fake.reset()
  resetPrefsForTests()
})

describe('preferences', () => {
  it('loads prefs.json once into the cache, in one call, and writes through the handle it gave', async () => {
    storeWith([['theme', 'dark']])
    fake.on('plugin:store|load_entries', { rid: 9, entries: [['theme', 'dark']] })
    await Promise.all([initPrefs(), initPrefs()])
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([['plugin:store|load_entries', { path: 'prefs.json', options: {} }]])
    expect(getPref('theme')).toBe('dark')
    setPref('theme', 'light')
    await settle()
    expect(fake.calls.slice(1)).toEqual([
      { cmd: 'plugin:store|set', args: { rid: 9, key: 'theme', value: 'light' } },
      { cmd: 'plugin:store|save', args: { rid: 9 } },
    ])
  })

  it('runs with an empty cache when the store cannot be opened, and still tries to write', async () => {
    fake.fail('plugin:store|load_entries', 'Command plugin:store|load_entries not allowed by ACL')
    fake.fail('plugin:store|load', 'Command plugin:store|load not allowed by ACL')
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await initPrefs()
    expect(warn).toHaveBeenCalledWith('[prefs] init failed; running with empty cache', expect.any(Error))
    setPref('sidebar-open', false)
    expect(getPref('sidebar-open')).toBe(false)
    await settle()
    expect(warn).toHaveBeenCalledWith('[prefs] set "sidebar-open" failed', expect.any(Error))
    expect(fake.calls.map((c) => c.cmd)).toEqual(['plugin:store|load_entries', 'plugin:store|load'])
    warn.mockRestore()
  })

  it('writes set then save for each change, in call order', async () => {
    storeWith([])
    await initPrefs()
    setPref('a', 1)
    setPref('b', 2)
    await settle()
    expect(writes()).toEqual([['set', 'a', 1], ['save'], ['set', 'b', 2], ['save']])
  })

  it.each([
    { name: 'width below range', key: 'lesson.sidebarWidth', stored: 250, fallback: 300, validator: isIntInRange(300, 480), want: 300 },
    { name: 'width above range', key: 'lesson.sidebarWidth', stored: 500, fallback: 300, validator: isIntInRange(300, 480), want: 300 },
    { name: 'fractional step', key: 'lesson.readingFontStep', stored: 2.5, fallback: 2, validator: isIntInRange(0, 4), want: 2 },
    { name: 'text step', key: 'lesson.readingFontStep', stored: '2', fallback: 2, validator: isIntInRange(0, 4), want: 2 },
    { name: 'retired mode', key: 'lesson.bookReadingMode', stored: 'both', fallback: 'original', validator: isOneOf(['original', 'translation']), want: 'original' },
    { name: 'non boolean sidebar', key: 'sidebar-open', stored: 'yes', fallback: true, validator: isBooleanPref, want: true },
  ])('usePref replaces an invalid value and writes it back after the paint: $name', async ({ key, stored, fallback, validator, want }) => {
    storeWith([[key, stored]])
    await initPrefs()
    const value = usePref(key, fallback, validator)
    expect(value.value).toBe(want)
    expect(getPref(key)).toBe(want)
    await nextTick()
    expect(writes()).toEqual([])
    await vi.waitFor(() => expect(writes()).toEqual([['set', key, want], ['save']]), { timeout: 10000 })
  })

  it('usePref writes a valid stored value never, and every change', async () => {
    storeWith([['sidebar-open', true]])
    await initPrefs()
    const open = usePref('sidebar-open', true, isBooleanPref)
    await new Promise((resolve) => setTimeout(resolve, 100))
    expect(writes()).toEqual([])
    open.value = false
    await nextTick()
    await settle()
    expect(writes()).toEqual([['set', 'sidebar-open', false], ['save']])
    expect(getPref('sidebar-open')).toBe(false)
  })

  it('usePref writes a missing value only once it is changed, and reads it as the default', async () => {
    storeWith([])
    await initPrefs()
    const open = usePref('sidebar-open', true, isBooleanPref)
    expect(open.value).toBe(true)
    expect(getPref('sidebar-open')).toBe(true)
    await new Promise((resolve) => setTimeout(resolve, 200))
    expect(writes()).toEqual([])
    open.value = false
    await nextTick()
    await settle()
    expect(writes()).toEqual([['set', 'sidebar-open', false], ['save']])
  })

  it('usePref writes a replaced invalid value once: the change made before the paint, not the default after it', async () => {
    storeWith([['sidebar-open', 'yes']])
    await initPrefs()
    const open = usePref('sidebar-open', true, isBooleanPref)
    open.value = false
    await nextTick()
    await new Promise((resolve) => setTimeout(resolve, 200))
    expect(writes()).toEqual([['set', 'sidebar-open', false], ['save']])
  })
})

describe('theme at start', () => {
  it.each([
    { stored: 'dark', prefersDark: false, want: 'dark' },
    { stored: 'light', prefersDark: true, want: 'light' },
    { stored: 'blue', prefersDark: true, want: 'dark' },
    { stored: undefined, prefersDark: false, want: 'light' },
  ])('$stored with system dark $prefersDark', ({ stored, prefersDark, want }) => {
    expect(startTheme(stored, prefersDark)).toBe(want)
  })
})
