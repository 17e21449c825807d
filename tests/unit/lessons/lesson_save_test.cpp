// Lesson save and segment editing on a real database.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "lessons/lessons.h"
#include "lessons_test_db.h"
#include "support/error_text.h"

namespace {

using lessons_test::FailingEmitter;
using lessons_test::LessonDb;
using lessons_test::RecordingEmitter;
using test::error_of;

// Leaves words and translation unset; tests that need them fill them in afterwards.
lessons::SaveSegmentInput segment(int64_t idx, double start, double end, std::string text) {
  lessons::SaveSegmentInput s;
  s.idx = idx;
  s.start = start;
  s.end = end;
  s.original = std::move(text);
  return s;
}

// (idx, start, end, start_offset_ms, original, live) of every row.
using Summary = std::tuple<int64_t, double, double, int64_t, std::string, bool>;
// Reads retired rows too and doesn't filter by lesson, so it suits a database with one lesson.
// With no gaps in idx, rows[i] is the row with idx i.
std::vector<Summary> rows_of(LessonDb& d) {
  return d.pool->get()
      ->cached("SELECT idx, start, end, start_offset_ms, original, deleted_at IS NULL FROM segments ORDER BY idx")
      .all<Summary>();
}

// The same source transcribed again: new timings replace the old, the user's nudges stay, and
// what the new transcript no longer has is retired.
TEST(LessonSave, NewTranscriptReplacesTheOld) {
  LessonDb d;
  d.lesson_with_segments("L", 10);
  RecordingEmitter nudged;
  // The nudge is made before the new transcript is saved, on a line that the transcript also
  // contains.
  lessons::update_segment_offset(nudged, *d.pool,
                                 {.video_id = "L", .idx = 2, .start_offset_ms = 120, .end_offset_ms = -80});
  EXPECT_EQ(nudged.events(), (std::vector<test::Event>{{"library-changed", R"("L")"}}));
  d.exec("UPDATE segments SET deleted_at = 7 WHERE idx = 4");  // a merge tombstone, revived below
  std::vector<lessons::SaveSegmentInput> transcript;
  transcript.reserve(6);
  for (int i = 0; i < 6; ++i) transcript.push_back(segment(i, i * 2.0, i * 2.0 + 1.5, "new " + std::to_string(i)));
  RecordingEmitter events;
  lessons::save_segments(events, *d.pool, "L", transcript);

  std::vector<Summary> rows = rows_of(d);
  // Still ten rows for six lines: retiring marks a row and does not remove it.
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[0], Summary(0, 0.0, 1.5, 0, "new 0", true));
  // New timing and text, with the start offset of 120 carried over from the old row.
  EXPECT_EQ(rows[2], Summary(2, 4.0, 5.5, 120, "new 2", true));
  // The tombstone is live again because the new transcript has a line at its index.
  EXPECT_EQ(rows[4], Summary(4, 8.0, 9.5, 0, "new 4", true));
  EXPECT_EQ(rows[5], Summary(5, 10.0, 11.5, 0, "new 5", true));
  EXPECT_EQ(rows[6], Summary(6, 6.0, 7.0, 0, "W6a w6b w6c.", false));
  EXPECT_EQ(rows[9], Summary(9, 9.0, 10.0, 0, "W9a w9b w9c.", false));
  EXPECT_EQ(lessons::get_segments(*d.pool, "L").size(), 6u);
  // One event for the whole save, however many rows it wrote or retired.
  EXPECT_EQ(events.events(), (std::vector<test::Event>{{"library-changed", R"("L")"}}));

  // An empty list retires nothing and still tells the library.
  lessons::save_segments(events, *d.pool, "L", {});
  EXPECT_EQ(lessons::get_segments(*d.pool, "L").size(), 6u);
  EXPECT_EQ(events.events().size(), 2u);
}

