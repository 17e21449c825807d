import { describe, expect, it, vi } from 'vitest'
import { acceptList } from '@/native/browser_files'
import { mainDictionaryFile, sendingText } from '@/lib/browser_files'

describe('files in a plain browser', () => {
  it('offers the dialog filters as the chooser’s accept list, each extension once', () => {
    expect(
      acceptList([
        { name: 'Video', extensions: ['mp4', 'MKV'] },
        { name: 'Audio', extensions: ['mp3', 'mp4'] },
      ]),
    ).toBe('.mp4,.mkv,.mp3')
  })

  it.each([
    [['/t/a/dict.idx', '/t/a/dict.ifo', '/t/a/dict.dict'], '/t/a/dict.ifo'],
    [['/t/a/words.dict.dz', '/t/a/words.INDEX'], '/t/a/words.INDEX'],
    [['/t/a/dict.idx'], null],
    [[], null],
  ])('of %o the importer opens %s', (paths, main) => {
    expect(mainDictionaryFile(paths, ['ifo', 'index', 'xz', 'zip', 'json'])).toBe(main)
  })

  it.each([
    ['talk.mp4', 0, 1_288_490_189, 'Sending “talk.mp4” to the app… 0% of 1.2 GB'],
    ['book.epub', 524_288, 1_048_576, 'Sending “book.epub” to the app… 50% of 1.0 MB'],
    ['tiny.json', 10, 10, 'Sending “tiny.json” to the app… 100% of 1 KB'],
    ['empty.txt', 0, 0, 'Sending “empty.txt” to the app… 100% of 1 KB'],
  ])('%s, %d of %d bytes sent, reads "%s"', (name, sent, total, text) => {
    expect(sendingText(name, sent, total)).toBe(text)
  })
})

describe('choosing and saving without a window', () => {
  it('sends chosen files, the parts of a dictionary beside the first, and downloads an exported package', async () => {
    vi.resetModules()
    const native = (await import('./support/fake_native')).nativeModule
    vi.doMock('@/native', () => native)
    native.hostedByWindow.mockReturnValue(false)
    const files = [new File(['i'], 'dict.idx'), new File(['f'], 'dict.ifo')]
    native.pickFiles.mockResolvedValueOnce(files)
    native.sendFile.mockImplementation(async (file: File, _progress?: unknown, beside?: string) => (beside ? `${beside.replace(/[^/]+$/, '')}${file.name}` : `/tmp/up/${file.name}`))
    const { fake } = await import('./support/fake_native')
    fake.on('prepare_download', '/tmp/dl/deck.apkg')
    try {
      const { chooseFiles, chooseSaveTarget, deliver } = await import('@/services/files')
      const paths = await chooseFiles({ filters: [{ name: 'Dictionary', extensions: ['ifo'] }], companions: ['idx'] })
      expect(paths).toEqual(['/tmp/up/dict.idx', '/tmp/up/dict.ifo'])
      expect(native.sendFile.mock.calls.map((c) => (c as unknown[])[2])).toEqual([undefined, '/tmp/up/dict.idx'])
      expect(native.pickFiles).toHaveBeenCalledWith({ multiple: true, filters: [{ name: 'Dictionary', extensions: ['ifo'] }, { name: 'Companion files', extensions: ['idx'] }] })

      expect(await chooseSaveTarget('deck.apkg', { name: 'Anki Package', extensions: ['apkg'] })).toBe('/tmp/dl/deck.apkg')
      expect(deliver('/tmp/dl/deck.apkg', 'deck.apkg')).toBe(true)
      expect(native.downloadAppFile).toHaveBeenCalledWith('/tmp/dl/deck.apkg', 'deck.apkg')
      expect(fake.callsOf('plugin:dialog|save')).toEqual([])
    } finally {
      native.hostedByWindow.mockReturnValue(true)
      vi.doUnmock('@/native')
    }
  })
})
