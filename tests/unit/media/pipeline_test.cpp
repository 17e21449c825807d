#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/json_media.h"
#include "app/setup.h"
#include "media/media.h"
#include "media/recognition.h"
#include "media_fixtures.h"
#include "shell/app_handle.h"
#include "shell/json.h"
#include "support/error_text.h"
#include "support/run_program.h"

using media_test::FakeBinDir;
using media_test::RecordingEmitter;
using media_test::TempDir;
namespace fs = std::filesystem;

namespace {

// A data folder holding the generated model as "ggml-test.bin", and a two-thread recogniser (the
// test machine is shared; the app itself takes every core).
class Transcription : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data_.path() / "models");
    fs::copy_file(media_test::media_files().model, data_.path() / "models/ggml-test.bin");
    paths_.data_dir = data_.path();
  }

  media::TranscriptionResult local(const fs::path& file, const std::string& lang = "auto") {
    return media::transcribe_local_file_with(
        *recognizer_, paths_, events_, state_, hooks_,
        {.source = file.string(), .model = "test", .source_lang = lang, .job_id = "job-1"});
  }

  // Invariants that hold for any output of a random-weight model.
  void expect_sound_result(const media::TranscriptionResult& r, double seconds) {
    EXPECT_DOUBLE_EQ(r.perf.audio_seconds, seconds);
    EXPECT_EQ(r.perf.threads, 2);
    EXPECT_EQ(r.perf.backend, "vulkan");  // what the record says whenever no Intel adapter forced the CPU
    EXPECT_FALSE(r.source_lang.empty());
    ASSERT_FALSE(r.segments.empty());
    // A word's start may come from DTW and its end from the token's own time, so words need not
    // follow each other in order; but each ends at or after its start, and nothing runs past
    // the audio.
    const float limit = static_cast<float>(seconds);
    size_t words = 0;
    for (const auto& s : r.segments) {
      EXPECT_TRUE(std::isfinite(s.start) && std::isfinite(s.end));
      EXPECT_GE(s.end, std::fmin(s.start + 0.0099f, limit));
      EXPECT_LE(s.end, limit);
      EXPECT_FALSE(s.text.empty());
      for (const auto& w : s.words) {
        EXPECT_TRUE(std::isfinite(w.start) && std::isfinite(w.end));
        EXPECT_GE(w.end, w.start);
        EXPECT_LE(w.end, limit);
        EXPECT_FALSE(w.word.empty());
        ++words;
      }
    }
    EXPECT_GT(words, 0u);
  }

  // The job's events in the order the pipeline promises.
  void expect_event_order(bool with_download) {
    auto names = events_.names();
    auto first = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    auto last = [&](const char* n) {
      auto it = std::find(names.rbegin(), names.rend(), n);
      return it == names.rend() ? -1 : static_cast<long>(names.rend() - it - 1);
    };
    EXPECT_EQ(std::count(names.begin(), names.end(), "transcribe-phase"), 1);
    long phase = first("transcribe-phase");
    EXPECT_LT(last("convert-progress"), phase);
    EXPECT_LT(last("download-progress"), phase);
    if (with_download) {
      EXPECT_EQ(names.front(), "download-progress");
      long convert = first("convert-progress");
      if (convert < static_cast<long>(names.size())) {
        EXPECT_GT(convert, last("download-progress"));
      }
    }
    EXPECT_GT(first("transcribe-progress"), phase);
    EXPECT_LT(first("transcribe-progress"), static_cast<long>(names.size()));
    for (auto& [name, payload] : events_.events()) {
      if (name != "transcribe-phase") {
        EXPECT_EQ(shell::parse_json(payload)["job_id"], "job-1");
      }
    }
  }

  void expect_nothing_left() {
    EXPECT_EQ(state_.transcription_cancels.count(), 0u);
    EXPECT_EQ(media_test::private_temp_files(), std::vector<std::string>{});
  }

  TempDir data_;
  shell::Paths paths_;
  media::MediaState state_;
  media_test::Hooks hooks_;
  RecordingEmitter events_;
  std::unique_ptr<media::Recognizer> recognizer_ = media::make_whisper_recognizer(2);
};

}  // namespace

