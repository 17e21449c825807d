import { beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, reactive } from 'vue'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { deferred, fake, settle } from './support/fake_native'

vi.mock('@/native', async () => (await import('./support/fake_native')).nativeModule)

import { useCommandQuery } from '@/composables/useCommandQuery'
import { useUpdater } from '@/composables/useUpdater'
import { effectiveValue, moveHighlight } from '@/lib/select_options'
import CustomSelect from '@/components/CustomSelect.vue'
import EmptyStateCard from '@/components/EmptyStateCard.vue'
import QueueTranscriptionCard from '@/components/QueueTranscriptionCard.vue'
import type { HistoryRow, QueueJob } from '@/lib/queue_job'

beforeEach(() => fake.reset())

describe('useCommandQuery', () => {
  it('keeps the answer of the latest arguments when an older answer comes last', async () => {
    const answers: Record<string, ReturnType<typeof deferred>> = { a: deferred(), b: deferred() }
    fake.on('get_things', (args: Record<string, unknown>) => answers[args.filter as string].promise)
    const args = reactive({ filter: 'a' })
    const query = useCommandQuery<string[]>('get_things', args)
    args.filter = 'b'
    await nextTick()
    answers.b.resolve(['b'])
    await settle()
    answers.a.resolve(['a'])
    await settle()
    expect(query.data.value).toEqual(['b'])
    expect(query.loading.value).toBe(false)
  })

  it('keeps the old data when a later run fails, and a new answer replaces mutated data', async () => {
    let answer: unknown = ['x']
    fake.on('get_things', () => {
      if (answer instanceof Error) throw answer
      return answer
    })
    const args = reactive({ n: 1 })
    const query = useCommandQuery<string[]>('get_things', args)
    await settle()
    answer = new Error('boom')
    await query.refetch()
    expect(query.data.value).toEqual(['x'])
    expect((query.error.value as Error).message).toBe('boom')
    query.mutate(['local'])
    answer = ['y']
    args.n = 2
    await settle()
    expect(query.data.value).toEqual(['y'])
    expect(query.error.value).toBeUndefined()
  })
})

describe('useCommandQuery enabled', () => {
  it('runs nothing while disabled and drops the answer of a run that was in flight', async () => {
    const answer = deferred()
    fake.on('get_info', () => answer.promise)
    const args = reactive({ url: '' })
    const query = useCommandQuery<string>('get_info', args, { enabled: () => args.url !== '' })
    await settle()
    expect(fake.callsOf('get_info')).toEqual([])
    expect(query.loading.value).toBe(false)
    args.url = 'a'
    await settle()
    expect(query.loading.value).toBe(true)
    args.url = ''
    await settle()
    answer.resolve('for a')
    await settle()
    expect(fake.callsOf('get_info')).toEqual([{ url: 'a' }])
    expect([query.data.value, query.loading.value]).toEqual([undefined, false])
  })
})

// A run that waits on a child program: one whose answer will not be used is ended by its id, one
// that answered is never sent a cancel.
describe('useCommandQuery cancel', () => {
  it('ends the run of superseded arguments, of a query turned off, and of a query gone', async () => {
    const answers = new Map<string, ReturnType<typeof deferred>>()
    fake.on('get_info', (args: Record<string, unknown>) => {
      answers.set(args.url as string, deferred())
      return answers.get(args.url as string)!.promise
    })
    fake.on('cancel_it', null)
    const args = reactive({ url: 'a' })
    const scope = effectScope()
    const query = scope.run(() => useCommandQuery<string>('get_info', args, { enabled: () => args.url !== '', cancel: { key: 'runId', command: 'cancel_it', idKey: 'id' } }))!
    const idOf = (url: string) => fake.callsOf('get_info').find((a) => a.url === url)!.runId
    await settle()
    args.url = 'b'
    await settle()
    expect(fake.callsOf('cancel_it')).toEqual([{ id: idOf('a') }])
    answers.get('b')!.resolve('info b')
    await settle()
    expect(query.data.value).toBe('info b')
    args.url = 'c'
    await settle()
    args.url = ''
    await settle()
    args.url = 'd'
    await settle()
    scope.stop()
    await settle()
    expect(new Set(fake.callsOf('get_info').map((a) => a.runId)).size).toBe(4)
    expect(fake.callsOf('cancel_it')).toEqual([{ id: idOf('a') }, { id: idOf('c') }, { id: idOf('d') }])
    answers.get('d')!.resolve('info d')
    await settle()
    expect(query.data.value).toBe('info b')
  })
})

describe('useCommandQuery arguments', () => {
  it('runs again when a nested argument changes and sends plain values', async () => {
    fake.on('get_page', (args: Record<string, unknown>) => args)
    const args = reactive({ filter: { statuses: [1] } })
    const query = useCommandQuery<Record<string, unknown>>('get_page', args)
    await settle()
    args.filter.statuses.push(2)
    await settle()
    expect(fake.callsOf('get_page')).toEqual([{ filter: { statuses: [1] } }, { filter: { statuses: [1, 2] } }])
    expect(query.data.value).toEqual({ filter: { statuses: [1, 2] } })
  })
})

