#include "app/commands.h"

#include "app/json_media.h"
#include "media/media.h"
#include "shell/app_handle.h"

namespace app {

using shell::arg;
using shell::opt;
using shell::state;

using OptText = std::optional<std::string>;

void register_commands(shell::CommandTable& table, bool test_hooks) {
  // host_os is answered by the dispatcher itself.
  (void)test_hooks;

  // Media download, audio and transcription. The cancel commands (cancel_transcription,
  // cancel_whisper_download) belong with the other AppState cancels.
  table.async("transcribe_url", [](shell::AppHandle& a, shell::AppState& s, media::Integrations& m, std::string url, OptText model, std::string lang, std::string job) { return media::transcribe_url(a.paths(), a, s, m, url, model, lang, job); },
              shell::app(), state<shell::AppState>("state"), state<media::Integrations>("state"), arg<std::string>("url"), opt<std::string>("model"), arg<std::string>("sourceLang"), arg<std::string>("jobId"));
  table.async("transcribe_local_file", [](shell::AppHandle& a, shell::AppState& s, media::Integrations& m, std::string path, OptText model, std::string lang, std::string job) { return media::transcribe_local_file(a.paths(), a, s, m, path, model, lang, job); },
              shell::app(), state<shell::AppState>("state"), state<media::Integrations>("state"), arg<std::string>("filePath"), opt<std::string>("model"), arg<std::string>("sourceLang"), arg<std::string>("jobId"));
  table.async("get_video_info", [](shell::AppHandle& a, media::Integrations& m, std::string url) { return media::get_video_info(a.paths(), m, url); },
              shell::app(), state<media::Integrations>("state"), arg<std::string>("url"));
  table.async("download_model", [](shell::AppHandle& a, shell::AppState& s, std::string model) { media::download_model(a.paths(), a, s, model); },
              shell::app(), state<shell::AppState>("state"), arg<std::string>("model"));
  table.async("check_model", [](shell::AppHandle& a, std::string model) { return media::check_model(a.paths(), model); },
              shell::app(), arg<std::string>("model"));
  table.async("delete_whisper_model", [](shell::AppHandle& a, media::Integrations& m, std::string model) { media::delete_whisper_model(a.paths(), m, model); },
              shell::app(), state<media::Integrations>("state"), arg<std::string>("model"));
}

}  // namespace app