TEST_F(Transcription, ThirtySecondWav) {
  auto result = local(media_test::media_files().speech_wav);
  expect_sound_result(result, 30.0);
  expect_event_order(false);
  expect_nothing_left();
  shell::Json json = result;
  std::vector<std::string> keys;
  for (auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"segments", "source_lang", "perf"}));
  keys.clear();
  for (auto& [k, v] : json["perf"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"transcription_ms", "audio_seconds", "backend", "device", "threads"}));
  keys.clear();
  for (auto& [k, v] : json["segments"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "start", "end", "speech_start", "words"}));
}

namespace {

size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

}  // namespace

// A long-running app transcribes many files: each run must reuse the threads the first one
// made, or threads (and the memory each keeps) pile up with every job.
TEST_F(Transcription, ManyRunsKeepAFixedSetOfThreads) {
  local(media_test::media_files().speech_m4a, "en");
  const size_t after_first = thread_count();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    local(media_test::media_files().speech_m4a, "en");
    EXPECT_EQ(thread_count(), after_first);
  }
  expect_nothing_left();
}

TEST_F(Transcription, VideoFileAndForcedLanguage) {
  auto result = local(media_test::media_files().video_mp4, "de");
  EXPECT_EQ(result.source_lang, "de");
  EXPECT_EQ(result.perf.threads, 2);
  expect_event_order(false);
  expect_nothing_left();
  ASSERT_TRUE(fs::exists(media_test::media_files().video_mp4));  // the input is only read
}

TEST_F(Transcription, AddressThroughYtdlpFromTheStandIn) {
  media_test::StandIn standin;
  std::ifstream in(media_test::media_files().speech_m4a, std::ios::binary);
  standin.serve_file("/talk.m4a", std::string((std::istreambuf_iterator<char>(in)), {}), "audio/mp4");
  auto result = media::transcribe_url_with(
      *recognizer_, paths_, events_, state_, hooks_,
      {.source = standin.base_url() + "/talk.m4a", .model = "test", .source_lang = "auto", .job_id = "job-1"});
  EXPECT_GT(result.perf.audio_seconds, 5.0);
  expect_event_order(true);
  expect_nothing_left();
}

