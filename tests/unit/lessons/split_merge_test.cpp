// Split and merge on real databases: hand-worked texts, times, tombstones and renumbering.

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lessons/lessons.h"
#include "lessons_test_db.h"
#include "support/error_text.h"

namespace {

using lessons_test::LessonDb;
using lessons_test::RecordingEmitter;
using test::error_of;
using OptText = std::optional<std::string>;

// (idx, start, end, original, deleted) of every row of the lesson, in idx order.
using RowSummary = std::tuple<int64_t, double, double, std::string, bool>;

// There is no filter on deleted_at, so tombstones come back with the live rows and a size check
// counts both. While a lesson's positions run from 0 without gaps, the index in the vector equals
// idx, which the tests rely on when they write rows[3] for idx 3.
std::vector<RowSummary> rows_of(LessonDb& d, const std::string& id) {
  return d.pool->get()
      ->cached("SELECT idx, start, end, original, deleted_at IS NOT NULL FROM segments WHERE video_id = ? ORDER BY idx")
      .all<RowSummary>(id);
}

// (speech_start, translation, words, start_offset_ms, end_offset_ms) of one row.
using RowDetails = std::tuple<std::optional<double>, OptText, OptText, int64_t, int64_t>;

// The LEFT JOIN keeps a row that has no segment_words entry and gives nullopt for its words. An
// inner join would lose tombstones and segments saved without a word list.
RowDetails details_of(LessonDb& d, const std::string& id, int64_t idx) {
  return d.pool->get()
      ->cached(
          "SELECT s.speech_start, s.translation, w.words, s.start_offset_ms, s.end_offset_ms FROM segments s "
          "LEFT JOIN segment_words w ON w.segment_id = s.id WHERE s.video_id = ? AND s.idx = ?")
      .one<RowDetails>(id, idx);
}

// The inner SELECT fixes the order before group_concat joins the rows. COALESCE matters because
// `||` with NULL gives NULL, which group_concat skips, so a sentence without a segment would
// vanish from the string. Sentences of other lessons are included on purpose: they show up if an
// edit moves them.
std::string sentence_pointers(LessonDb& d) {
  return d.one<std::string>(
      "SELECT group_concat(sentence || '@' || COALESCE(segment_idx, 'null'), ' ') FROM "
      "(SELECT sentence, segment_idx FROM vocab_example_sentences ORDER BY sentence)");
}

TEST(SplitMerge, SplitThenMergeOnTenSegments) {
  LessonDb d;
  d.lesson_with_segments("L", 10);
  // Non-zero offsets on the row to be split, so that the zeros expected on both halves show they
  // were cleared and not merely left at a default.
  d.exec("UPDATE segments SET start_offset_ms = 40, end_offset_ms = -30 WHERE idx = 2");
  // One sentence before the split segment, one on it and two after it. x3 has the same segment_idx
  // as s3 but belongs to lesson M, so it must stay at 3 through both edits.
  d.exec(
      "INSERT INTO vocabulary (word, source_lang, target_lang) VALUES ('w', 'de', 'en');"
      "INSERT INTO vocab_example_sentences (vocab_id, sentence, source_kind, source_id, segment_idx) VALUES"
      " (1, 's1', 'lesson', 'L', 1), (1, 's2', 'lesson', 'L', 2), (1, 's3', 'lesson', 'L', 3),"
      " (1, 's4', 'lesson', 'L', 4), (1, 'x3', 'lesson', 'M', 3)");
  RecordingEmitter events;

  // Words 0 and 1 stay in the first half and word 2 opens the second. The cut lies at 2.5, where
  // w2b ends and w2c begins; the second half keeps the old end of 3.0 although its last word ends
  // at 2.75.
  lessons::split_segment(events, *d.pool, {.video_id = "L", .idx = 2, .after_word_index = 1});
  std::vector<RowSummary> rows = rows_of(d, "L");
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows[1], RowSummary(1, 1.0, 2.0, "W1a w1b w1c.", false));
  EXPECT_EQ(rows[2], RowSummary(2, 2.0, 2.5, "W2a w2b", false));
  EXPECT_EQ(rows[3], RowSummary(3, 2.5, 3.0, "w2c.", false));
  EXPECT_EQ(rows[4], RowSummary(4, 3.0, 4.0, "W3a w3b w3c.", false));
  EXPECT_EQ(rows[10], RowSummary(10, 9.0, 10.0, "W9a w9b w9c.", false));
  // The translation t2 is dropped from both halves, since it belongs to the whole sentence.
  // speech_start equals the start of each half's own first word: 2.0 here and 2.5 for the second
  // half.
  EXPECT_EQ(details_of(d, "L", 2),
            RowDetails(2.0, std::nullopt,
                       R"([{"word":" W2a","start":2.0,"end":2.25},{"word":" w2b","start":2.25,"end":2.5}])", 0, 0));
  EXPECT_EQ(details_of(d, "L", 3), RowDetails(2.5, std::nullopt, R"([{"word":" w2c.","start":2.5,"end":2.75}])", 0, 0));
  // The split segment's sentence stays on its first half; later ones follow their segments.
  EXPECT_EQ(sentence_pointers(d), "s1@1 s2@2 s3@4 s4@5 x3@3");
  // The fixture's rows carry updated_at 1. One distinct later value, and no row left at 1, mean
  // that the split stamps the whole lesson once, including rows 0 and 1, which did not move.
  EXPECT_EQ(d.one("SELECT COUNT(DISTINCT updated_at) FROM segments WHERE video_id = 'L' AND updated_at > 1"), 1);
  EXPECT_EQ(d.one("SELECT COUNT(*) FROM segments WHERE video_id = 'L' AND updated_at = 1"), 0);

