#pragma once
// Media download, audio conversion and transcription.
//
//   media::StandaloneIntegrations hooks;          // settings and neighbours (see below)
//   auto result = media::transcribe_local_file(paths, emitter, state, hooks,
//                                              "/x/talk.mp4", std::nullopt, "auto", "job-1");
//
// A transcription downloads the audio with yt-dlp (addresses only), converts it to 16 kHz mono
// float WAV with ffmpeg, reads the samples, recognises them with whisper.cpp and re-cuts the
// recognised segments into sentences with word timings. Every step reports through events with
// the job's id; a cancel through `MediaState::transcription_cancels` ends yt-dlp and ffmpeg at once
// and recognition at its next check, with the error "cancelled". Temporary files live in the
// process's private 0700 folder and are removed on every way out.
//
// The building blocks (conversion, yt-dlp, recognition, re-segmentation, model files) have
// internal headers beside this one, for this folder and its tests.
//
// Every function may run on any runtime thread; the ones that run children or recognition
// block their thread (commands call them from worker threads). Failures throw `shell::Error`
// with the user's text.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "shell/shell.h"

namespace media {

// ---------------------------------------------------------------------------------------------
// Local media

// The ffmpeg input naming a lesson's media address: "file:" + the path when `url` is an absolute
// path to an existing regular file, else none. Lesson addresses also arrive from the phone's sync,
// so anything else (web addresses, relative paths, folders, "concat:" and other ffmpeg protocols)
// must never reach ffmpeg as an input. Never fails.
std::optional<std::string> local_media_input(std::string_view url);

// ---------------------------------------------------------------------------------------------
// Records

// The transcript records are the shared ones: the lesson commands store what this answers.
using TranscriptWord = db::TranscriptWord;
using TranscriptSegment = db::TranscriptionSegment;
using TranscriptionPerf = db::TranscriptionPerf;
using TranscriptionResult = db::TranscriptionResult;

// What the media commands need from other subsystems, filled by app's set-up (the settings
// store, the yt-dlp updater, the Japanese analyser). Implementations are thread-safe.
class Integrations {
 public:
  virtual ~Integrations() = default;
  // The settings key "ytdlp_auto_update" (true unless it holds the boolean false).
  virtual bool ytdlp_auto_update_enabled() const = 0;
  // Installs a newer yt-dlp when there is one; answers the installed version, or none.
  virtual std::optional<std::string> auto_update_ytdlp() const = 0;
  // Removes the settings key when it holds exactly `value`; throws Error on a store failure.
  virtual void clear_setting_if_equals(const std::string& key, const std::string& value) const = 0;
  // The analyser's tokens of Japanese text (surface and hiragana reading are used); throws
  // shell::Error when no analyser is installed.
  virtual std::vector<db::JaToken> tokenize_ja(std::string_view text) const = 0;
};

// The behaviour with no such neighbours: updates allowed but none to install, settings left
// alone, and "Japanese analyser not available".
class StandaloneIntegrations final : public Integrations {
 public:
  bool ytdlp_auto_update_enabled() const override { return true; }
  std::optional<std::string> auto_update_ytdlp() const override { return std::nullopt; }
  void clear_setting_if_equals(const std::string&, const std::string&) const override {}
  std::vector<db::JaToken> tokenize_ja(std::string_view) const override {
    throw shell::Error("Japanese analyser not available");
  }
};

// The media commands' shared state: cancel flags of running transcriptions, keyed by the front
// end's job id, and the slot of the speech-model download. No two of its locks are ever held
// together.
struct MediaState {
  shell::JobCancels transcription_cancels;
  shell::CancelSlot whisper_download_cancel;
};

// ---------------------------------------------------------------------------------------------
// Commands

// The cancel commands: set the running job's flag, if any; never fail, never wait.
void cancel_transcription(MediaState& state, const std::string& job_id);
void cancel_whisper_download(MediaState& state);

// Transcribes the audio of a video address (http or https only).
TranscriptionResult transcribe_url(const shell::Paths& paths, shell::Emitter& events, MediaState& state,
                                   const Integrations& hooks, const std::string& url,
                                   const std::optional<std::string>& model, const std::string& source_lang,
                                   const std::string& job_id);
// Transcribes a media file on disk; the file is only read.
TranscriptionResult transcribe_local_file(const shell::Paths& paths, shell::Emitter& events, MediaState& state,
                                          const Integrations& hooks, const std::string& file_path,
                                          const std::optional<std::string>& model, const std::string& source_lang,
                                          const std::string& job_id);

// yt-dlp's JSON metadata of one video, unchanged, as text.
std::string get_video_info(const shell::Paths& paths, const Integrations& hooks, const std::string& url);

// Speech model files "models/ggml-{model}.bin" in the data folder.
void download_model(const shell::Paths& paths, shell::Emitter& events, MediaState& state, const std::string& model);
bool check_model(const shell::Paths& paths, const std::string& model);
void delete_whisper_model(const shell::Paths& paths, const Integrations& hooks, const std::string& model);

}  // namespace media