TEST_F(Transcription, FailuresBeforeAndDuringTheWork) {
  const auto& files = media_test::media_files();
  EXPECT_EQ(test::error_of([&] {
              media::transcribe_local_file_with(
                  *recognizer_, paths_, events_, state_, hooks_,
                  {.source = "/nope", .model = "gone", .source_lang = " \t", .job_id = "j"});
            }),
            "source_lang is required (use \"auto\" for detection)");
  EXPECT_EQ(test::error_of([&] {
              media::transcribe_local_file_with(*recognizer_, paths_, events_, state_, hooks_,
                                                {.source = files.speech_wav, .source_lang = "auto", .job_id = "j"});
            }),
            "Model 'medium' not found. Download it first.");
  EXPECT_EQ(test::error_of([&] {
              media::transcribe_local_file_with(
                  *recognizer_, paths_, events_, state_, hooks_,
                  {.source = files.speech_wav, .model = "../models/x", .source_lang = "auto", .job_id = "j"});
            }),
            "invalid model name: ../models/x");
  EXPECT_EQ(test::error_of([&] {
              media::transcribe_local_file_with(
                  *recognizer_, paths_, events_, state_, hooks_,
                  {.source = "/no/such.mp4", .model = "test", .source_lang = "auto", .job_id = "j"});
            }),
            "File not found: /no/such.mp4");
  EXPECT_EQ(test::error_of([&] { local(files.silent_mp4); }),
            "Audio conversion failed. Make sure ffmpeg is installed and the file has an audio track.");
  EXPECT_EQ(test::error_of([&] {
              media::transcribe_url_with(
                  *recognizer_, paths_, events_, state_, hooks_,
                  {.source = "file:///etc/passwd", .model = "test", .source_lang = "auto", .job_id = "j"});
            }),
            "Unsupported video address: file:///etc/passwd");
  std::ofstream(data_.path() / "models/ggml-bad.bin") << "not a model at all";
  std::string bad = test::error_of([&] {
    media::transcribe_local_file_with(
        *recognizer_, paths_, events_, state_, hooks_,
        {.source = files.speech_wav, .model = "bad", .source_lang = "auto", .job_id = "j"});
  });
  // Named by its file, with what to do: the library's own line (its function names) is no text for a learner.
  EXPECT_EQ(
      bad,
      "The speech model's file is damaged or incomplete: remove it and download it again in Settings, Local Models. "
      "(ggml-bad.bin)");
  // Something other than a file under a model's name: the loader would block for ever on a FIFO.
  ASSERT_EQ(::mkfifo((data_.path() / "models/ggml-fifo.bin").c_str(), 0600), 0);
  fs::create_directory(data_.path() / "models/ggml-folder.bin");
  for (const char* model : {"fifo", "folder"}) {
    SCOPED_TRACE(model);
    EXPECT_EQ(test::error_of([&] {
                media::transcribe_local_file_with(
                    *recognizer_, paths_, events_, state_, hooks_,
                    {.source = files.speech_wav, .model = model, .source_lang = "auto", .job_id = "j"});
              }),
              fmt::format("Model '{}' not found. Download it first.", model));
  }
  expect_nothing_left();
}

// The transcription commands read each key into its own place. Every call fails at a check that
// one key decides, with values that pass no other check, so reading two keys into each other's
// places answers another error. The model file is only checked for being a file.
TEST(TranscriptionCommands, ReadEachKeyByName) {
  TempDir home;
  fs::path models = home.path() / "data/com.tollenvaart.varnook/models";
  fs::create_directories(models);
  std::ofstream(models / "ggml-test.bin") << "never loaded";
  struct Case {
    const char* command;
    const char* args;
    const char* answer;
  };
  const Case kCases[] = {
      {"transcribe_local_file", R"({"filePath":"/no/such.mp4","model":"test","sourceLang":"auto","jobId":"j"})",
       "File not found: /no/such.mp4"},
      {"transcribe_local_file", R"({"filePath":"/no/such.mp4","model":"absent","sourceLang":"auto","jobId":"j"})",
       "Model 'absent' not found. Download it first."},
      {"transcribe_local_file", R"({"filePath":"/no/such.mp4","sourceLang":"auto","jobId":"j"})",
       "Model 'medium' not found. Download it first."},
      {"transcribe_local_file", R"({"filePath":"/no/such.mp4","model":"test","sourceLang":" ","jobId":"j"})",
       "source_lang is required (use \"auto\" for detection)"},
      {"transcribe_url", R"({"url":"file:///etc/passwd","model":"test","sourceLang":"auto","jobId":"j"})",
       "Unsupported video address: file:///etc/passwd"},
  };
  std::vector<std::string> argv = {(fs::path(VARNOOK_BINARY_DIR) / "varnook-invoke").string()};
  std::string want;
  // Each failed call also tells every page that its job ended with nothing kept, before its answer.
  const std::string ended =
      shell::Json{{"event", "transcription-ended"}, {"payload", {{"job_id", "j"}, {"kept", false}}}}.dump() + "\n";
  for (const Case& c : kCases) {
    argv.insert(argv.end(), {c.command, c.args});
    want += ended + shell::Json{{"ok", false}, {"e", c.answer}}.dump() + "\n";
  }
  EXPECT_EQ(test::run_program(argv, {"XDG_DATA_HOME=" + (home.path() / "data").string()}, test::kAnswerExits), want);
}

