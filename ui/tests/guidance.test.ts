import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h, ref } from 'vue'
import { deferred, fake, settle } from './support/fake_native'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)

import CoachMarks from '@/components/CoachMarks.vue'
import UnidicInstallBanner from '@/components/UnidicInstallBanner.vue'
import { placeTooltip, resetSlotForTests, type CoachMark } from '@/lib/coach_marks'
import { getPref, initPrefs, resetPrefsForTests } from '@/services/prefs'
import { homeCreateMarks } from '@/lib/tours'

describe('tooltip placement', () => {
  // A target 100 wide and 40 high at (400, 300) in a 1000 × 700 window.
  const rect = { top: 300, left: 400, right: 500, bottom: 340, width: 100, height: 40 }
  it.each([
    { name: 'below, centred', side: 'bottom', align: 'center', r: rect, want: { top: 360, left: 310 } },
    { name: 'above, at the start', side: 'top', align: 'start', r: rect, want: { bottom: 420, left: 408 } },
    { name: 'below, at the end', side: 'bottom', align: 'end', r: rect, want: { top: 360, right: 508 } },
    { name: 'left, at the start', side: 'left', align: 'start', r: rect, want: { right: 620, top: 308 } },
    { name: 'right, centred', side: 'right', align: 'center', r: rect, want: { left: 520, top: 280 } },
    { name: 'left, at the end', side: 'left', align: 'end', r: rect, want: { right: 620, bottom: 368 } },
    { name: 'near the left edge', side: 'bottom', align: 'center', r: { ...rect, left: 0, right: 40, width: 40 }, want: { top: 360, left: 16 } },
    { name: 'near the bottom edge', side: 'bottom', align: 'center', r: { ...rect, top: 650, bottom: 690 }, want: { top: 520, left: 310 } },
    { name: 'near the right edge', side: 'right', align: 'start', r: { ...rect, left: 900, right: 990, width: 90 }, want: { left: 704, top: 308 } },
    { name: 'above a target below the window', side: 'top', align: 'center', r: { ...rect, top: 710, bottom: 750 }, want: { bottom: 16, left: 310 } },
  ] as const)('$name', ({ side, align, r, want }) => expect(placeTooltip(r, side, align, 1000, 700)).toEqual(want))
})

const marks = (name: string, steps = 1): CoachMark[] =>
  Array.from({ length: steps }, (_, i) => ({ target: `#${name}-${i}`, title: `${name} ${i}`, body: `about ${name} ${i}`, position: 'bottom' as const }))

// A page with targets that have a size (the test document lays nothing out).
function addTarget(id: string): void {
  const el = document.createElement('button')
  el.id = id
  el.getBoundingClientRect = () => ({ top: 10, left: 10, right: 60, bottom: 30, width: 50, height: 20, x: 10, y: 10, toJSON: () => ({}) })
  document.body.appendChild(el)
}

const tooltipTitles = () => [...document.querySelectorAll('[data-testid=coach-mark] h3')].map((e) => e.textContent)
const clickButton = (label: string) => [...document.querySelectorAll<HTMLButtonElement>('[data-testid=coach-mark] button')].find((b) => b.textContent === label)!.click()

async function loadPrefs(entries: [string, unknown][]) {
  fake.on('plugin:store|load', 1)
  fake.on('plugin:store|load_entries', { rid: 1, entries })
  fake.on('plugin:store|set', null)
  fake.on('plugin:store|save', null)
  await initPrefs()
}

