// Split and merge at index 0 of a 10,000-segment lesson, against the same statements in the
// sqlite3 shell (run by split_merge_bench.sh).
//
//   split_merge_bench prepare <dir>   the lesson, in <dir>/data
//   split_merge_bench script <dir>    <dir>/split.sql and <dir>/merge.sql: the statements that
//                                     split_segment and merge_segments run on the lesson as it now
//                                     is (each merge leaves one more tombstone), with values of
//                                     the same sizes
//   split_merge_bench run <dir>       one split and one merge; prints "split_ms merge_ms"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "db/db.h"
#include "lesson_fixture.h"
#include "lessons/lessons.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Both the size of the lesson that prepare builds and, with the shifts by one, close to the number
// of single-row UPDATE statements in each script.
constexpr int64_t kSegments = 10'000;
// Zero-based index of the last word that stays in the first half: 6 keeps words 0 to 6, and word 7
// opens the second half.
constexpr int64_t kSplitAfterWord = 6;

// Joins the words with no separator, since each brings its own leading space. The list must not be
// empty: substr(1) on an empty string throws std::out_of_range.
std::string text_of(const std::vector<db::TranscriptWord>& words) {
  std::string text;
  for (const auto& w : words) text += w.word;
  return text.substr(1);  // the first word's leading space
}

// Each mode goes through here, so prepare, script and run work on the same <dir>/data with the
// same settings and migrations.
std::shared_ptr<db::Pool> open(const fs::path& dir) {
  return db::open_database(dir / "data", db::PoolSettings{}, db::embedded_migrations());
}

// The long lesson of lessons_bench.
void make_lesson(const fs::path& dir) {
  fs::create_directories(dir / "data");
  auto pool = open(dir);
  bench::add_lesson(*pool, "L", kSegments, true);
  bench::add_example_sentences(*pool, "L");
}

