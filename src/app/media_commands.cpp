#include <fmt/format.h>

#include "app/commands.h"
#include "app/json_media.h"
#include "media/media.h"
#include "shell/app_handle.h"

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

// A transcription command whose answer is also kept under its job id until a page has saved it:
// the page that asked may be gone by the time recognition ends. A failed write costs only that
// safety net, never the answer. The kept answer is the asking page's to save while it is there
// (see get_kept_transcription).
//
// While it works, its job is listed by transcriptions_at_work; its end is told to every page as
// "transcription-ended" {job_id, kept}, so a page that shows the job of a page now gone saves the
// lesson from the kept answer (kept) or offers the job again (not kept: it failed or was cancelled).
template <auto Transcribe>
shell::Json transcribe_and_keep(shell::Call& call, const shell::Paths& paths, shell::Emitter& events, MediaState& state,
                                const Integrations& hooks, const media::TranscriptionRequest& request) {
  bool kept = false;
  struct TellEnd {
    shell::Emitter& events;
    const std::string& job_id;
    const bool& kept;
    ~TellEnd() {
      try {
        events.emit("transcription-ended", shell::write_json(shell::Json{{"job_id", job_id}, {"kept", kept}}));
      } catch (const std::exception&) {
        // Told to whoever listens; a page that missed it finds the job's state when it next opens.
      }
    }
  };
  TellEnd tell{events, request.job_id, kept};
  shell::JobCancels::Guard at_work = state.transcriptions_at_work.start(request.job_id);
  shell::Json answer = Transcribe(paths, events, state, hooks, request);
  try {
    state.kept_holders.hold(request.job_id, call.connection());
    media::keep_transcription(paths, request.job_id, answer.dump());
    kept = true;
  } catch (const std::exception& e) {
    fmt::print(stderr, "transcription of job {} not kept: {}\n", request.job_id, e.what());
  }
  return answer;
}

std::vector<std::string> transcriptions_at_work(MediaState& state) { return state.transcriptions_at_work.ids(); }

void forget_transcription(const shell::Paths& paths, MediaState& state, const std::string& job_id) {
  media::forget_transcription(paths, job_id);
  state.kept_holders.drop(job_id);
}

// The kept answer as the command gave it; null when none is kept; {"elsewhere": true} while
// another page that is still open holds it (the page that asked for it, or one that took it
// first): that page saves the lesson, and the caller leaves the job to it.
shell::Json kept_transcription(shell::Call& call, const shell::Paths& paths, MediaState& state,
                               const std::string& job_id) {
  std::optional<std::string> text = media::kept_transcription(paths, job_id);
  if (!text) return nullptr;
  shell::AppHandle& app = call.app();
  if (!state.kept_holders.take(job_id, call.connection(), [&app](uint64_t c) { return app.channel_open(c); }))
    return shell::Json{{"elsewhere", true}};
  try {
    return shell::parse_json(*text);
  } catch (const std::exception&) {
    // Not what this app wrote: recognising the media again is the way on.
    forget_transcription(paths, state, job_id);
    return nullptr;
  }
}

}  // namespace

// clang-format off
void register_media_commands(shell::CommandTable& table) {
  table.sync("cancel_whisper_download", &media::cancel_whisper_download, state<MediaState>("state"));
  table.sync("cancel_transcription", &media::cancel_transcription, state<MediaState>("state"), arg<Str>("jobId"));
  table.slow("transcribe_url", &transcribe_and_keep<&media::transcribe_url>, shell::call(), paths(), shell::emitter(), state<MediaState>("state"), state<Integrations>("state"), transcription_request("url"));
  table.slow("transcribe_local_file", &transcribe_and_keep<&media::transcribe_local_file>, shell::call(), paths(), shell::emitter(), state<MediaState>("state"), state<Integrations>("state"), transcription_request("filePath"));
  table.async("get_kept_transcription", &kept_transcription, shell::call(), paths(), state<MediaState>("state"), arg<Str>("jobId"));
  table.async("kept_transcription_jobs", &media::kept_transcription_jobs, paths());
  table.sync("transcriptions_at_work", &transcriptions_at_work, state<MediaState>("state"));
  table.async("forget_transcription", &forget_transcription, paths(), state<MediaState>("state"), arg<Str>("jobId"));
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
