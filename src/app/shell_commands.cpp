/*
 * Fills the command table with the text export, the settings, the hosted-model key and, on
 * request, the test commands. A row ties a command name to a function and lists, in the order of
 * that function's parameters, where its arguments come from: paths() from the app, arg and opt
 * from the call under the quoted key. Only function addresses are handed over here, so registering
 * a command does none of its work.
 */
#include "app/commands.h"

#include "shell/credentials.h"
#include "shell/export_path.h"
#include "shell/json.h"
#include "shell/settings.h"
#include "shell/test_hooks.h"

namespace app {
// clang-format off
void register_shell_commands(shell::CommandTable& table, bool test_hooks) {
  // host_os is answered by the dispatcher itself.

  // Text export (synchronous).
  table.sync("write_text_file", &shell::write_text_file, paths(), arg<std::string>("path"), arg<std::string>("content"));
  table.sync("prepare_download", &shell::prepare_download, paths(), arg<std::string>("name"));

  // Settings.
  table.async("load_ytdlp_auto_update", &shell::load_ytdlp_auto_update, paths());
  // The quoted key is a contract with the caller: renaming "enabled" here still compiles, but a
  // call that sends the old key no longer fills the argument.
  table.async("save_ytdlp_auto_update", &shell::save_ytdlp_auto_update, paths(), arg<bool>("enabled"));
  table.async("load_llm_background_mode", &shell::load_llm_background_mode, paths());
  table.async("save_llm_background_mode", &shell::save_llm_background_mode, paths(), arg<bool>("enabled"));
  table.async("load_online_lookup", &shell::load_online_lookup, paths());
  table.async("save_online_lookup", &shell::save_online_lookup, paths(), arg<bool>("enabled"));
  table.async("load_llm_n_parallel", &shell::load_llm_n_parallel, paths());
  table.async("save_llm_n_parallel", &shell::save_llm_n_parallel, paths(), arg<uint64_t>("n"));
  table.async("load_native_language", &shell::load_native_language, paths());
  table.async("save_native_language", &shell::save_native_language, paths(), arg<std::string>("lang"));
  table.async("is_native_language_confirmed", &shell::is_native_language_confirmed, paths());
  table.async("confirm_native_language", &shell::confirm_native_language, paths(), arg<std::string>("lang"));
  table.async("load_llm_provider", &shell::load_llm_provider, paths());
  table.async("save_llm_provider", &shell::save_llm_provider, paths(), arg<std::string>("provider"));
  table.async("load_local_model", &shell::load_local_model, paths());
  table.async("save_local_model", &shell::save_local_model, paths(), arg<std::string>("model"));
  table.async("load_local_model_path", &shell::load_local_model_path, paths());
  table.async("save_local_model_path", &shell::save_local_model_path, paths(), arg<std::string>("path"));
  table.async("load_whisper_model", &shell::load_whisper_model, paths());
  table.async("save_whisper_model", &shell::save_whisper_model, paths(), arg<std::string>("model"));

  // The hosted-model service key.
  table.slow("has_openrouter_key", &shell::has_openrouter_key);
  table.slow("save_openrouter_key", &shell::save_openrouter_key, arg<std::string>("key"));
  // The key to check comes with the call, so it can be tried before it is saved.
  table.slow("validate_openrouter_key", &shell::validate_openrouter_key, arg<std::string>("key"));

  // Without test hooks the function ends here and the rows below never enter the table; a command
  // for ordinary runs has to stand above this line.
  if (!test_hooks) return;
  table.async("test_dialog_push", &shell::test_dialog_push, arg<shell::Json>("answer"));
  // The payload is opt, not arg: an event may be sent without one.
  table.async("test_emit", &shell::test_emit, shell::emitter(), arg<std::string>("event"), opt<shell::Json>("payload"));
  table.async("test_opener_log", &shell::test_opener_log);
}
// clang-format on

}  // namespace app