// Turns text into an SQL string literal by doubling each single quote: it's becomes 'it''s'. The
// result carries its own outer quotes, so the templates below put no quotes around it.
std::string sql_text(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The statements of one split at 0 and of the merge that undoes it, in the order the functions run
// them; "now" is the time they read with unixepoch().
void write_scripts(const fs::path& dir) {
  // The ids are written into the scripts as plain numbers, so the scripts fit only the database
  // they were generated from, in the state it had then.
  auto pool = open(dir);
  auto conn = pool->get();
  // No filter on deleted_at, so tombstones are listed and shifted too. The order is ascending by
  // idx; the split walks it backwards and the merge forwards.
  const std::vector<int64_t> moved =
      conn->cached("SELECT id FROM segments WHERE video_id = 'L' AND idx > 0 ORDER BY idx").all<int64_t>();
  // The split moves the last segment up by one. With a highest idx of 9,999 this is 10,000, the
  // position that the merge empties again and marks with a tombstone.
  const int64_t highest_after_split =
      conn->cached("SELECT MAX(idx) + 1 FROM segments WHERE video_id = 'L'").one<int64_t>();
  const int64_t first_id = conn->cached("SELECT id FROM segments WHERE video_id = 'L' AND idx = 0").one<int64_t>();
  const std::vector<db::TranscriptWord> words = bench::fifteen_words(0);
  // The end iterator is exclusive, hence the + 1: 6 gives words 0 to 6 here, and the second half
  // starts at that same iterator, so no word is lost or doubled.
  const std::vector<db::TranscriptWord> first(words.begin(), words.begin() + kSplitAfterWord + 1);
  const std::vector<db::TranscriptWord> second(words.begin() + kSplitAfterWord + 1, words.end());
  const std::string select_segment =
      "SELECT s.id, s.video_id, s.idx, s.start, s.end, s.speech_start, s.start_offset_ms, s.end_offset_ms, "
      "s.original, s.translation, w.words FROM segments s LEFT JOIN segment_words w ON w.segment_id = s.id "
      "WHERE s.video_id = 'L' AND s.idx = {} AND s.deleted_at IS NULL;\n";
  // The first placeholder takes either a numeric id or an SQL expression, so it stands unquoted;
  // the second takes a literal already quoted by sql_text. The upsert covers both a segment that
  // has a words row and one that has none.
  const std::string store_words =
      "INSERT INTO segment_words (segment_id, words) VALUES ({}, {}) "
      "ON CONFLICT(segment_id) DO UPDATE SET words = excluded.words;\n";
  // {0} appears twice and is filled from one argument: 0 for the split, 1 for the merge.
  const std::string checks =
      "SELECT MIN(0, COALESCE(MIN(idx), 0)) FROM segments WHERE video_id = 'L';\n"
      "SELECT MAX(idx) FROM segments WHERE video_id = 'L' AND idx > {0};\n"
      "SELECT MAX(segment_idx) FROM vocab_example_sentences WHERE source_kind = 'lesson' AND source_id = 'L' AND "
      "segment_idx > {0};\n"
      "SELECT unixepoch();\n";

  std::ofstream split(dir / "split.sql");
  split << "PRAGMA foreign_keys=ON;\nBEGIN IMMEDIATE;\n"
        << fmt::format(fmt::runtime(select_segment), 0) << fmt::format(fmt::runtime(checks), 0);
  split << "SELECT id FROM segments WHERE video_id = 'L' AND idx > 0 ORDER BY idx DESC;\n";
  // Highest idx first, because (video_id, idx) is unique and is checked at each statement. With 1,
  // 2, 3 the moves are 3 to 4, 2 to 3, 1 to 2; starting with 1 to 2 would hit the row still at 2.
  for (auto id = moved.rbegin(); id != moved.rend(); ++id)
    split << fmt::format("UPDATE segments SET idx = idx + 1, updated_at = unixepoch() WHERE id = {};\n", *id);
  // The shift has left idx 1 free for the second half. Its words must be stored straight after
  // that INSERT: the new id is unknown when the script is written, and last_insert_rowid() holds
  // it only until the next insert.
  split << "UPDATE segments SET updated_at = unixepoch() WHERE video_id = 'L' AND idx <= 0;\n"
        << "UPDATE vocab_example_sentences SET segment_idx = segment_idx + 1, updated_at = unixepoch() "
           "WHERE source_kind = 'lesson' AND source_id = 'L' AND segment_idx > 0;\n"
        << fmt::format(
               "UPDATE segments SET end = {}, original = {}, translation = NULL, start_offset_ms = 0, "
               "end_offset_ms = 0 WHERE id = {};\n",
               words[kSplitAfterWord].end, sql_text(text_of(first)), first_id)
        << fmt::format(fmt::runtime(store_words), first_id, sql_text(db::write_transcript_words(first)))
        << fmt::format(
               "INSERT INTO segments (video_id, idx, start, end, speech_start, start_offset_ms, end_offset_ms, "
               "original, translation, updated_at) VALUES ('L', 1, {0}, 3.9, {0}, 0, 0, {1}, NULL, unixepoch()) "
               "RETURNING id;\n",
               words[kSplitAfterWord + 1].start, sql_text(text_of(second)))
        << fmt::format(fmt::runtime(store_words), "last_insert_rowid()", sql_text(db::write_transcript_words(second)))
        << "COMMIT;\n";

  // Expects split.sql to have run first: idx 1 must hold the row inserted there. That row is
  // deleted through a subquery on its idx, as its id is not known here.
  std::ofstream merge(dir / "merge.sql");
  merge << "PRAGMA foreign_keys=ON;\nBEGIN IMMEDIATE;\n"
        << "SELECT COALESCE(MAX(idx), -1) FROM segments WHERE video_id = 'L';\n"
        << fmt::format(fmt::runtime(select_segment), 0) << fmt::format(fmt::runtime(select_segment), 1)
        << fmt::format(fmt::runtime(checks), 1)
        << fmt::format(
               "UPDATE segments SET end = 3.9, original = {}, translation = 'A translated line of moderate length.' "
               "WHERE id = {};\n",
               sql_text(text_of(words)), first_id)
        << fmt::format(fmt::runtime(store_words), first_id, sql_text(db::write_transcript_words(words)))
        << "DELETE FROM segments WHERE id = (SELECT id FROM segments WHERE video_id = 'L' AND idx = 1);\n"
        << "SELECT id FROM segments WHERE video_id = 'L' AND idx > 1 ORDER BY idx;\n";
  // Lowest idx first, the reverse of the split: the DELETE has freed 1, so 2 goes to 1, then 3 to
  // 2. The split changed only the idx of these rows, so the ids in moved still name them.
  for (int64_t id : moved)
    merge << fmt::format("UPDATE segments SET idx = idx - 1, updated_at = unixepoch() WHERE id = {};\n", id);
  // After the shift down nothing is left at highest_after_split, so the INSERT puts a row there
  // with deleted_at set. If a row does hold that position, the conflict clause marks it as deleted
  // instead.
  merge << "UPDATE segments SET updated_at = unixepoch() WHERE video_id = 'L' AND idx <= 1;\n"
        << "UPDATE vocab_example_sentences SET segment_idx = segment_idx - 1, updated_at = unixepoch() "
           "WHERE source_kind = 'lesson' AND source_id = 'L' AND segment_idx > 0;\n"
        << fmt::format(
               "INSERT INTO segments (video_id, idx, start, end, original, updated_at, deleted_at) VALUES ('L', {0}, "
               "0, 0, '', unixepoch(), unixepoch()) ON CONFLICT(video_id, idx) DO UPDATE SET deleted_at = "
               "excluded.deleted_at, updated_at = excluded.updated_at;\n",
               highest_after_split)
        << "COMMIT;\n";
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 means a wrong call, here or for an unknown mode; 1 means that a step threw.
  if (argc != 3) {
    fmt::print(stderr, "usage: split_merge_bench prepare|script|run <dir>\n");
    return 2;
  }
  const std::string_view mode = argv[1];
  const fs::path dir = argv[2];
  try {
    if (mode == "prepare") {
      make_lesson(dir);
      return 0;
    }
    if (mode == "script") {
      write_scripts(dir);
      return 0;
    }
    if (mode != "run") {
      fmt::print(stderr, "unknown mode {}\n", mode);
      return 2;
    }
    auto pool = open(dir);
    shell::NullEmitter events;
    // The clock starts once the pool is open, so opening the database and checking migrations
    // count in neither figure.
    auto t0 = Clock::now();
    // The two calls depend on each other: the split leaves the halves at 0 and 1, and the merge at
    // 0 joins exactly those.
    lessons::split_segment(events, *pool, {.video_id = "L", .idx = 0, .after_word_index = kSplitAfterWord});
    const double split_ms = ms_since(t0);
    t0 = Clock::now();
    lessons::merge_segments(events, *pool, "L", 0);
    // The argument ms_since(t0) is evaluated before anything is printed, so output is not part of
    // the merge time.
    fmt::print("{:.2f} {:.2f}\n", split_ms, ms_since(t0));
    return 0;
  } catch (const std::exception& e) {
    fmt::print(stderr, "split_merge_bench: {}\n", e.what());
    return 1;
  }
}
