// @vitest-environment node
import { beforeAll, describe, expect, it } from 'vitest'
import { ESLint } from 'eslint'

// The project's own lint configuration, run on planted sources: a page or component that reaches
// the bridge itself must fail the lint, while stores and composables may.
const eslint = new ESLint({ cwd: new URL('..', import.meta.url).pathname })

async function restrictedImports(filePath: string, code: string): Promise<number> {
  const [result] = await eslint.lintText(code, { filePath })
  return result.messages.filter((m) => m.ruleId === 'no-restricted-imports').length
}

const sfc = (line: string) => `<script setup lang="ts">\n${line}\nvoid invoke\n</script>\n<template><div></div></template>\n`

describe('native imports', () => {
  // Loading the configuration and its plugins takes seconds on a busy machine.
  beforeAll(async () => {
    await eslint.lintText('', { filePath: 'src/components/Warm.vue' })
  }, 120_000)

  it.each([
    { name: 'component by alias', file: 'src/components/anki/PlantedPanel.vue', code: sfc("import { invoke } from '@/native'"), refused: 1 },
    { name: 'page by relative path', file: 'src/pages/PlantedPage.vue', code: sfc("import { invoke } from '../native'"), refused: 1 },
    { name: 'component by a module inside', file: 'src/components/PlantedWidget.vue', code: sfc("import { invoke } from '@/native/channel'"), refused: 1 },
    { name: 'store', file: 'src/stores/planted.ts', code: "import { invoke } from '@/native'\nvoid invoke\n", refused: 0 },
    { name: 'composable', file: 'src/composables/usePlanted.ts', code: "import { invoke } from '@/native'\nvoid invoke\n", refused: 0 },
  ])('$name', async ({ file, code, refused }) => {
    expect(await restrictedImports(file, code)).toBe(refused)
  })
})
