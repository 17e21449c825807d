// The transcription commands: checks, registration of the job's cancel flag, download (for an
// address), conversion (with the start-time probe and the model load beside it), samples, recognition
// on the recogniser's thread and the shift onto the media's own timeline.
//
// Every file a job makes is in a folder of its own inside the process's private folder, which goes
// with all of them on every way out, cancel and failure included.

#include <cmath>
#include <future>

#include <fmt/format.h>

#include "media/conversion.h"
#include "media/model_files.h"
#include "media/probes.h"
#include "media/recognition.h"
#include "media/ytdlp.h"
#include "shell/events.h"
#include "shell/temp_folder.h"
#include "shell/unicode.h"

namespace media {

namespace fs = std::filesystem;

namespace {

constexpr int kSampleRate = 16000;

// The files of one job, in a folder of its own inside the private folder: yt-dlp chooses the
// download's extension and leaves files of its own beside it, all of which go with the folder.
class JobFiles {
 public:
  JobFiles() : folder_(private_temp_dir()) {}
  fs::path path(std::string_view extension) const { return folder_.path() / ("audio." + std::string(extension)); }

 private:
  shell::TempFolder folder_;
};

struct Checked {
  std::string model;
  fs::path model_path;
};

Checked check_start(const shell::Paths& paths, const TranscriptionRequest& request) {
  if (shell::trim_white_space(request.source_lang).empty())
    throw shell::Error("source_lang is required (use \"auto\" for detection)");
  Checked c{request.model.value_or("medium"), {}};
  c.model_path = whisper_model_path(paths, c.model);
  // Only a regular file (a link to one is fine): the model loader's open of a FIFO left at the
  // model's name would wait for a writer for ever, where no cancel reaches it.
  std::error_code ec;
  if (!fs::is_regular_file(c.model_path, ec))
    throw shell::Error(fmt::format("Model '{}' not found. Download it first.", c.model));
  return c;
}

// whisper.cpp pads the last 30-second window with silence and may time words inside it: no time
// may run past the end of the audio it was given.
void clamp_times(TranscriptionResult& result, float limit) {
  auto clamp = [limit](float& t) { t = std::fmin(t, limit); };
  for (TranscriptSegment& s : result.segments) {
    clamp(s.start);
    clamp(s.end);
    clamp(s.speech_start);
    for (TranscriptWord& w : s.words) {
      clamp(w.start);
      clamp(w.end);
    }
  }
}

void shift_times(TranscriptionResult& result, float offset) {
  for (TranscriptSegment& s : result.segments) {
    s.start += offset;
    s.end += offset;
    s.speech_start += offset;
    for (TranscriptWord& w : s.words) {
      w.start += offset;
      w.end += offset;
    }
  }
}

// Steps common to both commands, from the probe of the input to the shifted result.
TranscriptionResult transcribe_input(Recognizer& recognizer, shell::Emitter& events, const Integrations& hooks,
                                     const fs::path& input, const JobFiles& files, const Checked& checked,
                                     const TranscriptionRequest& request, shell::JobCancels::Guard& registration,
                                     bool delete_input) {
  const shell::CancelFlag& cancel = registration.flag();
  const AlignmentHeads heads = whisper_model_kind(checked.model);
  // The model loads on the recogniser's thread while ffmpeg converts. Whatever the load ends in
  // waits for the run, so a conversion failure is still the error the user sees, and a model that
  // fails to load still fails after "transcribe-phase"; an early way out drops the preload.
  std::unique_ptr<PreloadedModel> preloaded = recognizer.preload(checked.model_path, heads);
  // The start-time probe (which never fails) runs beside the conversion as well; it has ended
  // before a downloaded input is deleted (on a failure, the future waits for it before the job's
  // folder goes).
  std::future<float> start_probe = std::async(std::launch::async, [&input] { return probe_audio_start_time(input); });
  fs::path wav = files.path("wav");
  convert_to_wav(events, input, wav, request.job_id, cancel);
  const float start_time = start_probe.get();
  // Both go as soon as they are read, so the long recognition holds no disk.
  std::error_code ec;
  if (delete_input) fs::remove(input, ec);
  std::vector<float> samples = read_wav_samples(wav);
  fs::remove(wav, ec);
  if (samples.empty()) throw shell::Error("No audio samples found after conversion.");

  float offset = 0;
  if (start_time < -0.05f) {
    double drop = std::round(-static_cast<double>(start_time) * kSampleRate);
    size_t n = drop >= static_cast<double>(samples.size()) ? samples.size() : static_cast<size_t>(drop);
    samples.erase(samples.begin(), samples.begin() + static_cast<ptrdiff_t>(n));
  } else if (start_time > 0.05f) {
    offset = start_time;
  }
  if (samples.empty()) throw shell::Error("No usable audio samples after alignment.");

  shell::emit_signal(events, "transcribe-phase");
  // The job is recognising from here on, though the library tells its first figure only after
  // it has loaded the model and, for "auto", detected the language over the first 30 s: without
  // this the job would read "Converting" for that long.
  emit_transcribe_progress(events, request.job_id, 0);
  const float duration = static_cast<float>(static_cast<double>(samples.size()) / kSampleRate);
  RecognitionJob job{.samples = std::move(samples),
                     .model_path = checked.model_path,
                     .source_lang = request.source_lang,
                     .job_id = request.job_id,
                     .cancel = cancel,
                     .heads = heads,
                     .preloaded = std::move(preloaded)};
  TranscriptionResult result;
  try {
    // The recogniser runs on its own thread; this one waits for it.
    result = recognizer.run(std::move(job), events, hooks);
  } catch (const shell::Error&) {
    throw;
  } catch (const std::exception& e) {
    throw shell::Error(fmt::format("Thread join error: {}", e.what()));
  }
  clamp_times(result, duration);
  if (!timing_mode_from_env() && offset > 0) shift_times(result, offset);
  return result;
}

}  // namespace

TranscriptionResult transcribe_local_file_with(Recognizer& recognizer, const shell::Paths& paths,
                                               shell::Emitter& events, MediaState& state, const Integrations& hooks,
                                               const TranscriptionRequest& request) {
  Checked checked = check_start(paths, request);
  std::error_code ec;
  (void)fs::status(request.source, ec);
  if (ec) throw shell::Error(fmt::format("File not found: {}", request.source));
  shell::JobCancels::Guard registration = state.transcription_cancels.start(request.job_id);
  JobFiles files;
  return transcribe_input(recognizer, events, hooks, request.source, files, checked, request, registration, false);
}

TranscriptionResult transcribe_url_with(Recognizer& recognizer, const shell::Paths& paths, shell::Emitter& events,
                                        MediaState& state, const Integrations& hooks,
                                        const TranscriptionRequest& request) {
  Checked checked = check_start(paths, request);
  shell::JobCancels::Guard registration = state.transcription_cancels.start(request.job_id);
  JobFiles files;
  std::string output_template = files.path("%(ext)s").string();
  std::string downloaded;
  try {
    downloaded = download_audio(paths, events, request.source, output_template, request.job_id, registration.flag());
  } catch (const shell::Error& first) {
    if (registration.cancelled() || !is_ytdlp_outdated_error(hooks, first.what())) throw;
    if (!hooks.auto_update_ytdlp()) throw;
    shell::emit_job_progress(events, "download-progress", request.job_id, 0);
    downloaded = download_audio(paths, events, request.source, output_template, request.job_id, registration.flag());
  }
  return transcribe_input(recognizer, events, hooks, downloaded, files, checked, request, registration, true);
}

TranscriptionResult transcribe_local_file(const shell::Paths& paths, shell::Emitter& events, MediaState& state,
                                          const Integrations& hooks, const TranscriptionRequest& request) {
  return transcribe_local_file_with(whisper_recognizer(), paths, events, state, hooks, request);
}

TranscriptionResult transcribe_url(const shell::Paths& paths, shell::Emitter& events, MediaState& state,
                                   const Integrations& hooks, const TranscriptionRequest& request) {
  return transcribe_url_with(whisper_recognizer(), paths, events, state, hooks, request);
}

}  // namespace media