// A finished transcription's answer stays in the data folder under its job id until a page has
// saved it, so that a page closed while recognition ran loses nothing: the kept answer is the one
// the command gave, listed by job until it is forgotten. An id that is no UUID names no file.
TEST(TranscriptionCommands, TheAnswerIsKeptUntilForgotten) {
  TempDir home;
  fs::path data = home.path() / "data/com.tollenvaart.varnook";
  fs::create_directories(data / "models");
  fs::copy_file(media_test::media_files().model, data / "models/ggml-test.bin");
  const std::string job = R"({"jobId":"3f0c-77"})";
  const std::vector<std::string> argv = {(fs::path(VARNOOK_BINARY_DIR) / "varnook-invoke").string(),
                                         "transcribe_local_file",
                                         shell::Json{{"filePath", media_test::media_files().speech_wav},
                                                     {"model", "test"},
                                                     {"sourceLang", "en"},
                                                     {"jobId", "3f0c-77"}}
                                             .dump(),
                                         "kept_transcription_jobs",
                                         "{}",
                                         "get_kept_transcription",
                                         job,
                                         "forget_transcription",
                                         job,
                                         "kept_transcription_jobs",
                                         "{}",
                                         "get_kept_transcription",
                                         job,
                                         "get_kept_transcription",
                                         R"({"jobId":"../models/ggml-test"})"};
  std::istringstream lines(
      test::run_program(argv, {"XDG_DATA_HOME=" + (home.path() / "data").string()}, test::kAnswerExits));
  std::vector<shell::Json> answers;
  for (std::string line; std::getline(lines, line);) {
    shell::Json answer = shell::Json::parse(line);
    if (answer.contains("ok")) answers.push_back(std::move(answer));  // not the events before them
  }
  ASSERT_EQ(answers.size(), 7u);
  ASSERT_EQ(answers[0]["ok"], true) << answers[0].dump();
  EXPECT_FALSE(answers[0]["v"]["segments"].empty());
  EXPECT_EQ(answers[1]["v"], shell::Json::array({"3f0c-77"}));
  EXPECT_EQ(answers[2]["v"], answers[0]["v"]);
  EXPECT_EQ(answers[3]["ok"], true);
  EXPECT_EQ(answers[4]["v"], shell::Json::array());
  EXPECT_EQ(answers[5]["v"], nullptr);
  EXPECT_EQ(answers[6]["e"], "Not a job id: \"../models/ggml-test\"");
  EXPECT_TRUE(fs::exists(data / "models/ggml-test.bin"));
}

// The model loads while ffmpeg converts, yet each failure surfaces where it did when the load
// followed the conversion: a conversion failure wins over a model that cannot load, a load failure
// comes after "transcribe-phase", and a preload dropped by a failure leaves no thread behind and
// the recogniser ready for the next job.
TEST_F(Transcription, FailuresWhileTheModelLoadsAheadOfTheRun) {
  std::ofstream(data_.path() / "models/ggml-bad.bin") << "not a model at all";
  struct Case {
    const char* name;
    const char* model;
    bool has_audio;
    const char* error_prefix;
    bool phase_emitted;
  };
  const char* const kConversion =
      "Audio conversion failed. Make sure ffmpeg is installed and the file has an audio track.";
  const Case kCases[] = {
      {"ConversionFailsWhileABadModelLoads", "bad", false, kConversion, false},
      {"ConversionFailsWhileTheModelLoads", "test", false, kConversion, false},
      {"ModelFailsToLoadWhileConverting", "bad", true, "The speech model's file is damaged or incomplete", true},
      {"ConversionFailsAgain", "test", false, kConversion, false},
  };
  std::optional<size_t> threads;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    events_.take();
    const auto& files = media_test::media_files();
    std::string error = test::error_of([&] {
      media::transcribe_local_file_with(*recognizer_, paths_, events_, state_, hooks_,
                                        {.source = (c.has_audio ? files.speech_m4a : files.silent_mp4).string(),
                                         .model = c.model,
                                         .source_lang = "en",
                                         .job_id = "job-1"});
    });
    EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << error;
    auto names = events_.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "transcribe-phase"), c.phase_emitted ? 1 : 0);
    // Recognition told as begun (at 0) and nothing more: the model failed before any figure.
    EXPECT_EQ(std::count(names.begin(), names.end(), "transcribe-progress"), c.phase_emitted ? 1 : 0);
    if (c.phase_emitted) {
      ASSERT_GE(names.size(), 2u);
      EXPECT_EQ(names[names.size() - 2], "transcribe-phase");
      EXPECT_EQ(events_.events().back().second, R"({"job_id":"job-1","progress":0})");
    }
    expect_nothing_left();
    if (!threads) threads = thread_count();
    EXPECT_EQ(thread_count(), *threads);
  }
  events_.take();
  auto result = local(media_test::media_files().speech_m4a, "en");
  expect_sound_result(result, result.perf.audio_seconds);
  expect_event_order(false);
}

