#pragma once
// Media download, audio conversion and transcription.
//
//   media::Integrations hooks;                    // settings and neighbours (see below)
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
// Every function may run on any runtime thread; the ones that run children or recognition
// block their thread (commands call them from worker threads). Failures throw `shell::Error`
// with the user's text.

#include <cstdint>
#include <filesystem>
#include <functional>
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

// What the media commands need from other subsystems, as plain functions so tests and the
// set-up hook choose them. Each default is the behaviour with no such neighbour.
struct Integrations {
  // The settings key "ytdlp_auto_update" (true unless it holds the boolean false).
  std::function<bool()> ytdlp_auto_update_enabled = [] { return true; };
  // Installs a newer yt-dlp when there is one; answers the installed version, or none.
  std::function<std::optional<std::string>()> auto_update_ytdlp = [] { return std::nullopt; };
  // Removes the settings key when it holds exactly `value`; throws Error on a store failure.
  std::function<void(const std::string& key, const std::string& value)> clear_setting_if_equals =
      [](const std::string&, const std::string&) {};
  // Japanese tokens {surface, hiragana reading} of a text; throws when no analyser is installed.
  struct JaToken {
    std::string surface;
    std::string reading;
  };
  std::function<std::vector<JaToken>(std::string_view)> tokenize_ja = [](std::string_view) -> std::vector<JaToken> {
    throw shell::Error("Japanese analyser not available");
  };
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

// ---------------------------------------------------------------------------------------------
// Building blocks, public for the commands above, the lesson-audio task and tests

// "models/ggml-{model}.bin" in the data folder. Throws "invalid model name: {}" unless the name
// is 1-64 of [A-Za-z0-9._-], starting with a letter or digit, without "..".
std::filesystem::path whisper_model_path(const shell::Paths& paths, const std::string& model);

// DTW alignment of a model: whisper.cpp's preset number, or the top-most mode (1) with n_top 5.
struct AlignmentHeads {
  int preset = 1;
  int n_top = 5;
};
AlignmentHeads whisper_model_kind(const std::string& model);

// whisper.cpp language id to the app's code; unknown ids give "en", id 99 (Cantonese) "zh".
std::string whisper_lang_code(int id);

// The text after `marker` cut at the first terminator, trimmed; none when absent or empty.
std::optional<std::string> text_after_marker(std::string_view line, std::string_view marker,
                                             const std::vector<std::string_view>& terminators);
// Inspects one library log line for a graphics device name (process-wide slot).
void capture_device_name(std::string_view line);
std::optional<std::string> captured_gpu_device();
// Graphics device 0's description when it is an integrated Intel adapter, given the device list.
std::optional<std::string> detect_intel_gpu(const std::vector<std::string>& device_descriptions);
// ggml's Vulkan device descriptions; empty in a build without the Vulkan back end.
std::vector<std::string> vulkan_device_descriptions();

// ffprobe of the first audio stream's start time (|t| <= 0.05 -> 0) and of the duration; 0 when
// ffprobe is missing, fails or prints no number.
float probe_audio_start_time(const std::filesystem::path& media);
double probe_duration(const std::filesystem::path& media);
// TAVESH_TIMING_MODE holds the word "no_pts" or "no-pts".
bool timing_mode_from_env();
std::optional<std::string> lesson_audio_signature(const std::filesystem::path& media);
std::string file_name_token(std::string_view text);

// Sentence re-segmentation.
std::vector<size_t> sentence_end_indices(const std::vector<TranscriptWord>& words, std::string_view lang);
std::string clean_sentence_text(std::string_view text, std::string_view lang);
std::vector<TranscriptSegment> split_into_sentences(float start, float end, std::string text,
                                                    std::vector<TranscriptWord> words, std::string_view lang);
std::vector<TranscriptWord> split_japanese_words(const Integrations& hooks, std::string_view text, float start,
                                                 float end);

// What the recogniser hands back for one segment: times in centiseconds, -1 when missing.
struct RecognizedToken {
  std::optional<std::string> text;  // none when the library has no text for it
  int64_t t0 = -1;
  int64_t t1 = -1;
  int64_t t_dtw = -1;
};
struct RecognizedSegment {
  std::optional<std::string> text;
  int64_t t0 = 0;
  int64_t t1 = 0;
  std::vector<RecognizedToken> tokens;
};
// Turns one recognised segment into sentence segments with word timings.
std::vector<TranscriptSegment> build_sentence_segments(const Integrations& hooks, const RecognizedSegment& segment,
                                                       std::string_view lang);

// A recognition run, behind an interface so the pipeline can be tested without the library.
struct RecognitionJob {
  std::vector<float> samples;  // 16 kHz mono
  std::filesystem::path model_path;
  std::string source_lang;
  std::string job_id;
  shell::CancelFlag cancel;
  AlignmentHeads heads;
};
class Recognizer {
 public:
  virtual ~Recognizer() = default;
  virtual TranscriptionResult run(RecognitionJob job, shell::Emitter& events, const Integrations& hooks) = 0;
};
// whisper.cpp on the graphics card (Vulkan) or the processor, with as many threads as the
// processor has logical cores.
Recognizer& whisper_recognizer();
// The same with a fixed thread count (tests and benchmarks on a shared machine).
std::unique_ptr<Recognizer> make_whisper_recognizer(int threads);

// Transcription with an explicit recogniser (the commands use whisper_recognizer()).
TranscriptionResult transcribe_local_file_with(Recognizer& recognizer, const shell::Paths& paths,
                                               shell::Emitter& events, MediaState& state, const Integrations& hooks,
                                               const std::string& file_path, const std::optional<std::string>& model,
                                               const std::string& source_lang, const std::string& job_id);
TranscriptionResult transcribe_url_with(Recognizer& recognizer, const shell::Paths& paths, shell::Emitter& events,
                                        MediaState& state, const Integrations& hooks, const std::string& url,
                                        const std::optional<std::string>& model, const std::string& source_lang,
                                        const std::string& job_id);

// ffmpeg conversion to 16 kHz mono 32-bit float WAV, with "convert-progress" events. Throws
// "cancelled" when the flag ended ffmpeg.
void convert_to_wav(shell::Emitter& events, const std::filesystem::path& input, const std::filesystem::path& output,
                    const std::string& job_id, const shell::CancelFlag& cancel);
// All samples of a float WAV; "Cannot open WAV: {}" on failure.
std::vector<float> read_wav_samples(const std::filesystem::path& wav);

// yt-dlp.
std::optional<std::filesystem::path> ytdlp_binary_path(const shell::Paths& paths);
// Whole stdout on exit 0; throws Error with the whole stderr otherwise.
std::string run_ytdlp(const shell::Paths& paths, const std::vector<std::string>& args);
// Downloads the best audio of `url` to `output_template`; answers the written file's path.
std::string download_audio(const shell::Paths& paths, shell::Emitter& events, const std::string& url,
                           const std::string& output_template, const std::string& job_id,
                           const shell::CancelFlag& cancel);
// One trimmed stdout line: the line when it is the printed path; emits progress for a percentage.
std::optional<std::string> emit_download_progress(shell::Emitter& events, const std::string& job_id,
                                                  std::string_view line);
void push_stderr_tail(std::vector<std::string>& tail, std::string_view text);
std::string ytdlp_failure(std::optional<int> code, const std::vector<std::string>& tail, std::string_view fallback);
bool is_ytdlp_outdated_error(const Integrations& hooks, std::string_view message);
// Throws "Unsupported video address: {}" unless the address is http or https.
void check_video_address(std::string_view url);

// The process's private temporary folder (mode 0700), made on first use, removed at exit.
const std::filesystem::path& private_temp_dir();

// Model download with an injected digest table and host (tests); the command uses the
// compiled-in table and TAVESH_HF_BASE_URL.
struct ModelSource {
  std::string base_url;  // host + owner, e.g. "https://host/owner"; "/whisper.cpp/resolve/main/..." is appended
  std::function<std::optional<std::string>(const std::string& model)> pinned_digest;
};
ModelSource default_model_source();
void download_model_from(const ModelSource& source, const shell::Paths& paths, shell::Emitter& events,
                         MediaState& state, const std::string& model);

}  // namespace media