  // Row ids no longer follow idx here (the new half has the highest id): the merge still renumbers.
  lessons::merge_segments(events, *d.pool, "L", 0);
  // Still 11 rows: ten live ones and the merged-away row, which is kept as a tombstone behind
  // them.
  rows = rows_of(d, "L");
  ASSERT_EQ(rows.size(), 11u);
  // The join takes the start of the first row and the end of the second. The full stop of "w0c."
  // goes and "W1a" is lowered, because the join is now in the middle of a sentence.
  EXPECT_EQ(rows[0], RowSummary(0, 0.0, 2.0, "W0a w0b w0c w1a w1b w1c.", false));
  EXPECT_EQ(rows[1], RowSummary(1, 2.0, 2.5, "W2a w2b", false));
  EXPECT_EQ(rows[2], RowSummary(2, 2.5, 3.0, "w2c.", false));
  EXPECT_EQ(rows[3], RowSummary(3, 3.0, 4.0, "W3a w3b w3c.", false));
  EXPECT_EQ(rows[9], RowSummary(9, 9.0, 10.0, "W9a w9b w9c.", false));
  EXPECT_EQ(rows[10], RowSummary(10, 0.0, 0.0, "", true));
  // The word list gets the same treatment as the text: " w0c" without its stop and " w1a" in lower
  // case. The translations are simply joined here, as t0 has no closing mark and t1 no capital.
  EXPECT_EQ(details_of(d, "L", 0),
            RowDetails(0.0, "t0 t1",
                       R"([{"word":" W0a","start":0.0,"end":0.25},{"word":" w0b","start":0.25,"end":0.5},)"
                       R"({"word":" w0c","start":0.5,"end":0.75},{"word":" w1a","start":1.0,"end":1.25},)"
                       R"({"word":" w1b","start":1.25,"end":1.5},{"word":" w1c.","start":1.5,"end":1.75}])",
                       0, 0));
  // A tombstone keeps nothing of its former content: no speech start, translation or words.
  EXPECT_EQ(details_of(d, "L", 10), RowDetails(std::nullopt, std::nullopt, std::nullopt, 0, 0));
  // s1 pointed at the row that was merged away and now points at the surviving row 0. The later
  // sentences of L step down by one, for example s3 from 4 to 3, and x3 of lesson M stays.
  EXPECT_EQ(sentence_pointers(d), "s1@0 s2@1 s3@3 s4@4 x3@3");
  EXPECT_EQ(d.one("SELECT COUNT(DISTINCT updated_at) FROM segments WHERE video_id = 'L'"), 1);

  // One event for each edit. The payload is the lesson id as a JSON string, so the quotes are part
  // of it.
  ASSERT_EQ(events.events().size(), 2u);
  EXPECT_EQ(events.events()[1], std::make_pair(std::string("library-changed"), std::string(R"("L")")));
}

// Merges anywhere after splits anywhere: each leaves idx 0..n-1 live and the tombstones above.
TEST(SplitMerge, MergesAfterSplitsNeverCollide) {
  struct Case {
    int64_t split_at;
    int64_t merge_at;
  };
  // The cases merge just before the split, exactly on it and well away from it. With {3, 3} the
  // two merges join the three pieces of segment 3 again; with {5, 2} they touch only rows that
  // were never split.
  for (const Case& c : {Case{1, 0}, Case{0, 0}, Case{5, 2}, Case{8, 7}, Case{3, 3}}) {
    SCOPED_TRACE(testing::Message() << "split " << c.split_at << " merge " << c.merge_at);
    LessonDb d;
    d.lesson_with_segments("L", 10);
    RecordingEmitter events;
    // The first split leaves one word and two words, and the next one cuts the two-word half, so
    // one segment becomes three one-word rows and the lesson has 12 rows.
    lessons::split_segment(events, *d.pool, {.video_id = "L", .idx = c.split_at, .after_word_index = 0});
    lessons::split_segment(events, *d.pool,
                           {.video_id = "L", .idx = c.split_at + 1, .after_word_index = 0});  // the second half again
    // Merging twice at the same idx takes 12 live rows to 11 and then to 10. The second merge has
    // to renumber while the first one's tombstone already holds a position at the top, which is
    // where two rows could meet.
    EXPECT_EQ(error_of([&] { lessons::merge_segments(events, *d.pool, "L", c.merge_at); }), "no error");
    EXPECT_EQ(error_of([&] { lessons::merge_segments(events, *d.pool, "L", c.merge_at); }), "no error");
    EXPECT_EQ(d.one("SELECT COUNT(*) FROM segments WHERE video_id = 'L' AND deleted_at IS NULL"), 10);
    // Ten live rows with a highest idx of 9 leave no gap as long as none is negative or shared.
    // The two tombstones must then hold 10 and 11.
    EXPECT_EQ(d.one("SELECT MAX(idx) FROM segments WHERE video_id = 'L' AND deleted_at IS NULL"), 9);
    EXPECT_EQ(d.one<std::string>("SELECT group_concat(idx) FROM (SELECT idx FROM segments WHERE video_id = 'L' "
                                 "AND deleted_at IS NOT NULL ORDER BY idx)"),
              "10,11");
  }
}