TEST_F(Transcription, CancelDuringDownloadEndsYtdlp) {
  FakeBinDir bin;
  bin.add("yt-dlp",
          "echo $$ > \"$(dirname \"$0\")/pid\"\nfor a; do out=$a; done\n"
          "echo '[download]  10.0% of 1MiB'\nexec sleep 60\n");
  events_.on_event = [&](const std::string&, const std::string& payload) {
    if (payload.find("\"progress\":10") != std::string::npos) state_.transcription_cancels.cancel("job-1");
  };
  EXPECT_EQ(test::error_of([&] {
              media::transcribe_url_with(
                  *recognizer_, paths_, events_, state_, hooks_,
                  {.source = "https://example.org/v", .model = "test", .source_lang = "auto", .job_id = "job-1"});
            }),
            "cancelled");
  std::ifstream pid_file(bin.dir() / "pid");
  pid_t pid = 0;
  pid_file >> pid;
  EXPECT_FALSE(media_test::process_alive(pid));
  expect_nothing_left();
}

TEST_F(Transcription, CancelDuringConversionEndsFfmpeg) {
  FakeBinDir bin;  // ffprobe still comes from PATH, so the duration and the progress are real
  bin.add("ffmpeg",
          "echo $$ > \"$(dirname \"$0\")/pid\"\nfor a; do out=$a; done\n"
          "head -c 200000 /dev/zero > \"${out#file:}\"\nexec sleep 60\n");
  events_.on_event = [&](const std::string& event, const std::string&) {
    if (event == "convert-progress") state_.transcription_cancels.cancel("job-1");
  };
  EXPECT_EQ(test::error_of([&] { local(media_test::media_files().speech_wav); }), "cancelled");
  std::ifstream pid_file(bin.dir() / "pid");
  pid_t pid = 0;
  pid_file >> pid;
  EXPECT_FALSE(media_test::process_alive(pid));
  auto names = events_.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "transcribe-phase"), 0);
  expect_nothing_left();
}

// Recognition runs beside threads that read the environment (a probe looks up its program), and
// glibc's setenv may move the environment under a reader: a model load must write nothing there.
TEST_F(Transcription, RecognitionLeavesTheEnvironmentAlone) {
  const auto count = [] {
    size_t n = 0;
    while (environ[n]) ++n;
    return n;
  };
  char** const before = environ;
  const size_t entries = count();
  local(media_test::media_files().speech_m4a);
  EXPECT_EQ(environ, before);
  EXPECT_EQ(count(), entries);
}

TEST_F(Transcription, CancelDuringRecognition) {
  events_.on_event = [&](const std::string& event, const std::string&) {
    if (event == "transcribe-phase") state_.transcription_cancels.cancel("job-1");
  };
  EXPECT_EQ(test::error_of([&] { local(media_test::media_files().speech_wav); }), "cancelled");
  expect_nothing_left();
}

