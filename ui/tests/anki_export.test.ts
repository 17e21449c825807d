import { describe, expect, it } from 'vitest'
import {
  ankiConnectDeck,
  deckFileSlug,
  defaultDictionaries,
  definitionDicts,
  firstGloss,
  phraseSentToast,
  primaryLabel,
  progressView,
  vocabDeckName,
  vocabSentToast,
} from '@/lib/anki_export'
import { importReportLines, orderDecks, truncateCell } from '@/lib/anki_import'
import { buildPreviewDocument, furiganaToKana, furiganaToRuby, renderCardTemplate, stripFrontSide } from '@/lib/card_template'

describe('deck and file names', () => {
  it.each([
    { name: 'pair', source: 'es', target: 'en', want: 'Vocab · Spanish → English' },
    { name: 'unlisted code shows as itself', source: 'xx', target: 'de', want: 'Vocab · xx → German' },
  ])('vocabDeckName: $name', ({ source, target, want }) => expect(vocabDeckName(source, target)).toBe(want))

  it.each([
    { name: 'deck name', text: 'Vocab · Spanish → English', want: 'vocab-spanish-english' },
    { name: 'runs collapse, ends trimmed', text: '  My__Deck!! 2 ', want: 'my-deck-2' },
    { name: 'only punctuation', text: '¿¡…!?', want: 'vocab' },
    { name: 'non-latin letters', text: '日本語', want: 'vocab' },
  ])('deckFileSlug: $name', ({ text, want }) => expect(deckFileSlug(text)).toBe(want))
})

describe('stored definitions', () => {
  const entry = (senses: unknown, dict?: unknown) => ({ word: 'x', senses, ...(dict === undefined ? {} : { dict }) })
  it.each([
    { name: 'first gloss of first sense', def: JSON.stringify([entry([{ glosses: ['house', 'home'] }, { glosses: ['b'] }]), entry([{ glosses: ['c'] }])]), want: 'house' },
    { name: 'senses stored as text', def: JSON.stringify([entry(JSON.stringify([{ glosses: ['dog'] }]))]), want: 'dog' },
    { name: 'senses text not JSON', def: JSON.stringify([entry('not json')]), want: null },
    { name: 'gloss not a text', def: JSON.stringify([entry([{ glosses: [{ text: 'x' }] }])]), want: null },
    { name: 'no senses', def: JSON.stringify([entry([])]), want: null },
    { name: 'first entry without senses', def: JSON.stringify([entry([]), entry('[{"glosses":["window"]}]')]), want: 'window' },
    { name: 'blank or missing glosses skipped', def: JSON.stringify([entry([{ glosses: [] , source_gloss: 'a home' }, { glosses: [' ', 'fog'] }])]), want: 'fog' },
    { name: 'broken senses skipped', def: JSON.stringify([entry('not json'), entry([{ glosses: ['oil'] }])]), want: 'oil' },
    { name: 'not a list', def: JSON.stringify({ senses: [{ glosses: ['x'] }] }), want: null },
    { name: 'broken JSON', def: '[{', want: null },
    { name: 'absent', def: null, want: null },
  ])('firstGloss: $name', ({ def, want }) => expect(firstGloss(def)).toBe(want))

  it.each([
    { name: 'text names in entry order', def: JSON.stringify([entry([], 'Wiktionary'), entry([]), entry([], 7), entry([], 'FreeDict')]), want: ['Wiktionary', 'FreeDict'] },
    { name: 'not a list', def: JSON.stringify({ dict: 'A' }), want: [] },
    { name: 'broken JSON', def: 'nope', want: [] },
  ])('definitionDicts: $name', ({ def, want }) => expect(definitionDicts(def)).toEqual(want))

  it.each([
    { name: 'the ones into the target', targets: [['A', 'en'], ['B', 'de'], ['C', 'en']], target: 'en-GB', want: ['A', 'C'] },
    { name: 'none into the target: all', targets: [['A', 'fr'], ['B', 'de']], target: 'en', want: ['A', 'B', 'C'] },
    { name: 'no targets known: all', targets: [], target: 'pt_BR', want: ['A', 'B', 'C'] },
  ])('defaultDictionaries: $name', ({ targets, target, want }) =>
    expect(defaultDictionaries(['A', 'B', 'C'], new Map(targets as [string, string][]), target)).toEqual(want),
  )
})

