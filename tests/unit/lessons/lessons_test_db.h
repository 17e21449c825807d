#pragma once
// A fresh application database in a temporary folder, and seeding helpers.

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/db.h"
#include "shell/shell.h"
#include "support/recording_emitter.h"
#include "support/temp_dir.h"

namespace lessons_test {

using TempFolder = test::TempDir;

using test::FailingEmitter;
using test::RecordingEmitter;

struct LessonDb {
  TempFolder folder;
  std::shared_ptr<db::Pool> pool = db::open_database(folder.path(), db::PoolSettings{}, db::embedded_migrations());

  // The application's folders, the data folder being this database's.
  shell::Paths paths() const { return {.data_dir = folder.path()}; }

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
              "INSERT INTO segments (video_id, idx, start, end, speech_start, original, translation, updated_at) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, 1)")
          .run(id, i, static_cast<double>(i), i + 1.0, static_cast<double>(i), fmt::format("W{}a w{}b w{}c.", i, i, i),
               fmt::format("t{}", i));
      db::store_segment_words(*conn, conn->last_insert_rowid(), db::write_transcript_words(words));
    }
    tx.commit();
  }
};

}  // namespace lessons_test
