#pragma once
// Fixtures of the media tests, all made at test time: fake companion programs, media files from
// espeak-ng and ffmpeg with the generated speech model (once per run), and a stand-in HTTP
// server on 127.0.0.1.
// Temporary folders and the recording emitter come from tests/support.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/media.h"
#include "shell/shell.h"
#include "support/recording_emitter.h"
#include "support/temp_dir.h"

namespace media_test {

namespace fs = std::filesystem;

using test::RecordingEmitter;
using test::TempDir;

// Sets TAVESH_BIN_DIR to a temporary folder for fake companion programs (shell scripts).
class FakeBinDir {
 public:
  FakeBinDir();
  ~FakeBinDir();
  void add(const std::string& name, const std::string& script_body);
  const fs::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string old_;
};

// The media commands' neighbours as functions the test sets; each default is the behaviour with
// no such neighbour.
struct Hooks final : media::Integrations {
  std::function<bool()> update_enabled = [] { return true; };
  std::function<std::optional<std::string>()> update = [] { return std::nullopt; };
  std::function<void(const std::string&, const std::string&)> clear_setting = [](const std::string&,
                                                                                 const std::string&) {};
  std::function<std::vector<db::JaToken>(std::string_view)> tokenize =
      [](std::string_view) -> std::vector<db::JaToken> { throw shell::Error("Japanese analyser not available"); };

  bool ytdlp_auto_update_enabled() const override { return update_enabled(); }
  std::optional<std::string> auto_update_ytdlp() const override { return update(); }
  void clear_setting_if_equals(const std::string& key, const std::string& value) const override {
    clear_setting(key, value);
  }
  std::vector<db::JaToken> tokenize_ja(std::string_view text) const override { return tokenize(text); }
};

// Runs a program to its end; fails the test when it does not exit 0.
void run_or_fail(const std::string& name, const std::vector<std::string>& args);

// Media made once per test run (see make_media_fixtures.sh).
struct MediaFiles {
  fs::path speech_wav;  // espeak-ng speech padded with silence to 30 s, 22.05 kHz mono
  fs::path video_mp4;   // a small test picture with the same speech as AAC
  fs::path speech_m4a;  // the speech alone as AAC in MP4, for the download stand-in
  fs::path silent_mp4;  // video without an audio track
  fs::path clip8_mp4;   // 8 s and 3 s of test picture, 480x270, without audio
  fs::path clip3_mp4;
  fs::path model;  // the generated tiny speech model
};
const MediaFiles& media_files();

// True while the process exists (not yet ended); for checks that a child is gone.
bool process_alive(pid_t pid);

// Names of the files of the process's private temporary folder.
std::vector<std::string> private_temp_files();

// A cpp-httplib server on 127.0.0.1 serving handlers set by the test.
class StandIn {
 public:
  StandIn();
  ~StandIn();
  std::string base_url() const;
  // Serves `body` at `path` (with Content-Length).
  void serve_file(const std::string& path, std::string body, std::string content_type);
  void serve_status(const std::string& path, int status);
  // Serves `first_chunk` of a body announced as `total` bytes, then stalls until release().
  void serve_stalling(const std::string& path, std::string first_chunk, size_t total);
  void release();
  int requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace media_test
