import { fake } from './fake_native'

// What the app answers the Settings window as it opens: no key, no local model downloaded, no
// speech model installed (a test answers `check_model` again for the ones it installs).
export function answerSettingsWindow(): void {
  fake.on('plugin:app|version', '1.3.0')
  fake.on('plugin:updater|check', null)
  fake.on('load_local_model', 'a-model-that-is-no-tier')
  fake.on('load_llm_n_parallel', 3)
  fake.on('load_llm_background_mode', true)
  fake.on('load_native_language', 'de')
  fake.on('has_openrouter_key', false)
  fake.on('list_local_models', [])
  fake.on('check_model', false)
  fake.on('plugin:store|load', 1)
  fake.on('plugin:store|set', null)
  fake.on('plugin:store|save', null)
}