describe('what an export sends and says', () => {
  it.each([
    { name: 'no list: the choice', choice: 'Spanish', decks: null, want: 'Spanish' },
    { name: 'empty list: the choice', choice: 'Spanish', decks: [], want: 'Spanish' },
    { name: 'listed choice', choice: 'Spanish', decks: ['French', 'Spanish', 'Default'], want: 'Spanish' },
    { name: 'unlisted choice: Default', choice: 'Gone', decks: ['French', 'Default'], want: 'Default' },
    { name: 'unlisted choice, no Default: first', choice: 'Gone', decks: ['French', 'Spanish'], want: 'French' },
    { name: 'blank choice', choice: '  ', decks: null, want: 'Default' },
  ])('AnkiConnect deck: $name', ({ choice, decks, want }) => expect(ankiConnectDeck(choice, decks)).toBe(want))

  it.each([
    { name: 'one card to a file', o: { busy: false, destination: 'apkg', noteType: 'vocab', count: 1 }, want: 'Export 1 card' },
    { name: 'cards to Anki', o: { busy: false, destination: 'anki_connect', noteType: 'phrase', count: 12 }, want: 'Send 12 cards' },
    { name: 'no words', o: { busy: false, destination: 'apkg', noteType: 'vocab', count: 0 }, want: 'No words selected' },
    { name: 'no phrases', o: { busy: false, destination: 'anki_connect', noteType: 'phrase', count: 0 }, want: 'No phrases selected' },
    { name: 'sending', o: { busy: true, destination: 'anki_connect', noteType: 'vocab', count: 3 }, want: 'Sending…' },
    { name: 'exporting', o: { busy: true, destination: 'apkg', noteType: 'vocab', count: 3 }, want: 'Exporting…' },
  ] as const)('primary button: $name', ({ o, want }) => expect(primaryLabel(o)).toBe(want))

  it.each([
    { name: 'added and updated', r: { wordsAdded: 3, wordsUpdated: 2, deckName: 'Deck' }, want: 'Sent to Anki deck “Deck” (3 added, 2 updated)' },
    { name: 'nothing counted', r: { wordsAdded: 0, wordsUpdated: 0, deckName: 'Deck' }, want: 'Sent to Anki deck “Deck”' },
  ])('vocabulary toast: $name', ({ r, want }) => expect(vocabSentToast(r)).toBe(want))

  const phrase = { phrasesAdded: 0, phrasesUpdated: 0, phrasesMoved: 0, phrasesSkipped: 0, audioClipsExported: 0, deckName: 'P' }
  it.each([
    { name: 'moved and updated in place', r: { ...phrase, phrasesUpdated: 5, phrasesMoved: 2 }, audio: false, want: 'Sent phrases to Anki deck “P” (2 moved here, 3 updated in place)' },
    { name: 'all moved', r: { ...phrase, phrasesUpdated: 2, phrasesMoved: 2 }, audio: false, want: 'Sent phrases to Anki deck “P” (2 moved here)' },
    { name: 'one duplicate, audio', r: { ...phrase, phrasesAdded: 4, phrasesSkipped: 1, audioClipsExported: 4 }, audio: true, want: 'Sent phrases to Anki deck “P” (4 added, 1 duplicate collapsed, 4 with audio)' },
    { name: 'audio not asked', r: { ...phrase, phrasesUpdated: 1, phrasesSkipped: 2, audioClipsExported: 4 }, audio: false, want: 'Sent phrases to Anki deck “P” (1 updated, 2 duplicates collapsed)' },
  ])('phrase toast: $name', ({ r, audio, want }) => expect(phraseSentToast(r, audio)).toBe(want))

  it.each([
    { name: 'before the first event', p: null, want: { label: 'Starting…', percent: null } },
    { name: 'building', p: { phase: 'building', progress: 40 }, want: { label: 'Rendering cards…', percent: 40 } },
    { name: 'packaging is indeterminate', p: { phase: 'packaging', progress: 80 }, want: { label: 'Packaging deck…', percent: null } },
    { name: 'clamped', p: { phase: 'uploading', progress: 140 }, want: { label: 'Sending to Anki…', percent: 100 } },
  ])('progress: $name', ({ p, want }) => expect(progressView(p)).toEqual(want))
})

