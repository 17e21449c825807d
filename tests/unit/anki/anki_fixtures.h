#pragma once
// Fixtures of the Anki export tests: a real application database built by the migrations, rows
// written with plain SQL, scripted Japanese analysis and speech, a fake ffmpeg in a private
// TAVESH_BIN_DIR, and the package checker.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "anki/anki.h"
#include "db/db.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace anki_test {

namespace fs = std::filesystem;

inline std::shared_ptr<db::Pool> open_db(const fs::path& dir) {
  return db::open_database(dir, {}, db::embedded_migrations());
}

struct WordSpec {
  std::string word;
  std::string source = "en";
  std::string target = "de";
  int64_t status = 1;
  int64_t updated_at = 1000;
  std::optional<std::string> lesson_id;
  std::optional<std::string> definition;
  std::optional<std::string> reading;
  std::optional<std::string> part_of_speech;
  bool deleted = false;
};

inline int64_t add_word(db::Pool& pool, const WordSpec& w) {
  auto conn = pool.get();
  conn->cached(
          "INSERT INTO vocabulary (word, source_lang, target_lang, status, definition, lesson_id, reading, "
          "part_of_speech, created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .run(w.word, w.source, w.target, w.status, w.definition, w.lesson_id, w.reading, w.part_of_speech, w.updated_at,
           w.updated_at, w.deleted ? std::optional<int64_t>(w.updated_at) : std::nullopt);
  return conn->last_insert_rowid();
}

struct SentenceSpec {
  std::string sentence;
  std::optional<std::string> kind;
  std::optional<std::string> source_id;
  std::optional<int64_t> chapter;
  std::optional<int64_t> segment;
  int64_t created_at = 100;
  std::optional<std::string> translation;
};

inline void add_sentence(db::Pool& pool, int64_t vocab_id, const SentenceSpec& s) {
  pool.get()
      ->cached(
          "INSERT INTO vocab_example_sentences (vocab_id, sentence, sentence_translation, source_kind, source_id, "
          "chapter_idx, segment_idx, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
      .run(vocab_id, s.sentence, s.translation, s.kind, s.source_id, s.chapter, s.segment, s.created_at);
}

inline void add_lesson(db::Pool& pool, const std::string& id, const std::string& url,
                       const std::optional<std::string>& title) {
  pool.get()->cached("INSERT INTO lessons (id, url, title) VALUES (?, ?, ?)").run(id, url, title);
}

inline void add_segment(db::Pool& pool, const std::string& lesson, int64_t idx, double start, double end) {
  pool.get()
      ->cached("INSERT INTO segments (video_id, idx, start, end, original) VALUES (?, ?, ?, ?, 'x')")
      .run(lesson, idx, start, end);
}

inline void add_book(db::Pool& pool, const std::string& id, const std::optional<std::string>& title) {
  pool.get()->cached("INSERT INTO books (id, source_path, title) VALUES (?, '/b.epub', ?)").run(id, title);
}

// Tokens by exact sentence text; any other text has none. Pitch entries by (word, reading).
class ScriptedJapanese final : public anki::Japanese {
 public:
  std::map<std::string, std::vector<anki::JaToken>> tokens;
  std::map<std::pair<std::string, std::string>, anki::PitchEntry> pitch;
  std::vector<anki::JaToken> tokenize_ja(std::string_view text) const override {
    auto it = tokens.find(std::string(text));
    return it == tokens.end() ? std::vector<anki::JaToken>{} : it->second;
  }
  std::optional<anki::PitchEntry> pitch_accent_lookup(std::string_view word, std::string_view reading) const override {
    auto it = pitch.find({std::string(word), std::string(reading)});
    if (it == pitch.end()) return std::nullopt;
    return it->second;
  }
};

// Speech that answers fixed bytes and records what it was asked, or fails every request.
class ScriptedSpeech final : public anki::Speech {
 public:
  explicit ScriptedSpeech(std::optional<std::string> bytes) : bytes_(std::move(bytes)) {}
  std::string google_tts(std::string_view text, std::string_view lang) const override {
    requests.emplace_back(text, lang);
    if (!bytes_) throw shell::Error("TTS returned HTTP 500");
    return *bytes_;
  }
  mutable std::vector<std::pair<std::string, std::string>> requests;

 private:
  std::optional<std::string> bytes_;
};

// Points an environment variable somewhere else for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A fake ffmpeg in its own TAVESH_BIN_DIR. It appends its arguments (one per line, then "--")
// to a log and, by the mode file beside it: copy (input after -i, "file:" stripped, to the last
// argument), fail (exit 1), nooutput (exit 0, writes nothing), signal (killed by SIGKILL).
class FakeFfmpeg {
 public:
  explicit FakeFfmpeg(const fs::path& dir) : dir_(dir / "bin"), env_("TAVESH_BIN_DIR", dir_.string()) {
    fs::create_directories(dir_);
    test::write_file(dir_ / "ffmpeg", R"(#!/bin/bash
here=$(dirname "$0")
for a in "$@"; do printf '%s\n' "$a" >> "$here/log"; done
echo -- >> "$here/log"
mode=$(cat "$here/mode" 2>/dev/null || echo copy)
case "$mode" in
  fail) exit 1 ;;
  nooutput) exit 0 ;;
  signal) kill -9 $$ ;;
esac
prev=""; input=""
for a in "$@"; do [ "$prev" = "-i" ] && input="${a#file:}"; prev="$a"; done
cp -- "$input" "${@: -1}"
)");
    ::chmod((dir_ / "ffmpeg").c_str(), 0755);
    set_mode("copy");
  }
  void set_mode(const std::string& mode) { test::write_file(dir_ / "mode", mode); }
  // Each run's arguments.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out(1);
    std::string text = test::read_file(dir_ / "log");
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      std::string line = text.substr(pos, nl - pos);
      pos = nl == std::string::npos ? text.size() : nl + 1;
      if (line == "--") out.emplace_back();
      else out.back().push_back(line);
    }
    out.pop_back();
    return out;
  }

 private:
  fs::path dir_;
  ScopedEnv env_;
};

// Runs the independent package checker; "OK" when the package passes.
inline std::string check_package(const fs::path& package) {
  std::string out = test::run_program(
      {"/usr/bin/python3", VARNOOK_SOURCE_DIR "/tests/unit/anki/apkg_check.py", package.string()}, {});
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The names in a folder, sorted.
inline std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace anki_test