TEST(SplitMerge, RefusalsChangeNothing) {
  LessonDb d;
  d.lesson_with_segments("L", 4);
  // Each of rows 1 to 3 gets a word list that cannot be split: none at all, text that is not JSON,
  // and a single word. Row 0 stays whole, so its refusals come from the index alone.
  d.exec(
      "DELETE FROM segment_words WHERE segment_id = (SELECT id FROM segments WHERE idx = 1);"
      "UPDATE segment_words SET words = 'not json' WHERE segment_id = (SELECT id FROM segments WHERE idx = 2);"
      "UPDATE segment_words SET words = '[{\"word\":\" One\",\"start\":3,\"end\":4}]' "
      "WHERE segment_id = (SELECT id FROM segments WHERE idx = 3)");
  struct Case {
    const char* name;
    std::function<void(lessons_test::RecordingEmitter&)> action;
    const char* error;
  };
  // A cut needs a word on both sides, so three words allow only the indexes 0 and 1; index 2 would
  // leave the second half empty. A merge names the row it misses: at 3 that is the partner 4, at
  // -1 it is the row itself.
  const Case cases[] = {
      {"AfterLastWord",
       [&](auto& e) { lessons::split_segment(e, *d.pool, {.video_id = "L", .idx = 0, .after_word_index = 2}); },
       "invalid split position"},
      {"Negative",
       [&](auto& e) { lessons::split_segment(e, *d.pool, {.video_id = "L", .idx = 0, .after_word_index = -1}); },
       "invalid split position"},
      {"NullWords",
       [&](auto& e) { lessons::split_segment(e, *d.pool, {.video_id = "L", .idx = 1, .after_word_index = 0}); },
       "invalid split position"},
      {"BadWords",
       [&](auto& e) { lessons::split_segment(e, *d.pool, {.video_id = "L", .idx = 2, .after_word_index = 0}); },
       "invalid split position"},
      {"OneWord",
       [&](auto& e) { lessons::split_segment(e, *d.pool, {.video_id = "L", .idx = 3, .after_word_index = 0}); },
       "invalid split position"},
      {"NoSegment",
       [&](auto& e) { lessons::split_segment(e, *d.pool, {.video_id = "L", .idx = 7, .after_word_index = 0}); },
       "segment 7 not found"},
      {"MergeLast", [&](auto& e) { lessons::merge_segments(e, *d.pool, "L", 3); }, "segment 4 not found"},
      {"MergeNegative", [&](auto& e) { lessons::merge_segments(e, *d.pool, "L", -1); }, "segment -1 not found"},
  };
  // Taken after the word lists were damaged, so each comparison below sees only what the refused
  // edit did.
  const std::vector<RowSummary> before = rows_of(d, "L");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingEmitter events;
    EXPECT_EQ(error_of([&] { c.action(events); }), c.error);
    // A refused edit must stay silent too, or listeners would reload a lesson that did not change.
    EXPECT_TRUE(events.events().empty());
    EXPECT_EQ(rows_of(d, "L"), before);
  }
  // A tombstone is no merge partner.
  d.exec("UPDATE segments SET deleted_at = 5 WHERE idx = 1");
  RecordingEmitter events;
  // Row 1 is still in the table, but with deleted_at set it gets the same answer as a row that
  // does not exist.
  EXPECT_EQ(error_of([&] { lessons::merge_segments(events, *d.pool, "L", 0); }), "segment 1 not found");
}

