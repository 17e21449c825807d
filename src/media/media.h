#pragma once
// Media download, audio conversion and transcription.
//
//   media::StandaloneIntegrations hooks;          // settings and neighbours (see below)
//   auto result = media::transcribe_local_file(paths, emitter, state, hooks,
//                                              {.source = "/x/talk.mp4", .source_lang = "auto", .job_id = "job-1"});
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

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "shell/clock.h"
#include "shell/shell.h"

namespace media {

// ---------------------------------------------------------------------------------------------
// Local media

// The ffmpeg input naming a lesson's media address: "file:" + the path when `url` is an absolute
// path to an existing regular file, else none. Lesson addresses also arrive from the phone's sync,
// so anything else (web addresses, relative paths, folders, "concat:" and other ffmpeg protocols)
// must never reach ffmpeg as an input; nor may a file that opens as a playlist or a concat script
// (ffmpeg would read what it names, a playlist without an end for good). Never fails.
std::optional<std::string> local_media_input(std::string_view url);

// ---------------------------------------------------------------------------------------------
// Records

// The timed words are the database's shared record: the lesson commands store what this answers.
using TranscriptWord = db::TranscriptWord;

// One sentence of a transcript; times in seconds.
struct TranscriptSegment {
  std::string text;
  float start = 0.0f;
  float end = 0.0f;
  float speech_start = 0.0f;
  std::vector<TranscriptWord> words;
};

struct TranscriptionPerf {
  uint64_t transcription_ms = 0;
  double audio_seconds = 0.0;
  std::string backend;
  std::optional<std::string> device;
  int32_t threads = 0;
};

// Keys snake_case: segments, source_lang, perf.
struct TranscriptionResult {
  std::vector<TranscriptSegment> segments;
  std::string source_lang;
  TranscriptionPerf perf;
};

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

// The process-wide state of yt-dlp updates: the instant of the last successful latest-release
// query, and two gates. The update gate lets one automatic update run at a time (a second caller
// waits, then finds the instant fresh); the install gate keeps two installs from replacing the
// copy at once. Lock order: update gate, then install gate.
class YtdlpUpdates {
 public:
  explicit YtdlpUpdates(shell::Clock& clock = shell::steady_clock()) : clock_(&clock) {}
  // Whether a release is on its way in (an automatic update or the command's install): closing
  // the app now would stop its download.
  bool installing() const { return installs_.load() > 0; }

 private:
  friend std::optional<std::string> auto_update_ytdlp(const shell::Paths&, shell::Emitter&, YtdlpUpdates&);
  friend void install_ytdlp_release(const shell::Paths&, shell::Emitter&, YtdlpUpdates&, const std::string&);
  shell::Clock* clock_;
  // Held for a whole automatic update, queries and install included: it is the serialisation
  // itself, not a guard of memory. `last_check_` is read and written only under it.
  std::mutex update_gate_;
  std::optional<shell::Clock::TimePoint> last_check_;
  std::mutex install_gate_;       // held across one install's download and rename
  std::atomic<int> installs_{0};  // installs between their first request and their end
};

// The page that carries each kept transcription on to its lesson, by job id: the page that asked
// for the transcription, else the first that takes the kept answer while no earlier holder is
// still there. One lesson then comes of one job however many pages show it (the window's page
// and a browser tab do not share their claims on the queue's rows). A holder is the caller's
// number for a page (the app's channel connection); `is_there` says whether one still is.
class KeptHolders {
 public:
  using IsThere = std::function<bool(uint64_t holder)>;
  // The job is `holder`'s whoever held it.
  void hold(const std::string& job_id, uint64_t holder);
  // Makes the job `holder`'s unless another holder that is still there has it; true when it does.
  bool take(const std::string& job_id, uint64_t holder, const IsThere& is_there);
  void drop(const std::string& job_id);

