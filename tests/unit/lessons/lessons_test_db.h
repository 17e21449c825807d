#pragma once
// A fresh application database in a temporary folder, an event recorder, and seeding helpers.

#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/db.h"
#include "shell/shell.h"
#include "support/temp_dir.h"

namespace lessons_test {

using TempFolder = test::TempDir;

class RecordingEmitter final : public shell::Emitter {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(event), std::move(payload));
  }
  std::vector<std::pair<std::string, std::string>> events;

 private:
  std::mutex mutex_;
};

class FailingEmitter final : public shell::Emitter {
 public:
  void emit(std::string_view, std::string) override { throw std::runtime_error("window gone"); }
};

struct LessonDb {
  TempFolder folder;
  std::shared_ptr<db::Pool> pool = db::open_database(folder.path(), db::PoolSettings{}, db::embedded_migrations());

  void exec(const std::string& sql) { pool->get()->execute(sql); }
  template <class T = int64_t>
  T one(const std::string& sql) {
    return pool->get()->cached(sql).one<T>();
  }
  // A live lesson with `count` segments; segment i spans [i, i + 1) and its words are
  // " W{i}a", " w{i}b", " w{i}c." each a third long; its text is "W{i}a w{i}b w{i}c.".
  void lesson_with_segments(const std::string& id, int count) {
    exec(fmt::format("INSERT INTO lessons (id, url) VALUES ('{}', 'file:///{}')", id, id));
    auto conn = pool->get();
    auto tx = conn->begin_immediate();
    for (int i = 0; i < count; ++i) {
      std::vector<db::TranscriptWord> words{{fmt::format(" W{}a", i), i + 0.0f, i + 0.25f, ""},
                                            {fmt::format(" w{}b", i), i + 0.25f, i + 0.5f, ""},
                                            {fmt::format(" w{}c.", i), i + 0.5f, i + 0.75f, ""}};
      conn->cached(
              "INSERT INTO segments (video_id, idx, start, end, speech_start, original, translation, words, "
              "updated_at) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1)")
          .run(id, i, static_cast<double>(i), i + 1.0, static_cast<double>(i), fmt::format("W{}a w{}b w{}c.", i, i, i),
               fmt::format("t{}", i), db::write_transcript_words(words));
    }
    tx.commit();
  }
};

}  // namespace lessons_test