TEST(SplitMerge, MergeTextAndWordRules) {
  struct Case {
    const char* name;
    const char* a_words;  // SQL literal or NULL
    const char* b_words;
    // The inputs are SQL fragments with their own quotes, so that NULL and the empty string '' can
    // be told apart. The expected values further down are plain text.
    const char* a_text;
    const char* b_text;
    const char* a_translation;
    const char* b_translation;
    const char* text;
    OptText translation;
    OptText words;
  };
  // A word that is only a mark is dropped from the list, and the second part's first word is
  // lowered and given a leading space if it had none. With one translation NULL the other is kept
  // as it is, so "Dann" keeps its capital; with both present they are joined like the text,
  // "Spät." and "Dann" giving "Spät dann". Extra word fields such as "reading" survive.
  const Case cases[] = {
      {"MarkWordDropped", R"('[{"word":" home","start":1,"end":2},{"word":".","start":2,"end":2.5}]')",
       R"('[{"word":"Then","start":3,"end":4}]')", "'home.'", "'Then'", "NULL", "'Dann'", "home then", "Dann",
       R"([{"word":" home","start":1.0,"end":2.0},{"word":" then","start":3.0,"end":4.0}])"},
      {"MarksStrippedUmlautLowered", R"('[{"word":" late!","start":1,"end":2}]')",
       R"('[{"word":" Über","start":3,"end":4,"reading":"r"}]')", "'It was late.'", "'Then we left'", "'Spät.'",
       "'Dann'", "It was late then we left", "Spät dann",
       R"([{"word":" late","start":1.0,"end":2.0},{"word":" über","start":3.0,"end":4.0,"reading":"r"}])"},
      {"DottedCapitalI", "NULL", R"('[{"word":" İstanbul","start":3,"end":4}]')", "'Really?!'", "'Yes.'", "'  '", "'X'",
       "Really yes.", " x", "[{\"word\":\" i\xCC\x87stanbul\",\"start\":3.0,\"end\":4.0}]"},
      {"NoWords", "NULL", "NULL", "'Wait'", "''", "''", "NULL", "Wait ", std::nullopt, std::nullopt},
  };
  // The last two cases cover the edges. "Really?!" loses both marks, a blank translation still
  // counts as one and leaves only the joining space in " x", and İ lowers to two code points, i
  // and a combining dot. An empty second text still adds the space, giving "Wait ", while an empty
  // translation joined with NULL becomes NULL.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LessonDb d;
    d.exec("INSERT INTO lessons (id, url) VALUES ('L', 'u');");
    // The fragments go in unescaped, and braces in the JSON arguments are harmless because fmt
    // does not parse its arguments again. The final WHERE leaves a segment without a segment_words
    // row when its list is NULL. Joining on idx alone is enough, since the database holds a single
    // lesson.
    d.exec(fmt::format(
        "INSERT INTO segments (video_id, idx, start, end, original, translation) VALUES "
        "('L', 0, 1, 2, {}, {}), ('L', 1, 3, 4, {}, {});"
        "INSERT INTO segment_words (segment_id, words) SELECT s.id, v.column2 FROM (VALUES (0, {}), (1, {})) v "
        "JOIN segments s ON s.idx = v.column1 WHERE v.column2 IS NOT NULL",
        c.a_text, c.a_translation, c.b_text, c.b_translation, c.a_words, c.b_words));
    shell::NullEmitter events;
    lessons::merge_segments(events, *d.pool, "L", 0);
    // The merged row spans 1 to 4, so the pause between 2 and 3 falls inside it.
    EXPECT_EQ(rows_of(d, "L"), (std::vector<RowSummary>{{0, 1.0, 4.0, c.text, false}, {1, 0.0, 0.0, "", true}}));
    // The inserted rows have no speech_start, and the merge does not make one up from the words:
    // it stays null even where the first word starts at 1.
    EXPECT_EQ(details_of(d, "L", 0), RowDetails(std::nullopt, c.translation, c.words, 0, 0));
  }
}

TEST(SplitMerge, TwoMergesAtTheEndLeaveTwoTombstones) {
  LessonDb d;
  d.lesson_with_segments("L", 10);
  shell::NullEmitter events;
  // The order matters. This merge leaves 0..8 live with a tombstone at 9, and the next one joins 7
  // and 8. Merging at 7 first would leave 8 as the last live row, with a tombstone where its
  // partner should be.
  lessons::merge_segments(events, *d.pool, "L", 8);
  lessons::merge_segments(events, *d.pool, "L", 7);
  EXPECT_EQ(d.one<std::string>("SELECT group_concat(idx) FROM (SELECT idx FROM segments WHERE deleted_at IS NOT NULL "
                               "ORDER BY idx)"),
            "8,9");
  // Each join drops the stop before it and lowers the word after it, so only the final stop is
  // left.
  EXPECT_EQ(d.one<std::string>("SELECT original FROM segments WHERE idx = 7"), "W7a w7b w7c w8a w8b w8c w9a w9b w9c.");
}