namespace {

// Records what recognition was given and answers one fixed segment.
class FakeRecognizer final : public media::Recognizer {
 public:
  media::TranscriptionResult run(media::RecognitionJob job, shell::Emitter&, const media::Integrations&) override {
    samples = job.samples.size();
    if (on_run) on_run();
    media::TranscriptionResult r;
    r.source_lang = "en";
    r.segments = answer;
    return r;
  }
  size_t samples = 0;
  std::function<void()> on_run;
  std::vector<media::TranscriptSegment> answer = {{"Hello.", 1.0f, 2.0f, 1.25f, {{" Hello.", 1.25f, 2.0f, {}}}}};
};

}  // namespace

// The stream's start time from ffprobe (faked; ffmpeg is real): a positive start moves the
// transcript onto the media's timeline, a negative one drops the samples before zero.
TEST_F(Transcription, StartTimeAlignment) {
  struct Case {
    const char* name;
    const char* start;
    const char* timing_mode;
    size_t samples;
    float first_start;
  };
  const size_t all = 480000;  // 30 s at 16 kHz
  const Case kCases[] = {
      {"ShiftedByStart", "1.500000", nullptr, all, 2.5f},
      {"NoPtsKeepsDecodedTimeline", "1.500000", " NO-PTS;other", all, 1.0f},
      {"TinyStartIgnored", "0.021000", nullptr, all, 1.0f},
      {"NegativeDropsSamples", "-0.500000", nullptr, all - 8000, 1.0f},
      {"SmallNegativeKeepsAll", "-0.040000", nullptr, all, 1.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeBinDir bin;
    bin.add("ffprobe", std::string("case \"$*\" in *start_time*) echo ") + c.start + ";; *) echo 30.000000;; esac\n");
    if (c.timing_mode) ::setenv("TAVESH_TIMING_MODE", c.timing_mode, 1);
    FakeRecognizer fake;
    auto r = media::transcribe_local_file_with(fake, paths_, events_, state_, hooks_,
                                               {.source = media_test::media_files().speech_wav.string(),
                                                .model = "test",
                                                .source_lang = "auto",
                                                .job_id = "job-1"});
    ::unsetenv("TAVESH_TIMING_MODE");
    EXPECT_EQ(fake.samples, c.samples);
    ASSERT_EQ(r.segments.size(), 1u);
    EXPECT_FLOAT_EQ(r.segments[0].start, c.first_start);
    EXPECT_FLOAT_EQ(r.segments[0].speech_start - r.segments[0].start, 0.25f);
    EXPECT_FLOAT_EQ(r.segments[0].words[0].start, c.first_start + 0.25f);
  }
  FakeBinDir bin;
  bin.add("ffprobe", "case \"$*\" in *start_time*) echo -31.0;; *) echo 30.000000;; esac\n");
  FakeRecognizer fake;
  EXPECT_EQ(test::error_of([&] {
              media::transcribe_local_file_with(fake, paths_, events_, state_, hooks_,
                                                {.source = media_test::media_files().speech_wav.string(),
                                                 .model = "test",
                                                 .source_lang = "auto",
                                                 .job_id = "job-1"});
            }),
            "No usable audio samples after alignment.");
  expect_nothing_left();
}

// Before recognition tells its first figure (after the model's load and, for "auto", a language
// detection that can take long), the job already reads as recognising, no longer converting.
TEST_F(Transcription, RecognitionIsToldBeforeItsFirstFigure) {
  FakeRecognizer fake;
  std::vector<std::pair<std::string, std::string>> told;
  fake.on_run = [&] { told = events_.events(); };
  media::transcribe_local_file_with(fake, paths_, events_, state_, hooks_,
                                    {.source = media_test::media_files().speech_wav.string(),
                                     .model = "test",
                                     .source_lang = "auto",
                                     .job_id = "job-1"});
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back().first, "transcribe-progress");
  EXPECT_EQ(shell::parse_json(told.back().second), shell::parse_json(R"({"job_id":"job-1","progress":0})"));
}