describe('guided tours', () => {
  beforeEach(() => {
    document.body.innerHTML = ''
    fake.reset()
    resetPrefsForTests()
    resetSlotForTests()
    vi.useFakeTimers()
    for (const id of ['a-0', 'a-1', 'b-0']) addTarget(id)
  })
  afterEach(() => vi.useRealTimers())

  function mountTours(show = ref(true)) {
    const Page = defineComponent(() => () => [
      h(CoachMarks, { marks: marks('a', 2), storageKey: 'tour.a' }),
      h(CoachMarks, { marks: marks('b'), storageKey: 'tour.b', show: show.value }),
    ])
    return mount(Page, { attachTo: document.body })
  }

  it('shows one tour at a time: the second starts 400 ms after the first ends, each once', async () => {
    await loadPrefs([])
    mountTours()
    await vi.advanceTimersByTimeAsync(399)
    expect(tooltipTitles()).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(tooltipTitles()).toEqual(['a 0'])
    clickButton('Next')
    await vi.advanceTimersByTimeAsync(0)
    expect(tooltipTitles()).toEqual(['a 1'])
    clickButton('Got it')
    await vi.advanceTimersByTimeAsync(399)
    expect(tooltipTitles()).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(tooltipTitles()).toEqual(['b 0'])
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await vi.advanceTimersByTimeAsync(0)
    expect(tooltipTitles()).toEqual([])
    expect([getPref('tour.a'), getPref('tour.b'), getPref('tour.skippedAll')]).toEqual([true, true, undefined])
  })

  it('"Skip tour" ends every tour not yet shown, on any page', async () => {
    await loadPrefs([])
    mountTours()
    await vi.advanceTimersByTimeAsync(400)
    clickButton('Skip tour')
    await vi.advanceTimersByTimeAsync(1000)
    expect(tooltipTitles()).toEqual([])
    expect([getPref('tour.a'), getPref('tour.b'), getPref('tour.skippedAll')]).toEqual([true, undefined, true])
    expect(fake.callsOf('plugin:store|set').map((c) => c.key)).toEqual(['tour.a', 'tour.skippedAll'])
  })

  it.each([
    { name: 'its key is true', prefs: [['tour.a', true]] as [string, unknown][], show: true, want: ['b 0'] },
    { name: 'all were skipped', prefs: [['tour.skippedAll', true]] as [string, unknown][], show: true, want: [] },
    { name: 'not offered', prefs: [['tour.a', true]] as [string, unknown][], show: false, want: [] },
  ])('a tour stays away when $name', async ({ prefs, show, want }) => {
    await loadPrefs(prefs)
    mountTours(ref(show))
    await vi.advanceTimersByTimeAsync(400)
    expect(tooltipTitles()).toEqual(want)
  })

  it('hides while its target is missing and goes on when it shows', async () => {
    await loadPrefs([])
    document.getElementById('a-0')!.remove()
    mountTours()
    await vi.advanceTimersByTimeAsync(700)
    expect(tooltipTitles()).toEqual([])
    addTarget('a-0')
    await vi.advanceTimersByTimeAsync(300)
    expect(tooltipTitles()).toEqual(['a 0'])
  })
})

describe('the create tip', () => {
  it.each([
    { name: 'video translated', local: false, translate: true, says: 'download the video, transcribe the audio, and translate it.' },
    { name: 'video untranslated', local: false, translate: false, says: 'download the video and transcribe the audio.' },
    { name: 'file translated', local: true, translate: true, says: 'transcribe the file and translate it.' },
    { name: 'file untranslated', local: true, translate: false, says: 'transcribe the file.' },
  ])('$name', ({ local, translate, says }) => {
    expect(homeCreateMarks({ local, translate })[0].body).toBe(`Hit this button to start processing. The app will ${says}`)
  })
})