// Beyond 10,000 rows and with a hand-saved negative idx, renumbering keeps every row in order.
TEST(SplitMerge, RenumbersLargeAndNegativeLessons) {
  LessonDb d;
  d.lesson_with_segments("L", 10002);
  RecordingEmitter events;
  // A split at 0 moves each of the 10001 rows behind it, so the last one goes from 10001 to 10002.
  lessons::split_segment(events, *d.pool, {.video_id = "L", .idx = 0, .after_word_index = 0});
  EXPECT_EQ(d.one("SELECT COUNT(*) FROM segments WHERE video_id = 'L'"), 10003);
  EXPECT_EQ(d.one<std::string>("SELECT original FROM segments WHERE idx = 1"), "w0b w0c.");
  EXPECT_EQ(d.one<std::string>("SELECT original FROM segments WHERE idx = 10002"), "W10001a w10001b w10001c.");
  // Joining the halves again brings the last text back to 10001 and puts the tombstone at 10002,
  // the position just freed.
  lessons::merge_segments(events, *d.pool, "L", 0);
  EXPECT_EQ(d.one<std::string>("SELECT original FROM segments WHERE idx = 10001"), "W10001a w10001b w10001c.");
  EXPECT_EQ(d.one("SELECT deleted_at IS NOT NULL FROM segments WHERE idx = 10002"), 1);

  // This row lies below both edits that follow, so neither may renumber it.
  d.exec("INSERT INTO segments (video_id, idx, start, end, original) VALUES ('L', -3, 0, 0, 'before')");
  // Segment 5 becomes "W5a w5b" at 5 and "w5c." at 6. The merge at 4 takes in the first half, so
  // "w5c." moves down to 5 and segment 6, which had gone up to 7, returns to 6.
  lessons::split_segment(events, *d.pool, {.video_id = "L", .idx = 5, .after_word_index = 1});
  lessons::merge_segments(events, *d.pool, "L", 4);
  EXPECT_EQ(d.one<std::string>("SELECT original FROM segments WHERE idx = -3"), "before");
  EXPECT_EQ(d.one<std::string>("SELECT original FROM segments WHERE idx = 4"), "W4a w4b w4c w5a w5b");
  EXPECT_EQ(d.one<std::string>("SELECT original FROM segments WHERE idx = 5"), "w5c.");
  EXPECT_EQ(d.one<std::string>("SELECT original FROM segments WHERE idx = 6"), "W6a w6b w6c.");
  // The fixture's 10002 rows and one more for each of the two splits. Merges take no row away,
  // they only turn one into a tombstone.
  EXPECT_EQ(d.one("SELECT COUNT(*) FROM segments WHERE video_id = 'L' AND idx >= 0"), 10004);
}

// Positions that save_segments accepts reach the ends of the 64-bit range. An edit whose
// renumbering would leave it is refused; one that fits still works; the lesson stays readable.
TEST(SplitMerge, PositionsAtTheEndsOfTheRange) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // With two words, index 0 is a valid cut. The refusals below use the same message as a bad word
  // index, so the words must be fine for the position to be the cause.
  auto segment = [](int64_t idx) {
    lessons::SaveSegmentInput s;
    s.idx = idx;
    s.start = 1;
    s.end = 2;
    s.original = "One two.";
    s.words = std::vector<db::TranscriptWord>{{" One", 1.0f, 1.5f, ""}, {" two.", 1.5f, 2.0f, ""}};
    return s;
  };
  struct Case {
    const char* name;
    std::vector<int64_t> stored;
    int64_t sentence_at;  // segment_idx of an example sentence, or 0 for none
    std::function<void(lessons_test::RecordingEmitter&, db::Pool&)> action;
    const char* error;  // nullptr: the edit goes through
  };
  // A split at the highest position has no number for its second half. A sentence can overflow as
  // well: with one segment at 0 and a sentence at the maximum, the rows would fit but the sentence
  // would have to move past the end. A merge at the maximum cannot even name its partner.
  const Case cases[] = {
      {"SplitTheLast",
       {kMax},
       0,
       [](auto& e, auto& p) { lessons::split_segment(e, p, {.video_id = "L", .idx = kMax, .after_word_index = 0}); },
       "invalid split position"},
      {"SplitBelowTheLast",
       {kMax - 1, kMax},
       0,
       [](auto& e, auto& p) {
         // The second half would take the maximum itself, and the row already there would have to
         // move one further.
         lessons::split_segment(e, p, {.video_id = "L", .idx = kMax - 1, .after_word_index = 0});
       },
       "invalid split position"},
      {"SplitWithTheLowestTaken",
       {kMin, 0, 1},
       0,
       [](auto& e, auto& p) { lessons::split_segment(e, p, {.video_id = "L", .idx = 0, .after_word_index = 0}); },
       "invalid split position"},
      {"SplitMovingASentenceOut",
       {0},
       kMax,
       [](auto& e, auto& p) { lessons::split_segment(e, p, {.video_id = "L", .idx = 0, .after_word_index = 0}); },
       "invalid split position"},
      {"MergeTheLast",
       {kMax},
       0,
       [](auto& e, auto& p) { lessons::merge_segments(e, p, "L", kMax); },
       "invalid split position"},
      {"MergeWithTheLowestTaken",
       {kMin, 0, 1, 2},
       0,
       [](auto& e, auto& p) { lessons::merge_segments(e, p, "L", 0); },
       "invalid split position"},
      {"MergeTheTwoLast",
       {kMax - 1, kMax},
       0,
       [](auto& e, auto& p) { lessons::merge_segments(e, p, "L", kMax - 1); },
       nullptr},
      {"SplitAboveTheLowest",
       {kMin, 5},
       0,
       [](auto& e, auto& p) { lessons::split_segment(e, p, {.video_id = "L", .idx = 5, .after_word_index = 0}); },
       nullptr},
  };
  // The lowest value only blocks edits that have later rows to move. {kMin, 0, 1} split at 0 must
  // shift row 1 and is refused, while {kMin, 5} split at 5 shifts nothing and goes through.
  // Merging the last two rows needs no number above the maximum either.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LessonDb d;
    RecordingEmitter events;
    std::vector<lessons::SaveSegmentInput> segments;
    for (int64_t idx : c.stored) segments.push_back(segment(idx));
    // The rows are stored through the public save calls and not by SQL, which shows that such
    // positions can really get into a lesson.
    lessons::save_lesson_metadata(events, *d.pool, {.id = "L", .url = "file:///L"});
    lessons::save_segments(events, *d.pool, "L", segments);
    if (c.sentence_at)
      d.exec(
          fmt::format("INSERT INTO vocabulary (word, source_lang, target_lang) VALUES ('w', 'de', 'en');"
                      "INSERT INTO vocab_example_sentences (vocab_id, sentence, source_kind, source_id, segment_idx) "
                      "VALUES (1, 's', 'lesson', 'L', {})",
                      c.sentence_at));
    const std::vector<RowSummary> before = rows_of(d, "L");
    RecordingEmitter edit_events;
    const std::string error = error_of([&] { c.action(edit_events, *d.pool); });
    if (c.error) {
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(rows_of(d, "L"), before);
    } else {
      EXPECT_EQ(error, "no error");
    }
    // Every idx is still an integer, so the lesson reads.
    EXPECT_EQ(d.one("SELECT COUNT(*) FROM segments WHERE typeof(idx) <> 'integer'"), 0);
    // SQLite turns an integer sum beyond 64 bits into a floating-point value instead of failing,
    // so an overflowing shift would show up here as 'real'.
    EXPECT_EQ(d.one("SELECT COUNT(*) FROM vocab_example_sentences WHERE typeof(segment_idx) <> 'integer'"), 0);
    EXPECT_NO_THROW(lessons::get_segments(*d.pool, "L"));
  }
}

