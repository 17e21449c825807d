// Words that depend on the computer the app runs on, from the shell's `host_os` answer
// ("linux", "windows", "macos"; empty until it is known, which reads as Linux, where the app runs).

export function computerWord(os: string): string {
  if (os === 'windows') return 'your PC'
  if (os === 'macos') return 'your Mac'
  return 'this computer'
}

// A shortcut as the keyboard in front of the learner labels it: "⌘F" on a Mac, "Ctrl+F" elsewhere.
export function shortcutLabel(os: string, key: string): string {
  return os === 'macos' ? `⌘${key}` : `Ctrl+${key}`
}