// The recogniser times words in the silence that pads its last window; the transcript stops at
// the end of the media (on the media's timeline, after the start-time shift).
TEST_F(Transcription, TimesStayWithinTheMedia) {
  struct Case {
    const char* name;
    const char* start;
    float limit;
  };
  const Case kCases[] = {{"NoStartTime", "0.000000", 30.0f}, {"ShiftedByStart", "1.500000", 31.5f}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeBinDir bin;
    bin.add("ffprobe", std::string("case \"$*\" in *start_time*) echo ") + c.start + ";; *) echo 30.000000;; esac\n");
    FakeRecognizer fake;
    fake.answer = {{"Bye.", 29.0f, 31.0f, 29.5f, {{" Bye.", 29.5f, 30.8f, {}}}}};
    auto r = media::transcribe_local_file_with(fake, paths_, events_, state_, hooks_,
                                               {.source = media_test::media_files().speech_wav.string(),
                                                .model = "test",
                                                .source_lang = "auto",
                                                .job_id = "job-1"});
    ASSERT_EQ(r.segments.size(), 1u);
    const float shift = c.limit - 30.0f;
    EXPECT_FLOAT_EQ(r.segments[0].start, 29.0f + shift);
    EXPECT_FLOAT_EQ(r.segments[0].end, c.limit);
    EXPECT_FLOAT_EQ(r.segments[0].words[0].start, 29.5f + shift);
    EXPECT_FLOAT_EQ(r.segments[0].words[0].end, c.limit);
  }
}

// Progress reaches the page as a percentage whatever figure the library hands over.
TEST(TranscribeProgress, ClampedToPercent) {
  struct Case {
    const char* name;
    int given;
    int shown;
  };
  const Case kCases[] = {{"Within", 42, 42}, {"PastTheEnd", 318, 100}, {"Negative", -5, 0}, {"Full", 100, 100}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingEmitter events;
    media::emit_transcribe_progress(events, "job-1", c.given);
    ASSERT_EQ(events.events().size(), 1u);
    EXPECT_EQ(events.events()[0].first, "transcribe-progress");
    EXPECT_EQ(events.events()[0].second, "{\"job_id\":\"job-1\",\"progress\":" + std::to_string(c.shown) + "}");
  }
}

// The test model tool writes the decoder a preset name implies, so a run under the front end's
// default name goes through instead of being refused.
TEST_F(Transcription, GeneratedModelUnderThePresetName) {
  media_test::run_or_fail(MAKE_TEST_WHISPER_MODEL, {(data_.path() / "models/ggml-large-v3-turbo.bin").string()});
  auto result = media::transcribe_local_file_with(*recognizer_, paths_, events_, state_, hooks_,
                                                  {.source = media_test::media_files().speech_m4a.string(),
                                                   .model = "large-v3-turbo",
                                                   .source_lang = "en",
                                                   .job_id = "job-1"});
  expect_sound_result(result, result.perf.audio_seconds);
  expect_nothing_left();
}

TEST_F(Transcription, ModelWithoutThePresetsHeadsFailsAtStateCreation) {
  // The generated weights under a preset name whose alignment heads the model lacks.
  fs::copy_file(media_test::media_files().model, data_.path() / "models/ggml-medium.bin");
  std::string failure = test::error_of([&] {
    media::transcribe_local_file_with(*recognizer_, paths_, events_, state_, hooks_,
                                      {.source = media_test::media_files().speech_wav.string(),
                                       .model = "medium",
                                       .source_lang = "en",
                                       .job_id = "job-1"});
  });
  EXPECT_EQ(failure.rfind("Failed to create state: ", 0), 0u) << failure;
}

