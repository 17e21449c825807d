import { settle } from './fake_native'

// Opens a confirm dialog from `trigger` as a keyboard user would (the focus on it), answers it with
// the dialog's button named `answer`, and names where the focus then is: by its label, else its text.
export async function focusAfterAnswering(trigger: HTMLElement, answer: string): Promise<string | undefined> {
  trigger.focus()
  trigger.click()
  await settle()
  ;[...document.querySelectorAll<HTMLButtonElement>('[role=dialog] button')].find((b) => b.textContent?.trim() === answer)!.click()
  await settle()
  const active = document.activeElement as HTMLElement
  return active.getAttribute('aria-label') ?? active.textContent?.trim()
}
