// The choice of winning rows, and the merge's behaviour when a statement fails half-way.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/error_text.h"
#include "sync/sync.h"
#include "sync_fixtures.h"

namespace {

using device_sync::SyncLessonRow;
using device_sync::SyncProgressRow;
using device_sync::SyncSegmentRow;
using device_sync::SyncVocabRow;

// Rows made here share one language pair and status, so two rows with the same text match each
// other and differ only in what a case sets. The clock is a plain integer and may be zero or
// negative.
SyncVocabRow word(std::string text, int64_t updated, std::optional<int64_t> deleted = std::nullopt) {
  SyncVocabRow r;
  r.word = std::move(text);
  r.source_lang = "es";
  r.target_lang = "en";
  r.status = 1;
  r.updated_at = updated;
  r.deleted_at = deleted;
  return r;
}

// The row is taken by value, so a case can wrap word(...) inline. Passing nullopt makes the
// definition absent, which the order ranks below a present text.
SyncVocabRow with_definition(SyncVocabRow r, std::optional<std::string> definition) {
  r.definition = std::move(definition);
  return r;
}

SyncVocabRow with_status(SyncVocabRow r, int64_t status) {
  r.status = status;
  return r;
}

// The cases spell out the order that decides between rows with the same key: first updated_at,
// then the deletion mark, then the remaining fields. A full tie goes to the local row. With both
// clocks at 100, a deletion at 60 beats one at 50, and a deleted row beats a live one.
TEST(PickWinners, VocabularyOrder) {
  struct Case {
    const char* name;
    std::vector<SyncVocabRow> local;
    std::vector<SyncVocabRow> incoming;
    std::vector<size_t> winners;  // indexes into incoming
  };
  // In LastLocalOfAKeyCounts the local clocks are 50 and then 10, and the incoming 20 wins because
  // it is measured against the later entry, 10. In DuplicateIncomingBothWin the clocks 20 and 30
  // each beat the local 10 while 5 does not, so incoming rows are judged against the local row and
  // not against each other.
  const Case kCases[] = {
      {"NoLocalRows", {}, {word("a", 1), word("b", 1)}, {0, 1}},
      {"NoIncomingRows", {word("a", 1)}, {}, {}},
      {"Newer", {word("a", 10)}, {word("a", 11)}, {0}},
      {"Older", {word("a", 10)}, {word("a", 9)}, {}},
      {"EqualIsLocal", {word("a", 10)}, {word("a", 10)}, {}},
      {"EditNewerThanDeletion", {word("a", 90, 90)}, {word("a", 100)}, {0}},
      {"DeletionOlderThanEdit", {word("a", 100)}, {word("a", 90, 90)}, {}},
      {"TombstoneBeatsLiveAtEqualClock", {word("a", 100)}, {word("a", 100, 50)}, {0}},
      {"LiveLosesToTombstoneAtEqualClock", {word("a", 100, 50)}, {word("a", 100)}, {}},
      {"LaterTombstone", {word("a", 100, 50)}, {word("a", 100, 60)}, {0}},
      {"EarlierTombstone", {word("a", 100, 60)}, {word("a", 100, 50)}, {}},
      {"EqualTombstonesGoOn", {word("a", 100, 50)}, {with_status(word("a", 100, 50), 2)}, {0}},
      {"AbsentTextLoses", {with_definition(word("a", 1), "x")}, {with_definition(word("a", 1), std::nullopt)}, {}},
      {"PresentTextWins", {with_definition(word("a", 1), std::nullopt)}, {with_definition(word("a", 1), "x")}, {0}},
      {"UpperCaseIsLess", {with_definition(word("a", 1), "house")}, {with_definition(word("a", 1), "House")}, {}},
      {"LowerCaseIsGreater", {with_definition(word("a", 1), "House")}, {with_definition(word("a", 1), "house")}, {0}},
      {"PrefixIsLess", {with_definition(word("a", 1), "house")}, {with_definition(word("a", 1), "hous")}, {}},
      {"LongerIsGreater", {with_definition(word("a", 1), "hous")}, {with_definition(word("a", 1), "house")}, {0}},
      {"BytesNotCodePointsOrLocale",
       {with_definition(word("a", 1), "z")},
       {with_definition(word("a", 1), "\xc3\xa9")},  // "é" sorts after every ASCII byte
       {0}},
      {"NegativeClock", {word("a", 0)}, {word("a", -1)}, {}},
      {"KeyCaseMatters", {word("casa", 100)}, {word("Casa", 1)}, {0}},
      {"EmptyKeyMatchesEmpty", {word("", 5)}, {word("", 5)}, {}},
      {"LastLocalOfAKeyCounts", {word("a", 50), word("a", 10)}, {word("a", 20)}, {0}},
      {"DuplicateIncomingBothWin", {word("a", 10)}, {word("a", 20), word("a", 30), word("a", 5)}, {0, 1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<SyncVocabRow> want;
    // The expected rows are copied out of incoming by index, so the comparison below checks the
    // content of the winners as well as their order.
    for (size_t i : c.winners) want.push_back(c.incoming[i]);
    EXPECT_EQ(device_sync::pick_winners(std::span<const SyncVocabRow>(c.local), c.incoming), want);
  }
}

// Both copies keep the clock of the row they came from, so only the remaining fields can decide.
// The url, thumbnail, duration and peaks of a lesson, or the timing and words of a segment, must
// not make a row win; otherwise two devices with different local media data would keep overwriting
// each other.
TEST(PickWinners, FieldsOutsideTheOrderNeverWin) {
  SyncLessonRow lesson;
  lesson.id = "l1";
  lesson.url = "https://v.example/1";
  lesson.media_type = "video";
  lesson.updated_at = 10;
  SyncLessonRow moved = lesson;
  moved.url = "https://v.example/elsewhere";
  moved.thumbnail = "https://img.example/t.jpg";
  moved.duration = 99.5;
  moved.waveform_peaks = "[1,2]";
  EXPECT_TRUE(device_sync::pick_winners(std::span<const SyncLessonRow>(&lesson, 1), std::span(&moved, 1)).empty());
  // The title does take part in the order: at equal clocks a present title beats the one left at
  // its default.
  SyncLessonRow retitled = lesson;
  retitled.title = "Now titled";
  EXPECT_EQ(device_sync::pick_winners(std::span<const SyncLessonRow>(&lesson, 1), std::span(&retitled, 1)).size(), 1u);

  SyncSegmentRow segment;
  segment.video_id = "l1";
  segment.original = "hola";
  segment.updated_at = 10;
  SyncSegmentRow retimed = segment;
  retimed.start = 3.25;
  retimed.end = 4.5;
  retimed.speech_start = 3.3;
  retimed.words = "[{\"w\":\"hola\"}]";
  EXPECT_TRUE(device_sync::pick_winners(std::span<const SyncSegmentRow>(&segment, 1), std::span(&retimed, 1)).empty());
}

// Progress is ordered by block first and by clock only when the blocks are equal. Block 10 at
// clock 900 loses to block 12 at clock 100, so a reader's position is not moved back by a later
// sync. The chapter takes no part.
TEST(PickWinners, ProgressKeepsTheFurthestPosition) {
  // The arguments come as block, clock, chapter, while the row is initialised as block, chapter,
  // clock. The text of 64 equal characters is the same in each row, so local and incoming always
  // meet on the same key.
  auto at = [](int64_t block, int64_t clock, int64_t chapter = 0) {
    return SyncProgressRow{std::string(64, 'a'), block, chapter, clock};
  };
  struct Case {
    const char* name;
    SyncProgressRow local, incoming;
    bool wins;
  };
  const Case kCases[] = {
      {"FurtherWins", at(10, 100), at(12, 50), true},
      {"BehindLosesWhateverItsClock", at(12, 100), at(10, 900), false},
      {"SamePlaceNewerClock", at(12, 100), at(12, 101), true},
      {"SamePlaceSameClock", at(12, 100), at(12, 100), false},
      {"ChapterAloneNeverWins", at(12, 100, 1), at(12, 100, 7), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = device_sync::pick_winners(std::span<const SyncProgressRow>(&c.local, 1), std::span(&c.incoming, 1));
    EXPECT_EQ(got.size(), c.wins ? 1u : 0u);
  }
}

// Each row commits on its own: a statement that fails in the third table leaves the first two
// tables and the rows of the third written before it.
TEST(MergeIncoming, FailureHalfWayKeepsWhatWasWritten) {
  sync_test::DesktopDb desktop;
  // RAISE(ABORT) undoes only the statement that fired the trigger and makes it fail. Rows
  // committed by earlier statements stay, which is what the counts at the end rely on.
  desktop.exec(
      "CREATE TRIGGER refuse_boom BEFORE INSERT ON vocab_example_sentences WHEN NEW.sentence = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'sentence refused'); END;");
  device_sync::IncomingSnapshot in;
  SyncLessonRow lesson;
  lesson.id = "l1";
  lesson.url = "https://v.example/1";
  lesson.media_type = "video";
  lesson.updated_at = 5;
  in.lessons = {lesson};
  in.vocabulary = {word("casa", 5), word("gato", 5)};
  // The refused sentence sits between two good ones: "first" must survive, and "third" must be
  // missing because the merge stops at the error instead of skipping the row.
  for (const char* text : {"first", "boom", "third"}) {
    device_sync::SyncSentenceRow s;
    s.word = "casa";
    s.source_lang = "es";
    s.target_lang = "en";
    s.sentence = text;
    s.updated_at = 5;
    in.example_sentences.push_back(s);
  }
  device_sync::SyncSegmentRow segment;
  // Segments are merged after the sentences, so this row must not reach the database once a
  // sentence has failed.
  segment.video_id = "l1";
  segment.original = "never";
  in.segments = {segment};

  auto pool = device_sync::open_sqlite_pool(desktop.file(), false);
  // The text stays empty if the merge does not throw, so the comparison below also fails when the
  // error is swallowed.
  std::string error;
  try {
    device_sync::merge_incoming(*pool, in);
  } catch (const shell::Error& e) {
    error = e.what();
  }
  // 1811 is SQLite's extended code for a constraint raised by a trigger: 19 for a constraint plus
  // 7 * 256. The message of the trigger follows it.
  EXPECT_EQ(error, "error returned from database: (code: 1811) sentence refused");
  EXPECT_EQ(desktop.one("SELECT count(*) FROM lessons"), 1);
  EXPECT_EQ(desktop.one("SELECT count(*) FROM vocabulary"), 2);
  EXPECT_EQ(desktop.column("SELECT sentence FROM vocab_example_sentences"), std::vector<std::string>{"first"});
  EXPECT_EQ(desktop.one("SELECT count(*) FROM segments"), 0);
}

// Neither incoming row has a local counterpart, so both win. They are written in the order given,
// the second over the first, and the count is of rows written, 2, although one row remains.
TEST(MergeIncoming, DuplicateWinnersAreBothWrittenAndCounted) {
  sync_test::DesktopDb desktop;
  device_sync::IncomingSnapshot in;
  in.vocabulary = {with_definition(word("casa", 5), "first"), with_definition(word("casa", 6), "second")};
  auto pool = device_sync::open_sqlite_pool(desktop.file(), false);
  EXPECT_EQ(device_sync::merge_incoming(*pool, in).vocabulary, 2u);
  EXPECT_EQ(desktop.column("SELECT definition FROM vocabulary"), std::vector<std::string>{"second"});
}

TEST(OpenSqlitePool, EnforcesForeignKeysAndWaitsForLocks) {
  sync_test::DesktopDb desktop;
  auto pool = device_sync::open_sqlite_pool(desktop.file(), false);
  auto conn = pool->get();
  // SQLite keeps this setting per connection and not in the file, so it has to be checked on a
  // connection that the pool handed out.
  EXPECT_EQ(conn->cached("PRAGMA foreign_keys").one<int64_t>(), 1);
  // A write that meets another connection's lock waits for it instead of failing at once.
  auto other = device_sync::open_sqlite_pool(desktop.file(), false);
  auto holder = other->get();
  // An immediate transaction takes the write lock at its start, before any row is written. It has
  // to stay open until the other thread has been seen waiting.
  auto held = holder->begin_immediate();
  std::atomic<bool> done{false};
  std::string error;
  // From here until the join, conn belongs to the new thread and the test must not use it.
  std::thread write([&] {
    error = test::error_of([&] { conn->begin_immediate().commit(); });
    // Set after error, this flag ends the wait below when the write returns without ever meeting
    // the lock, so that a failure does not hang the test.
    done = true;
  });
  while (pool->waiting_writers() == 0 && !done) std::this_thread::yield();
  // This check does not leave the test on failure: the commit and the join below must still run,
  // because destroying a thread that has not been joined ends the program.
  EXPECT_FALSE(done) << "the write did not wait for the lock";
  held.commit();
  write.join();
  EXPECT_EQ(error, "no error");
  test::TempDir empty;
  // A file that does not exist is an error here and is not created as an empty database.
  EXPECT_THROW(device_sync::open_sqlite_pool(empty / "missing.db", false), db::DbError);
}

}  // namespace