describe('card templates', () => {
  const fields = { Word: '<b>casa</b>', Picture: '  ', Reading: '日本語[にほんご]', Meaning: 'house' }
  it.each([
    { name: 'section of a blank field', t: 'a{{#Picture}}<img>{{/Picture}}b', want: 'ab' },
    { name: 'inverted section of a blank field', t: '{{^Picture}}no picture{{/Picture}}', want: 'no picture' },
    { name: 'section of a filled field', t: '{{#Meaning}}[{{Meaning}}]{{/Meaning}}{{^Meaning}}none{{/Meaning}}', want: '[house]' },
    { name: 'values go in as HTML', t: '<div>{{Word}}</div>', want: '<div><b>casa</b></div>' },
    { name: 'missing field', t: 'x{{Nope}}y', want: 'xy' },
    { name: 'furigana filter', t: '{{furigana:Reading}}', want: '<ruby>日本語<rt>にほんご</rt></ruby>' },
    { name: 'kana filter', t: '{{kana:Reading}}', want: 'にほんご' },
    { name: 'filter of a missing field', t: '{{kana:Nope}}|', want: '|' },
    { name: 'not a field name', t: '{{1abc}} {{ Word }}', want: '{{1abc}} {{ Word }}' },
  ])('render: $name', ({ t, want }) => expect(renderCardTemplate(t, fields)).toBe(want))

  it('puts the front side in only when one is given', () => {
    expect(renderCardTemplate('{{FrontSide}}<p>{{Meaning}}</p>', fields, 'FRONT')).toBe('FRONT<p>house</p>')
    expect(renderCardTemplate('{{FrontSide}}<p>{{Meaning}}</p>', fields)).toBe('<p>house</p>')
  })

  it.each([
    { name: 'several words, each its reading', text: '今日[きょう]は 雨[あめ]', ruby: '<ruby>今日<rt>きょう</rt></ruby>は <ruby>雨<rt>あめ</rt></ruby>', kana: 'きょうは あめ' },
    { name: 'base stops at the previous piece', text: '食[た]べ物[もの]', ruby: '<ruby>食<rt>た</rt></ruby><ruby>べ物<rt>もの</rt></ruby>', kana: 'たもの' },
    { name: 'empty reading is no reading', text: '本[]', ruby: '本[]', kana: '本[]' },
  ])('furigana: $name', ({ text, ruby, kana }) => {
    expect(furiganaToRuby(text)).toBe(ruby)
    expect(furiganaToKana(text)).toBe(kana)
  })

  it.each([
    { name: 'front side and rule', t: ' {{FrontSide}}\n<hr id="answer">\n<div>{{Meaning}}</div>', want: '<div>{{Meaning}}</div>' },
    { name: 'front side without rule', t: '{{FrontSide}} back', want: 'back' },
    { name: 'front side later stays', t: '<p>x</p>{{FrontSide}}', want: '<p>x</p>{{FrontSide}}' },
  ])('stripFrontSide: $name', ({ t, want }) => expect(stripFrontSide(t)).toBe(want))

  it('builds one document: frame styles, then the note type css, front, divider, back', () => {
    const doc = buildPreviewDocument('.card { color: red }', '<i>F</i>', '<i>B</i>')
    expect(doc.startsWith('<!DOCTYPE html>')).toBe(true)
    expect(doc).toContain('<meta charset="utf-8">')
    expect(doc.indexOf('.preview-divider')).toBeLessThan(doc.indexOf('.card { color: red }'))
    expect(doc).toContain('<body><div class="card"><i>F</i></div><hr class="preview-divider"><div class="card"><i>B</i></div></body>')
  })
})

describe('deck import', () => {
  it.each([
    { name: 'Default last, others by name', decks: ['Spanish', 'Default', 'French'], want: ['French', 'Spanish', 'Default'] },
    { name: 'no Default', decks: ['b', 'A'], want: ['A', 'b'] },
  ])('orderDecks: $name', ({ decks, want }) => expect(orderDecks(decks)).toEqual(want))

  it.each([
    { name: '80 characters stay', text: 'x'.repeat(80), want: 'x'.repeat(80) },
    { name: '100 characters: 79 and an ellipsis', text: 'y'.repeat(100), want: `${'y'.repeat(79)}…` },
    { name: 'counted in characters, not code units', text: '😀'.repeat(81), want: `${'😀'.repeat(79)}…` },
  ])('truncateCell: $name', ({ text, want }) => expect(truncateCell(text, 80)).toBe(want))

  const summary = { cardsRead: 9, uniqueLemmas: 7, targetStatus: 2, inserted: 3, upgraded: 0, alreadyAtTarget: 0, keptHigher: 0, ignoredPreserved: 0 }
  it.each([
    { name: 'only inserted: no lines', r: summary, want: [] },
    { name: 'already known', r: { ...summary, alreadyAtTarget: 4 }, want: [[4, ' already Known']] },
    { name: 'every kind, learning', r: { ...summary, targetStatus: 1, upgraded: 1, alreadyAtTarget: 2, keptHigher: 3, ignoredPreserved: 1 }, want: [[1, ' upgraded from Learning'], [2, ' already Learning'], [3, ' kept as Known (not downgraded)'], [1, ' Ignored (preserved)']] },
  ])('report: $name', ({ r, want }) => expect(importReportLines(r).map((l) => [l.count, l.text])).toEqual(want))
})