describe('Japanese support banner', () => {
  beforeEach(() => {
    document.body.innerHTML = ''
    setActivePinia(createPinia())
    fake.reset()
    fake.on('plugin:event|listen', null)
  })

  const banner = () => document.querySelector('[data-testid=jp-banner]')
  const button = (label: string) => [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === label || b.getAttribute('aria-label') === label)!

  it('shows while one data set is missing and installs both at once, with their progress summed', async () => {
    fake.on('check_unidic_installed', true)
    fake.on('check_jmdict_installed', false)
    const unidic = deferred()
    const jmdict = deferred()
    fake.on('download_unidic', () => unidic.promise)
    fake.on('download_jmdict', () => jmdict.promise)
    const onInstalled = vi.fn()
    mount(UnidicInstallBanner, { props: { onInstalled }, attachTo: document.body })
    await settle()
    expect(banner()!.textContent).toContain('Japanese reading support not installed.')
    button('Install Japanese support').click()
    await settle()
    expect(fake.calls.filter((c) => c.cmd.startsWith('download_')).map((c) => c.cmd)).toEqual(['download_unidic', 'download_jmdict'])
    fake.emit('unidic-download-progress', { phase: 'downloading', percent: 50, downloaded_mb: 10, total_mb: 20 })
    fake.emit('jmdict-download-progress', { phase: 'downloading', percent: 25, downloaded_mb: 5, total_mb: 40 })
    await settle()
    expect(document.querySelector('[data-testid=jp-progress]')!.textContent).toContain('Downloading Japanese support 15 / 60 MB')
    expect(document.querySelector('[role=progressbar]')!.getAttribute('aria-valuenow')).toBe('25')
    fake.emit('unidic-download-progress', { phase: 'extracting', percent: 100, downloaded_mb: 20, total_mb: 20 })
    fake.emit('jmdict-download-progress', { phase: 'extracting', percent: 100, downloaded_mb: 40, total_mb: 40 })
    await settle()
    expect(document.querySelector('[data-testid=jp-progress]')!.textContent).toContain('Extracting…')
    unidic.resolve(null)
    jmdict.resolve(null)
    await settle()
    expect(onInstalled).toHaveBeenCalledOnce()
    await settle()
    expect(banner()).toBeNull()
  })

  it('goes back to its button after a cancel (no error) or a failure (its text)', async () => {
    fake.on('check_unidic_installed', false)
    fake.on('check_jmdict_installed', false)
    fake.on('cancel_unidic_download', null)
    fake.on('cancel_jmdict_download', null)
    fake.fail('download_unidic', 'cancelled')
    const jmdict = deferred()
    fake.on('download_jmdict', () => jmdict.promise)
    mount(UnidicInstallBanner, { attachTo: document.body })
    await settle()
    button('Install Japanese support').click()
    await settle()
    button('Cancel download').click()
    jmdict.reject(new Error('Download failed: checksum mismatch'))
    await settle()
    expect(fake.calls.filter((c) => c.cmd.startsWith('cancel_')).map((c) => c.cmd)).toEqual(['cancel_unidic_download', 'cancel_jmdict_download'])
    expect(document.querySelector('[role=alert]')!.textContent).toBe('Download failed: checksum mismatch')
    expect(button('Install Japanese support')).toBeDefined()
  })

  it('installs UniDic alone and says pitch accent is missing in a build without a JMdict download', async () => {
    fake.on('check_unidic_installed', false)
    fake.on('check_jmdict_installed', false)
    fake.on('check_jmdict_available', false)
    const unidic = deferred()
    fake.on('download_unidic', () => unidic.promise)
    const onInstalled = vi.fn()
    mount(UnidicInstallBanner, { props: { onInstalled }, attachTo: document.body })
    await settle()
    expect(document.querySelector('[data-testid=jp-no-jmdict]')!.textContent).toContain('Pitch accent is not available in this build')
    button('Install Japanese support').click()
    await settle()
    expect(fake.calls.filter((c) => c.cmd.startsWith('download_')).map((c) => c.cmd)).toEqual(['download_unidic'])
    unidic.resolve(null)
    await settle()
    expect(onInstalled).toHaveBeenCalledOnce()
    expect(banner()).toBeNull()
  })

  // The local archive is checked and unpacked without a download: the line names what is done.
  it.each([
    { name: 'LocalArchiveVerifying', jmdict: false, events: [['unidic', 'verifying', 0, 0, 0], ['unidic', 'verifying', 42, 0, 0]], line: 'Checking Japanese support files… 42%', bar: '42' },
    { name: 'LocalArchiveExtracting', jmdict: false, events: [['unidic', 'verifying', 100, 0, 0], ['unidic', 'extracting', 7, 0, 0]], line: 'Extracting… 7%', bar: '7' },
    { name: 'BeforeAnyEvent', jmdict: false, events: [], line: 'Downloading Japanese support', bar: '0' },
    { name: 'JmdictStillDownloading', jmdict: true, events: [['unidic', 'extracting', 50, 0, 0], ['jmdict', 'downloading', 12, 5, 40]], line: 'Downloading Japanese support 5 / 40 MB', bar: '13' },
    { name: 'BothExtracting', jmdict: true, events: [['unidic', 'extracting', 80, 0, 0], ['jmdict', 'extracting', 100, 40, 40]], line: 'Extracting… 80%', bar: '80' },
  ] as const)('progress line $name', async ({ jmdict, events, line, bar }) => {
    fake.on('check_unidic_installed', false)
    fake.on('check_jmdict_installed', false)
    fake.on('check_jmdict_available', jmdict)
    fake.on('download_unidic', () => deferred().promise)
    fake.on('download_jmdict', () => deferred().promise)
    mount(UnidicInstallBanner, { attachTo: document.body })
    await settle()
    button('Install Japanese support').click()
    await settle()
    for (const [kind, phase, percent, downloaded_mb, total_mb] of events) fake.emit(`${kind}-download-progress`, { phase, percent, downloaded_mb, total_mb })
    await settle()
    expect(document.querySelector('[data-testid=jp-progress] .progress-line span')!.textContent).toBe(line)
    expect(document.querySelector('[role=progressbar]')!.getAttribute('aria-valuenow')).toBe(bar)
  })

  // The hint says what the install really does: the archive on this computer or a download, its
  // size, and JMdict only where this build can download it.
  it.each([
    { name: 'LocalArchive', offer: { local: true, archive_bytes: 446_693_376 }, jmdict: false, says: 'Installs the UniDic archive already on this computer (447 MB; nothing to download), for word' },
    { name: 'Download', offer: { local: false, archive_bytes: 426 * 2 ** 20 }, jmdict: true, says: 'One-time download of the UniDic archive (about 447 MB), and the JMdict dictionary is downloaded once, for word' },
    { name: 'NoAnswer', offer: null, jmdict: false, says: 'One-time download of UniDic, for word' },
  ])('hint for $name', async ({ offer, jmdict, says }) => {
    fake.on('check_unidic_installed', false)
    fake.on('check_jmdict_installed', false)
    fake.on('check_jmdict_available', jmdict)
    if (offer) fake.on('get_unidic_offer', offer)
    else fake.fail('get_unidic_offer', 'Command get_unidic_offer not found')
    mount(UnidicInstallBanner, { attachTo: document.body })
    await settle()
    const hint = document.querySelector('[data-testid=jp-hint]')!.textContent!
    expect(hint.startsWith(says)).toBe(true)
    expect(hint).toContain("Skip if you don't plan to study Japanese.")
    expect(hint).not.toContain('80 MB')
    // Pitch accent comes from the JMdict database (its pitch table), not from UniDic.
    const credit = banner()!.querySelector('.credit')!.textContent!.replace(/\s+/g, ' ')
    expect(credit).toContain('pitch accent comes with that JMdict database')
    expect(credit).toContain('Word segmentation: UniDic')
    expect(credit).not.toMatch(/pitch accent: UniDic|pitch accent use UniDic/i)
  })

  it('stays hidden until both installed checks have answered', async () => {
    const slow = deferred()
    fake.on('check_unidic_installed', () => slow.promise)
    fake.on('check_jmdict_installed', false)
    mount(UnidicInstallBanner, { attachTo: document.body })
    await settle()
    expect(banner()).toBeNull()
    slow.resolve(true)
    await settle()
    expect(banner()).not.toBeNull()
  })
})
