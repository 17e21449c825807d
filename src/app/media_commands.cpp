#include "app/commands.h"
#include "app/json_media.h"
#include "media/media.h"

namespace app {

using media::Integrations;
using media::MediaState;

// clang-format off
void register_media_commands(shell::CommandTable& table) {
  table.sync("cancel_whisper_download", &media::cancel_whisper_download, state<MediaState>("state"));
  table.sync("cancel_transcription", &media::cancel_transcription, state<MediaState>("state"), arg<Str>("jobId"));
  table.slow("transcribe_url", &media::transcribe_url, paths(), shell::emitter(), state<MediaState>("state"), state<Integrations>("state"), arg<Str>("url"), opt<Str>("model"), arg<Str>("sourceLang"), arg<Str>("jobId"));
  table.slow("transcribe_local_file", &media::transcribe_local_file, paths(), shell::emitter(), state<MediaState>("state"), state<Integrations>("state"), arg<Str>("filePath"), opt<Str>("model"), arg<Str>("sourceLang"), arg<Str>("jobId"));
  table.slow("get_video_info", &media::get_video_info, paths(), state<Integrations>("state"), arg<Str>("url"));
  table.slow("download_model", &media::download_model, paths(), shell::emitter(), state<MediaState>("state"), arg<Str>("model"));
  table.async("check_model", &media::check_model, paths(), arg<Str>("model"));
  table.slow("get_installed_ytdlp_version", &media::installed_ytdlp_version, paths());
  table.slow("get_latest_ytdlp_version", &media::fetch_latest_ytdlp_version);
  table.slow("download_ytdlp_update", &media::download_ytdlp_update, paths(), shell::emitter(), state<MediaState>("state"), arg<Str>("version"));
  table.async("reset_ytdlp_to_bundled", &media::reset_ytdlp_to_bundled, paths());
  table.slow("extract_thumbnail", &media::extract_thumbnail, arg<Str>("filePath"));
  table.async("delete_whisper_model", &media::delete_whisper_model, paths(), state<Integrations>("state"), arg<Str>("model"));
}
// clang-format on

}  // namespace app