// At both ends of a long lesson whose row ids do not follow idx (a single UPDATE of the moved rows
// would meet a neighbour's key in either direction), every row ends where it belongs, all carry
// the edit's stamp, and another lesson with the same positions is left alone.
TEST(SplitMerge, BothEndsOfALongLessonWithRowIdsOutOfOrder) {
  constexpr int64_t kCount = 3000;
  // Row k of the fixture as it was saved.
  auto saved = [](int64_t k, int64_t idx) {
    // k decides the times and the text, idx only the place. saved(2, 1) is therefore the third
    // fixture row after it moved down by one.
    return RowSummary(idx, static_cast<double>(k), k + 1.0, fmt::format("W{}a w{}b w{}c.", k, k, k), false);
  };
  const RowSummary tombstone(0, 0.0, 0.0, "", true);
  struct Case {
    const char* name;
    std::function<void(shell::Emitter&, db::Pool&)> edit;
    // The rows expected where the saved rows no longer stand, by idx; every other idx keeps saved(k + shift, k).
    std::vector<RowSummary> changed;
    // A value equal to count or above means that no saved row has moved, as in both cases at the
    // end of the lesson.
    int64_t first_moved;  // the lowest idx that shows the saved row of idx - shift
    int64_t shift;
    // Tombstones are counted too: a split gives 3001 rows, a merge leaves 3000.
    int64_t count;
  };
  auto at = [](RowSummary row, int64_t idx) {
    std::get<0>(row) = idx;
    return row;
  };
  // A split puts its changed rows next to each other, while a merge changes the joined row and the
  // last position, where the tombstone goes. For the split at the end, the cut after word 1 of
  // segment 2999 lies at 2999.5.
  const Case cases[] = {
      {"SplitAtZero",
       [](auto& e, auto& p) { lessons::split_segment(e, p, {.video_id = "L", .idx = 0, .after_word_index = 0}); },
       {RowSummary(0, 0.0, 0.25, "W0a", false), RowSummary(1, 0.25, 1.0, "w0b w0c.", false)},
       2,
       1,
       kCount + 1},
      {"SplitAtTheEnd",
       [](auto& e, auto& p) {
         lessons::split_segment(e, p, {.video_id = "L", .idx = kCount - 1, .after_word_index = 1});
       },
       {RowSummary(kCount - 1, kCount - 1.0, kCount - 0.5, "W2999a w2999b", false),
        RowSummary(kCount, kCount - 0.5, kCount, "w2999c.", false)},
       kCount + 1,
       1,
       kCount + 1},
      {"MergeAtZero",
       [](auto& e, auto& p) { lessons::merge_segments(e, p, "L", 0); },
       {RowSummary(0, 0.0, 2.0, "W0a w0b w0c w1a w1b w1c.", false), at(tombstone, kCount - 1)},
       1,
       -1,
       kCount},
      {"MergeAtTheEnd",
       [](auto& e, auto& p) { lessons::merge_segments(e, p, "L", kCount - 2); },
       {RowSummary(kCount - 2, kCount - 2.0, kCount, "W2998a w2998b w2998c w2999a w2999b w2999c.", false),
        at(tombstone, kCount - 1)},
       kCount,
       -1,
       kCount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LessonDb d;
    d.lesson_with_segments("M", 3);
    d.lesson_with_segments("L", kCount);
    // Rows with an even idx get ids far above the odd ones, so walking the table by id visits 1,
    // 3, 5 and so on before 0, 2, 4. The word checks below also need segment_words to follow the
    // new ids.
    d.exec("UPDATE segments SET id = id + 1000000 WHERE video_id = 'L' AND idx % 2 = 0");
    RecordingEmitter events;
    c.edit(events, *d.pool);

    std::vector<RowSummary> want;
    for (int64_t idx = 0; idx < c.count; ++idx) {
      auto changed = std::find_if(c.changed.begin(), c.changed.end(),
                                  [&](const RowSummary& row) { return std::get<0>(row) == idx; });
      // After a split at 0 the shift is 1, so idx 2 must show saved row 1. After a merge at 0 the
      // shift is -1, so idx 1 must show saved row 2. Below first_moved a row stands where it was
      // saved.
      if (changed != c.changed.end()) want.push_back(*changed);
      else want.push_back(saved(idx < c.first_moved ? idx : idx - c.shift, idx));
    }
    EXPECT_EQ(rows_of(d, "L"), want);
    // Each live row's word list still spells its text: the lists stayed with their rows.
    EXPECT_EQ(d.one("SELECT COUNT(*) FROM segments s LEFT JOIN segment_words w ON w.segment_id = s.id "
                    "WHERE s.video_id = 'L' AND s.deleted_at IS NULL AND (w.words IS NULL OR "
                    "trim((SELECT group_concat(json_extract(value, '$.word'), '') FROM json_each(w.words))) "
                    "<> s.original)"),
              0);
    // A merged-away row took its list along; tombstones have none.
    EXPECT_EQ(d.one("SELECT COUNT(*) FROM segment_words"),
              d.one("SELECT COUNT(*) FROM segments WHERE deleted_at IS NULL"));
    // All rows of the lesson share one new stamp and none keeps the fixture's 1, however many
    // statements the renumbering took.
    EXPECT_EQ(d.one("SELECT COUNT(DISTINCT updated_at) FROM segments WHERE video_id = 'L' AND updated_at > 1"), 1);
    EXPECT_EQ(d.one("SELECT COUNT(*) FROM segments WHERE video_id = 'L' AND updated_at = 1"), 0);
    EXPECT_EQ(rows_of(d, "M"), (std::vector<RowSummary>{saved(0, 0), saved(1, 1), saved(2, 2)}));
    // An update that forgot the video_id would also stamp or move these rows, which hold positions
    // 0 to 2 just as L does.
    EXPECT_EQ(d.one("SELECT COUNT(*) FROM segments WHERE video_id = 'M' AND updated_at = 1"), 3);
  }
}

// Every column an edit may change, of every live row, and where the example sentences point.
using LiveRow =
    std::tuple<int64_t, double, double, std::optional<double>, int64_t, int64_t, std::string, OptText, OptText>;

// Tombstones are left out because an edit and its undo may leave some behind, and updated_at
// because both edits renew it. What remains must be equal after an undo.
std::pair<std::vector<LiveRow>, std::string> lesson_state(LessonDb& d) {
  auto rows = d.pool->get()
                  ->cached(
                      "SELECT s.idx, s.start, s.end, s.speech_start, s.start_offset_ms, s.end_offset_ms, s.original, "
                      "s.translation, w.words FROM segments s LEFT JOIN segment_words w ON w.segment_id = s.id "
                      "WHERE s.video_id = 'L' AND s.deleted_at IS NULL ORDER BY s.idx")
                  .all<LiveRow>();
  return {rows, sentence_pointers(d)};
}

// The rows from `idx` as the page holds them before an edit.
std::vector<lessons::RestoredSegment> as_restored(LessonDb& d, int64_t idx, int64_t count) {
  std::vector<lessons::RestoredSegment> out;
  for (const lessons::SegmentRow& r : lessons::get_segments(*d.pool, "L")) {
    // The range is half open. Positions without a row are passed over, so the result can be
    // shorter than count.
    if (r.idx < idx || r.idx >= idx + count) continue;
    out.push_back({r.start, r.end, r.speech_start, r.start_offset_ms, r.end_offset_ms, r.original, r.translation,
                   r.words ? db::read_transcript_words(*r.words) : std::vector<db::TranscriptWord>{}});
  }
  return out;
}

std::vector<std::string> originals_from(LessonDb& d, int64_t idx, int64_t count) {
  std::vector<std::string> out;
  for (const auto& s : as_restored(d, idx, count)) out.push_back(s.original);
  return out;
}

// Undo puts back what a split or a merge changed: times, offsets, texts, translations, words and
// the sentences' segments, whichever row was edited.
TEST(SplitMerge, RestoreUndoesSplitsAndMerges) {
  struct Case {
    const char* name;
    bool split;
    int64_t idx;
    int64_t after_word;
  };
  // The lesson has rows 0 to 5, so both edits are tried at the first row, in the middle and at the
  // end. after_word has no effect in the merge cases.
  for (const Case& c :
       {Case{"SplitMiddle", true, 2, 1}, Case{"SplitFirstAfterFirstWord", true, 0, 0}, Case{"SplitLast", true, 5, 1},
        Case{"MergeMiddle", false, 2, 0}, Case{"MergeFirst", false, 0, 0}, Case{"MergeLastPair", false, 4, 0}}) {
    SCOPED_TRACE(c.name);
    LessonDb d;
    d.lesson_with_segments("L", 6);
    // speech_start is moved 0.1 away from the first word's start, so an undo that worked it out
    // again from the words would fail. A merge of 0 and 1 leaves two sentences on segment 0, and
    // the undo has to send only the second back to 1.
    d.exec(
        "UPDATE segments SET start_offset_ms = 40, end_offset_ms = -30, speech_start = speech_start + 0.1;"
        "INSERT INTO vocabulary (word, source_lang, target_lang) VALUES ('w', 'de', 'en');"
        "INSERT INTO vocab_example_sentences (vocab_id, sentence, source_kind, source_id, segment_idx) VALUES"
        " (1, 'W0a w0b w0c.', 'lesson', 'L', 0), (1, 'W1a w1b w1c.', 'lesson', 'L', 1),"
        " (1, 'W3a w3b w3c.', 'lesson', 'L', 3), (1, 'W5a w5b w5c.', 'lesson', 'L', 5),"
        " (1, 'x', 'lesson', 'M', 3)");
    const auto before = lesson_state(d);
    // This must be read before the edit, which overwrites these rows: one row for a split, two for
    // a merge.
    const std::vector<lessons::RestoredSegment> replaced = as_restored(d, c.idx, c.split ? 1 : 2);
    RecordingEmitter events;
    if (c.split)
      lessons::split_segment(events, *d.pool, {.video_id = "L", .idx = c.idx, .after_word_index = c.after_word});
    else lessons::merge_segments(events, *d.pool, "L", c.idx);
    // Without this check an edit that did nothing would make the undo look right.
    ASSERT_NE(lesson_state(d), before);

    // The texts say what must stand there now, two rows after a split and one after a merge;
    // `replaced` is what goes in their place. For the split at 2 that is "W2a w2b" and "w2c."
    // giving way to the whole segment 2.
    lessons::restore_segments(events, *d.pool, "L", c.idx, originals_from(d, c.idx, c.split ? 2 : 1), replaced);
    EXPECT_EQ(lesson_state(d), before);
    // This count includes the tombstones, which lesson_state does not see: none may share a
    // position with another row.
    EXPECT_EQ(d.one("SELECT COUNT(DISTINCT idx) FROM segments WHERE video_id = 'L'"),
              d.one("SELECT COUNT(*) FROM segments WHERE video_id = 'L'"));
    ASSERT_EQ(events.events().size(), 2u);
    EXPECT_EQ(events.events()[1], std::make_pair(std::string("library-changed"), std::string(R"("L")")));
  }
}

TEST(SplitMerge, RestoreRefusesRowsThatChanged) {
  LessonDb d;
  d.lesson_with_segments("L", 3);
  const auto before = lesson_state(d);
  // A valid row to put back, so the first three refusals cannot come from the content of the
  // restored segments.
  const std::vector<lessons::RestoredSegment> one = as_restored(d, 0, 1);
  struct Case {
    const char* name;
    int64_t idx;
    std::vector<std::string> replaced;
    std::vector<lessons::RestoredSegment> segments;
    const char* error;
  };
  // The texts must match in full, so the beginning of segment 0 is not enough. In PastTheEnd the
  // first text matches and the second has no row, which also counts as a change. An empty list on
  // either side is refused with its own message.
  const Case cases[] = {
      {"OtherText", 0, {"W0a w0b"}, one, "the lesson changed since the edit"},
      {"PastTheEnd", 2, {"W2a w2b w2c.", "W3a w3b w3c."}, one, "the lesson changed since the edit"},
      {"NothingReplaced", 0, {}, one, "nothing to restore"},
      {"NothingRestored", 0, {"W0a w0b w0c."}, {}, "nothing to restore"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingEmitter events;
    EXPECT_EQ(error_of([&] { lessons::restore_segments(events, *d.pool, "L", c.idx, c.replaced, c.segments); }),
              c.error);
    EXPECT_TRUE(events.events().empty());
    EXPECT_EQ(lesson_state(d), before);
  }
}

}  // namespace