 private:
  std::mutex mu_;
  std::map<std::string, uint64_t, std::less<>> holders_;
};

// The media commands' shared state: cancel flags of running transcriptions, keyed by the front
// end's job id, the slot of the speech-model download, and yt-dlp updates. No two of its locks
// are ever held together, but for the order YtdlpUpdates states.
struct MediaState {
  shell::JobCancels transcription_cancels;
  // The transcription commands at work, by job id, from their start until their answer is kept: a
  // page opened meanwhile shows those jobs running, not interrupted. Only their ids are used.
  shell::JobCancels transcriptions_at_work;
  // Video previews (get_video_info) by the page's preview id; apart from the transcriptions, whose
  // count says whether one is running.
  shell::JobCancels preview_cancels;
  KeptHolders kept_holders;
  shell::CancelSlot whisper_download_cancel;
  YtdlpUpdates ytdlp_updates;
};

// ---------------------------------------------------------------------------------------------
// Commands

// The cancel commands: set the running job's flag, if any; never fail, never wait. A preview's id
// is cancelled by cancel_transcription too.
void cancel_transcription(MediaState& state, const std::string& job_id);
void cancel_whisper_download(MediaState& state);

// What the learner asked to transcribe.
struct TranscriptionRequest {
  std::string source;                // the video address, or the media file's path
  std::optional<std::string> model;  // a speech model's name; none: "medium"
  std::string source_lang;           // the spoken language's code, or "auto" to detect it
  std::string job_id;                // the front end's id of the job: its events and its cancel
};

// Transcribes the audio of a video address (http or https only).
TranscriptionResult transcribe_url(const shell::Paths& paths, shell::Emitter& events, MediaState& state,
                                   const Integrations& hooks, const TranscriptionRequest& request);
// Transcribes a media file on disk; the file is only read.
TranscriptionResult transcribe_local_file(const shell::Paths& paths, shell::Emitter& events, MediaState& state,
                                          const Integrations& hooks, const TranscriptionRequest& request);

// A finished transcription's answer, kept as text under its job id (a UUID: letters, digits and
// "-", at most 64) in the data folder until a page has saved it as a lesson, so that a page closed
// while recognition ran loses nothing. Every one throws "Not a job id: ..." for any other id.
constexpr uint64_t kKeptTranscriptionCap = 256ull << 20;
// Replaces the job's kept text through a side file; throws the system's text.
void keep_transcription(const shell::Paths& paths, const std::string& job_id, std::string_view text);
// The job's kept text; none when nothing is kept. Throws the system's text or the cap's.
std::optional<std::string> kept_transcription(const shell::Paths& paths, const std::string& job_id);
// The ids of the jobs with a kept text, sorted.
std::vector<std::string> kept_transcription_jobs(const shell::Paths& paths);
// Deletes the job's kept text, if any.
void forget_transcription(const shell::Paths& paths, const std::string& job_id);

// yt-dlp's JSON metadata of one video, unchanged, as text. A `preview_id` is registered among the
// preview cancels for the run, so that the page can end a preview it no longer shows (the
// learner typed another address) with cancel_transcription: yt-dlp is ended and the call throws
// "cancelled".
std::string get_video_info(const shell::Paths& paths, MediaState& state, const Integrations& hooks,
                           const std::string& url, const std::optional<std::string>& preview_id);

// yt-dlp updates. The downloaded copy "yt-dlp-x86_64-unknown-linux-gnu" in the data folder runs
// instead of the companion program while it exists as a regular file. Release requests go to
// TAVESH_GITHUB_API_URL and TAVESH_GITHUB_DOWNLOAD_URL (GitHub's own when unset) and identify as
// "varnook-app". Every function blocks its thread for the run or the requests.

// The trimmed "--version" output of the yt-dlp that runs now; throws the run's failure text.
std::string installed_ytdlp_version(const shell::Paths& paths);
// The tag of yt-dlp's latest release; throws the HTTP client's text or
// "missing tag_name in GitHub response".
std::string fetch_latest_ytdlp_version();
// The digest listed for `asset` in a SHA2-256SUMS text, unchanged; none when it is not listed.
std::optional<std::string> find_asset_sha256(std::string_view sums, std::string_view asset);
// Downloads release `version`'s Linux executable, checks it against the release's SHA2-256SUMS
// and puts it in place as the downloaded copy, then emits "ytdlp-updated" {version}. Throws
// "invalid yt-dlp version: {}" before any request for a version that is not 1 to 64 of
// [0-9A-Za-z._-], the HTTP client's text, "SHA2-256SUMS for release {} does not list asset {}",
// "SHA-256 mismatch for {}: expected {}, got {}" or the system's text; the copy in place is
// then the one there was.
void install_ytdlp_release(const shell::Paths& paths, shell::Emitter& events, YtdlpUpdates& updates,
                           const std::string& version);
// Installs the latest release when it is newer (as text) than the installed version, at most one
// query a half hour after a successful one. Answers the version installed, or none; never
// throws: failures become a "yt-dlp: ..." line (and "ytdlp-update-failed" {error} for an install).
std::optional<std::string> auto_update_ytdlp(const shell::Paths& paths, shell::Emitter& events, YtdlpUpdates& updates);
// The start-up task: waits 20 s, then one automatic update unless the setting is off.
void ytdlp_update_task(const shell::Paths& paths, shell::Emitter& events, YtdlpUpdates& updates,
                       const Integrations& hooks, shell::Clock& clock);
// The commands beside the two versions: an install of `version`, and removal of the downloaded
// copy (none there is no failure; a folder of its name is left alone).
void download_ytdlp_update(const shell::Paths& paths, shell::Emitter& events, MediaState& state,
                           const std::string& version);
void reset_ytdlp_to_bundled(const shell::Paths& paths);

// A JPEG of the frame five seconds into a local media file (the first frame of a shorter clip),
// 320 pixels wide, as "data:image/jpeg;base64,...". Throws the shell's text when ffmpeg cannot
// be found or started, "Not a local media file: {}" unless `file_path` is what local_media_input
// accepts, "ffmpeg failed: {}" with its standard error, or the system's text when the picture
// cannot be read.
std::string extract_thumbnail(const std::string& file_path);

// Lesson audio: a compact copy (mono AAC, ".m4a") of each live lesson made from a local media
// file, kept in the blob store "sync-files" of the data folder for the phone's file sync. Each
// pass converts the lessons whose source changed since their stored signature (encode version,
// size, modification time), records the blob in the lesson's row and emits "lesson-audio-ready"
// with the lesson id. Only an absolute path to an existing regular file is read, as a "file:"
// input: lesson addresses also arrive from other devices. A failed conversion is tried again
// only when the source's signature changes (or at the next start). No pass starts while a
// transcription or translation runs. Failures are "[audio] ..." lines on standard error.
//
// Runs until `stop` is set (never, in the app), sleeping `period` between passes on `clock`;
// returns at once when the blob store cannot be opened. Blocks its thread throughout.
void transcode_lesson_audio_task(db::Pool& pool, const shell::Paths& paths, shell::Emitter& events,
                                 const MediaState& state, shell::Clock& clock,
                                 std::chrono::milliseconds period = std::chrono::seconds(60),
                                 const shell::CancelFlag& stop = nullptr);

// Speech model files "models/ggml-{model}.bin" in the data folder.
void download_model(const shell::Paths& paths, shell::Emitter& events, MediaState& state, const std::string& model);
bool check_model(const shell::Paths& paths, const std::string& model);
void delete_whisper_model(const shell::Paths& paths, const Integrations& hooks, const std::string& model);

}  // namespace media