// A page reads a lesson by ranges of its live rows: the first screen, then the rest. Counted in
// live rows, so a retired row in between takes no place.
TEST(LessonSave, SegmentsByRange) {
  LessonDb d;
  d.lesson_with_segments("L", 10);
  d.exec("UPDATE segments SET deleted_at = 7 WHERE idx = 2");
  struct Case {
    std::optional<int64_t> from, count;
    std::vector<int64_t> idx;
  };
  // With idx 2 retired the live rows are 0, 1, 3, 4 and so on. From 3 with a count of 2 skips 0, 1
  // and 3 and gives 4 and 5. A range past the end is cut short or empty, a negative start reads
  // from the first row, a negative count means no limit, and a count of 0 gives nothing.
  const Case kCases[] = {
      {std::nullopt, std::nullopt, {0, 1, 3, 4, 5, 6, 7, 8, 9}},
      {std::nullopt, 3, {0, 1, 3}},
      {3, std::nullopt, {4, 5, 6, 7, 8, 9}},
      {3, 2, {4, 5}},
      {8, 5, {9}},
      {9, std::nullopt, {}},
      {-4, 1, {0}},
      {2, -1, {3, 4, 5, 6, 7, 8, 9}},
      {0, 0, {}},
  };
  for (const Case& c : kCases) {
    // Prints -99 for an unset bound, a value none of the cases uses.
    SCOPED_TRACE(testing::Message() << c.from.value_or(-99) << " " << c.count.value_or(-99));
    std::vector<int64_t> idx;
    for (const lessons::SegmentRow& r : lessons::get_segments(*d.pool, "L", c.from, c.count)) idx.push_back(r.idx);
    EXPECT_EQ(idx, c.idx);
  }
}

TEST(LessonSave, WordsAndDuplicateIdx) {
  LessonDb d;
  d.exec("INSERT INTO lessons (id, url) VALUES ('L', 'u')");
  // Two entries share idx 1, so positions in the list and indexes part ways: list[2] is the second
  // entry for idx 1, and list[3] is idx 2.
  std::vector<lessons::SaveSegmentInput> list{segment(0, 0, 1, "a"), segment(1, 1, 2, "b"), segment(1, 5, 6, "b2"),
                                              segment(2, 2, 3, "c")};
  list[0].words = std::vector<db::TranscriptWord>{{" a", 0.1f, 0.9f, ""}, {"b", 1.0f, 2.0f, "\xE3\x81\x82"}};
  list[2].translation = "B";
  list[3].words = std::vector<db::TranscriptWord>{};
  FailingEmitter events;  // the save stands whatever happens to the event
  lessons::save_segments(events, *d.pool, "L", list);
  std::vector<lessons::SegmentRow> rows = lessons::get_segments(*d.pool, "L");
  ASSERT_EQ(rows.size(), 3u);
  // An empty reading is left out of the JSON, and the float 0.1f is written as 0.1, not as the
  // longer double it would widen to.
  EXPECT_EQ(rows[0].words,
            R"([{"word":" a","start":0.1,"end":0.9},{"word":"b","start":1.0,"end":2.0,"reading":"あ"}])");
  // The later entry for an index wins, in text, timing and translation alike.
  EXPECT_EQ(rows[1].original, "b2");
  EXPECT_EQ(rows[1].start, 5.0);
  EXPECT_EQ(rows[1].translation, "B");
  // An empty word list reads back as no words at all, not as an empty JSON array.
  EXPECT_EQ(rows[2].words, std::nullopt);
}

