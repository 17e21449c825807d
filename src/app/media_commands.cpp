#include "app/commands.h"
#include "app/json_media.h"
#include "media/media.h"

namespace app {

using media::Integrations;
using media::MediaState;

namespace {

// The two transcription commands differ only in the key that names the media: "url" or "filePath".
shell::RequestParam<media::TranscriptionRequest> transcription_request(std::string_view source_key) {
  using R = media::TranscriptionRequest;
  return shell::request<R>(shell::field(source_key, &R::source), shell::field("model", &R::model),
                           shell::field("sourceLang", &R::source_lang), shell::field("jobId", &R::job_id));
}

}  // namespace

// clang-format off
void register_media_commands(shell::CommandTable& table) {
  table.sync("cancel_whisper_download", &media::cancel_whisper_download, state<MediaState>("state"));
  table.sync("cancel_transcription", &media::cancel_transcription, state<MediaState>("state"), arg<Str>("jobId"));
  table.slow("transcribe_url", &media::transcribe_url, paths(), shell::emitter(), state<MediaState>("state"), state<Integrations>("state"), transcription_request("url"));
  table.slow("transcribe_local_file", &media::transcribe_local_file, paths(), shell::emitter(), state<MediaState>("state"), state<Integrations>("state"), transcription_request("filePath"));
  table.slow("get_video_info", &media::get_video_info, paths(), state<MediaState>("state"), state<Integrations>("state"), arg<Str>("url"), opt<Str>("previewId"));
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