TEST_F(Transcription, OutdatedYtdlpIsUpdatedAndTheDownloadRetriedOnce) {
  FakeBinDir bin;
  bin.add("yt-dlp", "echo 'ERROR: [youtube] x: Sign in to confirm you are not a bot' >&2\nexit 1\n");
  int updates = 0;
  hooks_.update = [&]() -> std::optional<std::string> {
    ++updates;
    // The "newer" yt-dlp writes the stand-in audio where the template says and prints its path.
    bin.add("yt-dlp",
            "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && t=$2; shift; done\n"
            "f=$(printf '%s' \"$t\" | sed 's/%(ext)s$/m4a/')\n"
            "echo '[download]  50.0% of 1MiB'\ncp '" +
                media_test::media_files().speech_m4a.string() + "' \"$f\"\necho \"$f\"\n");
    return "2099.01.01";
  };
  FakeRecognizer fake;
  auto r = media::transcribe_url_with(
      fake, paths_, events_, state_, hooks_,
      {.source = "https://example.org/v", .model = "test", .source_lang = "auto", .job_id = "job-1"});
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(r.segments.size(), 1u);
  std::vector<int> progress;
  for (auto& [name, payload] : events_.events())
    if (name == "download-progress") progress.push_back(shell::parse_json(payload)["progress"].get<int>());
  // First attempt, the fall back to 0 before the second attempt, then the second attempt.
  EXPECT_EQ(progress, (std::vector<int>{0, 0, 0, 50}));
  expect_nothing_left();
}

// The window's page and a browser tab may both show one job (they share no claims on the queue's
// rows). The kept answer is the asking page's while that page is open, then the first taker's
// while it is open; the others hear "elsewhere" and leave the job to it, so one lesson comes of it.
TEST(TranscriptionCommands, TheKeptAnswerIsOnePagesAtATime) {
  TempDir home;
  shell::Paths paths;
  paths.data_dir = home.path() / "data";
  paths.cache_dir = home.path() / "cache";
  fs::create_directories(paths.data_dir / "models");
  fs::copy_file(media_test::media_files().model, paths.data_dir / "models/ggml-test.bin");
  shell::AppHandle app(paths);
  std::set<uint64_t> open = {1, 2, 3};
  app.set_channel_probe([&open](uint64_t connection) { return open.contains(connection); });
  app::setup_states(app);
  shell::CommandTable table;
  app::register_commands(table, /*test_hooks=*/false);
  shell::Dispatcher dispatcher(table, app.states(), app, [](const shell::AsyncCall& c) { c.run(); });
  auto call = [&](uint64_t connection, const std::string& command, const shell::Json& args) {
    shell::Invocation inv;
    inv.command = command;
    inv.connection = connection;
    inv.payload = args;
    shell::Json answer = "unanswered";
    inv.responder = shell::Responder(command, [&answer](bool ok, const shell::Json& v) {
      answer = ok ? v : shell::Json{{"error", v}};
    });
    EXPECT_TRUE(dispatcher.invoke_handler(inv));
    return answer;
  };

  const shell::Json job = {{"jobId", "5e1d-20"}};
  const shell::Json answer = call(1, "transcribe_local_file",
                                  {{"filePath", media_test::media_files().speech_wav},
                                   {"model", "test"},
                                   {"sourceLang", "en"},
                                   {"jobId", "5e1d-20"}});
  ASSERT_TRUE(answer.contains("segments")) << answer.dump();
  const shell::Json elsewhere = {{"elsewhere", true}};
  EXPECT_EQ(call(2, "get_kept_transcription", job), elsewhere);  // the page that asked is open
  open.erase(1);
  EXPECT_EQ(call(2, "get_kept_transcription", job), answer);
  EXPECT_EQ(call(3, "get_kept_transcription", job), elsewhere);
  EXPECT_EQ(call(2, "get_kept_transcription", job), answer);
  open.erase(2);
  EXPECT_EQ(call(3, "get_kept_transcription", job), answer);
  call(3, "forget_transcription", job);
  EXPECT_EQ(call(2, "get_kept_transcription", job), nullptr);
}