// Each writer is made to fail partway, and the database must look as it did before. The list has
// three lines against five stored, so a save that got through would both overwrite and retire
// rows.
TEST(LessonSave, FailedBatchesLeaveNothing) {
  LessonDb d;
  d.lesson_with_segments("L", 5);
  std::vector<lessons::SaveSegmentInput> list{segment(0, 0, 1, "x"), segment(1, 1, 2, "y"), segment(2, 2, 3, "z")};
  RecordingEmitter events;

  // A statement failing midway, from any pooled connection.
  d.exec("CREATE TRIGGER boom BEFORE UPDATE ON segments WHEN NEW.idx = 2 BEGIN SELECT RAISE(ABORT, 'boom'); END");
  EXPECT_EQ(error_of([&] { lessons::save_segments(events, *d.pool, "L", list); }),
            "error returned from database: (code: 1811) boom");
  // The failing line sits in the middle of the batch, with lines on both sides of it, so a partial
  // write would show in the text compared below.
  EXPECT_EQ(error_of([&] {
              lessons::update_segment_translations(events, *d.pool, "L", {{0, "x"}, {1, "y"}, {2, "z"}, {3, "w"}});
            }),
            "error returned from database: (code: 1811) boom");
  lessons::SaveLessonInput lesson;
  lesson.id = "L";
  lesson.url = "other";
  lesson.title = "changed";
  lesson.segments = list;
  // The lesson's own fields and its segments must stand or fall together: the title checked below
  // must not survive the segments' failure.
  EXPECT_EQ(error_of([&] { lessons::save_lesson(events, *d.pool, lesson); }),
            "error returned from database: (code: 1811) boom");
  // One string for the whole table, so a single changed text or translation in any of the five
  // lines breaks the match.
  EXPECT_EQ(d.one<std::string>("SELECT group_concat(original || '/' || translation, ' ') FROM segments"),
            "W0a w0b w0c./t0 W1a w1b w1c./t1 W2a w2b w2c./t2 W3a w3b w3c./t3 W4a w4b w4c./t4");
  EXPECT_EQ(d.one("SELECT title IS NULL FROM lessons"), 1);

  // A lesson that was never saved.
  EXPECT_EQ(error_of([&] { lessons::save_segments(events, *d.pool, "nope", list); }),
            "error returned from database: (code: 787) FOREIGN KEY constraint failed");
  EXPECT_EQ(d.one("SELECT COUNT(*) FROM segments WHERE video_id = 'nope'"), 0);
  // None of the four failed calls may announce a change.
  EXPECT_TRUE(events.events().empty());
}

// A write lock held elsewhere past the busy wait fails the batch with the database's text.
TEST(LessonSave, BusyDatabaseFailsCleanly) {
  LessonDb d;
  d.lesson_with_segments("L", 2);
  db::PoolSettings quick;
  // A short wait keeps the test quick; the lock is never released while the split waits.
  quick.busy_timeout = std::chrono::milliseconds(100);
  // A second pool on the same folder, opened before the lock is taken so that opening it can't run
  // into the lock.
  auto impatient = db::open_database(d.folder.path(), quick, db::embedded_migrations());
  auto holder = d.pool->get();
  // An immediate transaction takes SQLite's write lock at once. It must stay in scope until the
  // split has failed.
  auto lock = holder->begin_immediate();
  RecordingEmitter events;
  std::string error =
      error_of([&] { lessons::split_segment(events, *impatient, {.video_id = "L", .idx = 0, .after_word_index = 0}); });
  EXPECT_NE(error.find("database is locked"), std::string::npos) << error;
  EXPECT_TRUE(events.events().empty());
}

// Saving the metadata of a deleted lesson brings it back. The second save differs from the first
// in its address and leaves out the title and media type, to show which columns follow the input
// and which hold on.
TEST(LessonSave, LessonUpsertKeepsAddressAndRevives) {
  LessonDb d;
  RecordingEmitter events;
  lessons::SaveLessonMetadataInput meta;
  meta.id = "L";
  meta.url = "first";
  meta.title = "T";
  meta.duration = 90;
  meta.media_type = "audio";
  lessons::save_lesson_metadata(events, *d.pool, meta);
  // Sets by hand what the second save must keep, the creation time and audio hash, and what it
  // must clear, the deletion mark.
  d.exec("UPDATE lessons SET created_at = 5, deleted_at = 9, audio_hash = 'h'");
  meta.url = "second";
  meta.title.reset();
  meta.media_type.reset();
  lessons::save_lesson_metadata(events, *d.pool, meta);
  // The first address stays, the missing title becomes NULL, and the missing media type becomes
  // "video" instead of keeping "audio". The duration reads 90.0 as it is stored as a real number.
  EXPECT_EQ(
      d.one<std::string>("SELECT url || '|' || COALESCE(title, 'null') || '|' || duration || '|' || media_type || "
                         "'|' || created_at || '|' || COALESCE(deleted_at, 'live') || '|' || audio_hash FROM lessons"),
      "first|null|90.0|video|5|live|h");
  EXPECT_EQ(events.events().size(), 2u);
}

}  // namespace