describe('useUpdater', () => {
  it.each([
    { name: 'unfilled endpoint disables', text: 'update endpoint not configured: https://__R2_PUBLIC_URL_HOST__/latest.json', phase: 'disabled', error: '' },
    { name: 'other failure shows', text: 'Could not fetch a valid release JSON from the remote', phase: 'failed', error: 'Could not fetch a valid release JSON from the remote' },
  ])('$name', async ({ text, phase, error }) => {
    fake.fail('plugin:updater|check', text)
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const updater = useUpdater({ autoCheck: false })
    await updater.recheck()
    expect([updater.phase.value, updater.error.value]).toEqual([phase, error])
  })
})

describe('select choices', () => {
  const choices = [
    { value: 'a', label: 'A', disabled: true },
    { value: 'b', label: 'B' },
    { value: 'c', label: 'C', disabled: true },
    { value: 'd', label: 'D' },
  ]

  it('shows the first enabled choice for a value that is not a choice', () => {
    expect(effectiveValue(choices, 'zzz')).toBe('b')
    expect(effectiveValue(choices.map((c) => ({ ...c, disabled: true })), 'zzz')).toBe('')
  })

  it.each([
    { from: 1, step: 1 as const, want: 3 },
    { from: 3, step: 1 as const, want: 1 },
    { from: 1, step: -1 as const, want: 3 },
  ])('moves from $from by $step skipping disabled choices', ({ from, step, want }) => {
    expect(moveHighlight(choices, from, step)).toBe(want)
  })

  it('does not move when every choice is disabled', () => {
    expect(moveHighlight(choices.map((c) => ({ ...c, disabled: true })), 2, 1)).toBe(2)
  })
})

describe('EmptyStateCard', () => {
  it('shows a button only with a label', async () => {
    expect(mount(EmptyStateCard, { props: { title: 'No results found' } }).find('button').exists()).toBe(false)
    const card = mount(EmptyStateCard, { props: { title: 'Nothing', ctaLabel: 'Create your first lesson' } })
    await card.find('button').trigger('click')
    expect(card.emitted('ctaClick')).toHaveLength(1)
  })
})

describe('cut-off texts', () => {
  beforeEach(() => setActivePinia(createPinia()))
  const long = 'A very long title that the card cuts off with an ellipsis long before it ends'

  it.each([
    {
      name: 'queue card title',
      mountIt: () => mount(QueueTranscriptionCard, { props: { row: { id: 'r', title: long, status: 'done', completed_at: 0, duration_secs: 1 } as HistoryRow } }),
      selector: '.title',
    },
    { name: 'select trigger', mountIt: () => mount(CustomSelect, { props: { modelValue: 'a', options: [{ value: 'a', label: long }] } }), selector: '.value' },
  ])('$name carries its full text as a tooltip', ({ mountIt, selector }) => {
    expect(mountIt().get(selector).attributes('title')).toBe(long)
  })

  it('select options carry their full text as a tooltip', async () => {
    const select = mount(CustomSelect, { props: { modelValue: 'a', options: [{ value: 'a', label: long }] }, attachTo: document.body })
    await select.get('button').trigger('click')
    expect(document.querySelector('[role=option]')?.getAttribute('title')).toBe(long)
    select.unmount()
  })
})

describe('running job card', () => {
  // A long step that reports no percentage still moves: the bar slides and the elapsed time counts.
  it.each([
    { progress: 0, bar: 'indeterminate', value: undefined, status: 'Transcribing' },
    { progress: 35, bar: 'width: 35%;', value: '35', status: 'Transcribing 35%' },
  ])('at $progress% shows $status with the elapsed time', async ({ progress, bar, value, status }) => {
    vi.useFakeTimers({ now: 100_000 })
    const job = { id: 'j', status: 'transcribing', progress, addedAt: 0, startedAt: 58_000, title: 'Clip' } as QueueJob
    const card = mount(QueueTranscriptionCard, { props: { job } })
    expect(card.get('[data-testid=card-status]').text()).toBe(status)
    expect(card.get('[data-testid=card-time]').text()).toBe('42s elapsed')
    const fill = card.get('[role=progressbar] .progress-fill')
    expect(`${fill.classes().join(' ')} ${fill.attributes('style') ?? ''}`).toContain(bar)
    expect(card.get('[role=progressbar]').attributes('aria-valuenow')).toBe(value)
    await vi.advanceTimersByTimeAsync(401_000)
    expect(card.get('[data-testid=card-time]').text()).toBe('7m 23s elapsed')
    card.unmount()
    vi.useRealTimers()
  })
})


describe('lesson card press', () => {
  // A press that a release may turn into opening the lesson lets the page ask for it already;
  // a press on the card's own actions, with another button, or on a card that opens nothing
  // does not.
  const row = { id: 'r', title: 'Talk', status: 'done', completed_at: 0, duration_secs: 1 } as HistoryRow
  it.each([
    { name: 'main button on the card', clickable: true, on: '.title', button: 0, pressed: 1 },
    { name: 'main button on its delete action', clickable: true, on: '.actions button', button: 0, pressed: 0 },
    { name: 'second button on the card', clickable: true, on: '.title', button: 2, pressed: 0 },
    { name: 'a card that opens nothing', clickable: false, on: '.title', button: 0, pressed: 0 },
  ])('$name', async ({ clickable, on, button, pressed }) => {
    const card = mount(QueueTranscriptionCard, { props: { row, clickable } })
    card.get(on).element.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button }))
    expect(card.emitted('press') ?? []).toHaveLength(pressed)
    card.unmount()
  })
})
