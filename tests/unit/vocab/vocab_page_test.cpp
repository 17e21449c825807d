/*
 * Checks the paged vocabulary list, its count, and deletion by filter or by single word. Page and
 * count take the same filter and must agree on what an entry is: one word in one source language,
 * shown through its newest matching row, however many target languages it has. Deletion works on
 * rows instead, so its result can be larger than the count for the same filter. Deleting leaves
 * tombstones in the words, sentences and surface forms, and the tests read these by SQL.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "vocab/vocab.h"
#include "vocab_test_db.h"

namespace {

using vocab_test::ScriptedLanguageSupport;
using vocab_test::VocabDbTest;
using Words = std::vector<std::string>;
using OptStr = std::optional<std::string>;

class VocabPage : public VocabDbTest {
 protected:
  // The times all differ, so sorting by updated_at has one right answer. haus has two German rows,
  // which form one entry, and a French one, which forms another. The pair a_b and axb, the percent
  // sign and the backslash are there to show up a search that lets LIKE wildcards or escapes
  // through.
  void SetUp() override {
    VocabDbTest::SetUp();
    exec(
        "INSERT INTO lessons (id, url) VALUES ('l1', 'u1');"
        "INSERT INTO vocabulary (id, word, source_lang, target_lang, status, updated_at, deleted_at) VALUES"
        " (1, 'haus', 'de', 'en', 1, 100, NULL),"
        " (2, 'haus', 'de', 'fr', 2, 300, NULL),"
        " (3, 'straße', 'de', 'en', 2, 200, NULL),"
        " (4, 'été', 'fr', 'en', 1, 400, NULL),"
        " (5, 'a_b', 'de', 'en', 1, 150, NULL),"
        " (6, 'axb', 'de', 'en', 1, 160, NULL),"
        " (7, '50%', 'de', 'en', 1, 170, NULL),"
        " (8, 'ignored', 'de', 'en', 3, 500, NULL),"
        " (9, 'negativ', 'de', 'en', -1, 180, NULL),"
        " (10, 'gone', 'de', 'en', 1, 600, 600),"
        " (11, 'οδο\u03c2', 'el', 'en', 1, 110, NULL),"
        " (12, 'haus', 'fr', 'en', 1, 50, NULL),"
        " (13, 'back\\slash', 'de', 'en', 1, 120, NULL);"
        "INSERT INTO vocab_example_sentences (vocab_id, sentence, source_kind, source_id, deleted_at) VALUES"
        " (3, 'Die Straße.', 'book', 'b1', NULL),"
        " (4, 'En été.', 'lesson', 'l1', 1000);");
  }
};

struct FilterCase {
  const char* name;
  OptStr source_lang, target_lang;
  std::optional<int32_t> status;
  OptStr search, source_kind, source_id;
  Words want;  // sorted by word, byte order
};

TEST_F(VocabPage, FilterSelectsTheSameEntriesForPageAndCount) {
  // Thirteen rows give ten entries: ignored (status 3) and gone (deleted) are hidden, and the two
  // German haus rows merge. haus still appears twice because the French word is separate. In byte
  // order 5 comes before the letters, _ before x, and é and Greek after ASCII.
  const Words all = {"50%", "a_b", "axb", "back\\slash", "haus", "haus", "negativ", "straße", "été", "οδο\u03c2"};
  // The searches show that text is matched literally and lower-cased beyond ASCII: A_B finds a_b
  // but not axb, and ΟΔΟΣ has to become a word ending in ς, not σ, to match. Language codes are
  // compared exactly, so DE finds nothing. A source filter counts just when the kind is spelt as
  // stored and an id comes with it; otherwise it is dropped and the whole list returns, which is a
  // different result from no match.
  const FilterCase kCases[] = {
      {"NoArgumentsHidesIgnored", {}, {}, {}, {}, {}, {}, all},
      {"IgnoredOnly", {}, {}, 3, {}, {}, {}, {"ignored"}},
      {"NegativeStatus", {}, {}, -1, {}, {}, {}, {"negativ"}},
      {"StatusNobodyHas", {}, {}, 7, {}, {}, {}, {}},
      {"Pair", "de", "en", {}, {}, {}, {}, {"50%", "a_b", "axb", "back\\slash", "haus", "negativ", "straße"}},
      {"LanguageComparedExactly", "DE", {}, {}, {}, {}, {}, {}},
      {"EmptySearchMatchesAll", {}, {}, {}, "", {}, {}, all},
      {"UnderscoreIsLiteral", {}, {}, {}, "A_B", {}, {}, {"a_b"}},
      {"LoneUnderscore", {}, {}, {}, "_", {}, {}, {"a_b"}},
      {"PercentIsLiteral", {}, {}, {}, "50%", {}, {}, {"50%"}},
      {"BackslashIsLiteral", {}, {}, {}, "\\", {}, {}, {"back\\slash"}},
      {"SearchLowerCasedSharpS", {}, {}, {}, "STRAßE", {}, {}, {"straße"}},
      {"SearchLowerCasedAccents", {}, {}, {}, "ÉTÉ", {}, {}, {"été"}},
      {"SearchFinalSigma", {}, {}, {}, "ΟΔΟΣ", {}, {}, {"οδο\u03c2"}},
      {"Book", {}, {}, {}, {}, "book", "b1", {"straße"}},
      {"DeletedSentenceStillMatches", {}, {}, {}, {}, "lesson", "l1", {"été"}},
      {"KindInOtherCaseIgnored", {}, {}, {}, {}, "Book", "b1", all},
      {"KindWithoutIdIgnored", {}, {}, {}, {}, "lesson", {}, all},
  };
  for (const FilterCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A limit of -1 lifts the cap, so the number of rows can be compared with the count. Sorting
    // by word keeps the comparison independent of the times in the seed.
    auto rows = vocab::get_vocab_page(
        pool(), {.filter = {c.source_lang, c.target_lang, c.status, c.search, c.source_kind, c.source_id},
                 .sort_by = "word",
                 .sort_dir = "asc",
                 .limit = -1});
    Words words;
    for (const auto& row : rows) words.push_back(row.word);
    EXPECT_EQ(words, c.want);
    // The count has to merge target languages just as the page does: for NoArgumentsHidesIgnored
    // it is 10, while 11 rows pass the filter.
    EXPECT_EQ(vocab::count_vocab_filtered(
                  pool(), {c.source_lang, c.target_lang, c.status, c.search, c.source_kind, c.source_id}),
              static_cast<int64_t>(c.want.size()));
  }
}

TEST_F(VocabPage, OneEntryPerWordShowsItsNewestRow) {
  auto rows = vocab::get_vocab_page(pool(), {.filter = {.source_lang = "de", .search = "haus"}});
  ASSERT_EQ(rows.size(), 1u);
  // Row 2 has time 300 against 100 for row 1, and its status and target language come along with
  // it.
  EXPECT_EQ(rows[0].id, 2);
  EXPECT_EQ(rows[0].target_lang, "fr");
  EXPECT_EQ(rows[0].status, 2);
  EXPECT_EQ(rows[0].updated_at, 300);
  // With the target given only that row passes the filter, though the other one is newer.
  rows = vocab::get_vocab_page(pool(), {.filter = {.source_lang = "de", .target_lang = "en", .search = "haus"}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, 1);
}

TEST_F(VocabPage, EqualTimesGiveOneEntryAndDeletedOrIgnoredRowsNeverOutrank) {
  // The deleted row (900) and the ignored row (950) are later than the two live ones at 700. If
  // the newest row were chosen before those two are filtered out, the word would vanish from the
  // list or show the wrong row.
  exec(
      "INSERT INTO vocabulary (id, word, source_lang, target_lang, status, updated_at, deleted_at) VALUES"
      " (20, 'tie', 'nl', 'fr', 1, 700, NULL),"
      " (21, 'tie', 'nl', 'en', 2, 700, NULL),"
      " (22, 'tie', 'nl', 'es', 1, 900, 900),"
      " (23, 'tie', 'nl', 'de', 3, 950, NULL);");
  auto rows = vocab::get_vocab_page(pool(), {.filter = {.source_lang = "nl"}, .limit = -1});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, 20);  // the lower id of the two equally late rows
  EXPECT_EQ(vocab::count_vocab_filtered(pool(), {.source_lang = "nl"}), 1);
  // Asked for ignored words, the ignored row is the entry.
  rows = vocab::get_vocab_page(pool(), {.filter = {.source_lang = "nl", .status_filter = 3}, .limit = -1});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, 23);
}

TEST_F(VocabPage, SortLimitAndOffset) {
  auto words = [&](const OptStr& sort_by, const OptStr& sort_dir, std::optional<int64_t> limit,
                   std::optional<int64_t> offset) {
    vocab::VocabPageRequest request{
        .filter = {.source_lang = "de", .target_lang = "en"}, .sort_by = sort_by, .sort_dir = sort_dir};
    // Without a value the request keeps its own default, so the first check below also shows that
    // the default limit lets seven rows through.
    if (limit) request.limit = *limit;
    if (offset) request.offset = *offset;
    Words out;
    for (const auto& row : vocab::get_vocab_page(pool(), request)) out.push_back(row.word);
    return out;
  };
  // The times run from 200 for straße down to 100 for haus. The row of haus for French, at 300, is
  // outside the pair and doesn't lift the word.
  EXPECT_EQ(words({}, {}, {}, {}), (Words{"straße", "negativ", "50%", "axb", "a_b", "back\\slash", "haus"}));
  EXPECT_EQ(words("Word", "ASC", 2, {}), (Words{"straße", "negativ"}));  // both fall back to updated_at DESC
  // Offset 1 skips 50%, the first word in byte order. In the next check a negative offset acts
  // like 0.
  EXPECT_EQ(words("word", "asc", 2, 1), (Words{"a_b", "axb"}));
  EXPECT_EQ(words("word", "asc", 2, -5), (Words{"50%", "a_b"}));
  EXPECT_EQ(words("word", "desc", 0, {}), Words{});
  // straße has status 2, the highest shown in this pair, since the ignored word with status 3
  // stays hidden.
  EXPECT_EQ(words("status", "desc", 1, {}), Words{"straße"});
}

class VocabDelete : public VocabDbTest {
 protected:
  // Gives gehen rows 1 (en) and 2 (fr) and haus row 3, which is ignored. Through the table each
  // gehen row records four surface forms and haus two, and each save adds one sentence. The tests
  // count on these ids and numbers.
  void SetUp() override {
    VocabDbTest::SetUp();
    lang_.tables["de"] = german_table();
    save("gehen", 1, "en");
    save("gehen", 1, "fr");
    save("haus", 3, "en");
  }
  void save(const std::string& word, int32_t status, const std::string& target) {
    vocab::upsert_vocab_word(pool(), lang_,
                             {.word = word,
                              .source_lang = "de",
                              .target_lang = target,
                              .status = status,
                              .example = vocab::VocabExampleInput{"Satz " + word, std::nullopt, "book", "b1", {}, {}}});
  }
  ScriptedLanguageSupport lang_;
};

TEST_F(VocabDelete, BulkDeleteCountsRowsNotEntries) {
  // One entry here stands for two rows, English and French, and the delete below reports 2.
  EXPECT_EQ(vocab::count_vocab_filtered(pool(), {.source_lang = "de", .search = "geh"}), 1);
  // Moves the stamps to 1000, so that a time at or after before_delete can only come from the
  // delete itself.
  age_all_stamps();
  const int64_t before_delete = count("SELECT unixepoch()");
  EXPECT_EQ(vocab::delete_vocab_filtered(pool(), {.source_lang = "de", .search = "geh"}), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary WHERE deleted_at IS NULL"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocab_example_sentences WHERE deleted_at IS NULL"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocab_surface_forms WHERE deleted_at IS NULL"), 2);  // haus's forms
  // Stamped by the delete (a second may pass between the delete and this check).
  EXPECT_GE(count("SELECT MIN(updated_at) FROM vocabulary WHERE word = 'gehen'"), before_delete);

  // Without a status the ignored word is kept; with status 3 only ignored words go.
  EXPECT_EQ(vocab::delete_vocab_filtered(pool(), {}), 0);
  EXPECT_EQ(vocab::delete_vocab_filtered(pool(), {.status_filter = 3}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary WHERE deleted_at IS NULL"), 0);
  // Sentence tombstones of the first delete keep their first stamp.
  exec("UPDATE vocab_example_sentences SET updated_at = 1000 WHERE vocab_id = 1");
  // Both gehen rows have status 1 but are already deleted, so the filter selects nothing and their
  // sentences must not be stamped again.
  EXPECT_EQ(vocab::delete_vocab_filtered(pool(), {.status_filter = 1}), 0);
  EXPECT_EQ(count("SELECT updated_at FROM vocab_example_sentences WHERE vocab_id = 1"), 1000);
}

TEST_F(VocabDelete, BulkDeleteIsAllOrNothing) {
  // The trigger makes the update of the word rows fail. Whatever the delete had already done to
  // sentences and forms must then be rolled back, or a live word would be left without them.
  exec("CREATE TRIGGER refuse BEFORE UPDATE OF deleted_at ON vocabulary BEGIN SELECT RAISE(ABORT, 'injected'); END");
  EXPECT_THROW(vocab::delete_vocab_filtered(pool(), {}), shell::Error);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocab_example_sentences WHERE deleted_at IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocab_surface_forms WHERE deleted_at IS NOT NULL"), 0);
}

TEST_F(VocabDelete, BulkDeleteBeyondTheBoundValueLimit) {
  // 20,000 rows with a form each: an IN list of placeholders for the forms would need 40,000 values.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
      " INSERT INTO vocabulary (word, source_lang, target_lang) SELECT 'w' || i, 'nl', 'en' FROM n;"
      "INSERT INTO vocab_surface_forms (surface, source_lang, target_lang, lemma_vocab_id)"
      " SELECT word || 's', 'nl', 'en', id FROM vocabulary WHERE source_lang = 'nl'");
  // SQLite's usual ceiling is 32,766 bound values: 20,000 would still fit but 40,000 would not, so
  // the forms have to be selected some other way than by a list of placeholders.
  EXPECT_EQ(vocab::delete_vocab_filtered(pool(), {.source_lang = "nl"}), 20000);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocab_surface_forms WHERE source_lang = 'nl' AND deleted_at IS NULL"), 0);
  EXPECT_EQ(vocab::count_vocab_filtered(pool(), {.source_lang = "nl"}), 0);
}

TEST_F(VocabDelete, SingleDeleteFollowsResolution) {
  // Rows 1 to 3 come from the fixture, so the split creates word row 4 for ging, which until now
  // was a form of gehen.
  vocab::split_surface_form(pool(), "ging", "de", "en");  // row 4
  age_all_stamps();

  // The split word goes with the form row that records the split; the lemma stays live.
  vocab::delete_vocab_word(pool(), lang_, "Ging", "de", "en");
  EXPECT_NE(int_value("SELECT deleted_at FROM vocabulary WHERE id = 4"), std::nullopt);
  EXPECT_NE(int_value("SELECT deleted_at FROM vocab_surface_forms WHERE surface = 'ging' AND target_lang = 'en'"),
            std::nullopt);
  // The form row keeps its link to row 4 even as a tombstone, so the record of the split isn't
  // lost.
  EXPECT_EQ(int_value("SELECT split_vocab_id FROM vocab_surface_forms WHERE surface = 'ging' AND target_lang = 'en'"),
            4);
  EXPECT_EQ(int_value("SELECT deleted_at FROM vocabulary WHERE id = 1"), std::nullopt);

  // A clicked inflected form deletes its lemma row of that pair only, with its sentences and forms.
  vocab::delete_vocab_word(pool(), lang_, "GEGANGEN", "de", "fr");
  EXPECT_NE(int_value("SELECT deleted_at FROM vocabulary WHERE id = 2"), std::nullopt);
  EXPECT_EQ(int_value("SELECT deleted_at FROM vocabulary WHERE id = 1"), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocab_surface_forms WHERE lemma_vocab_id = 2 AND deleted_at IS NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocab_example_sentences WHERE vocab_id = 2 AND deleted_at IS NULL"), 0);

  // A second delete, or one of a word never stored, changes nothing.
  int64_t stamp = count("SELECT updated_at FROM vocabulary WHERE id = 2");
  exec("UPDATE vocabulary SET updated_at = 1000 WHERE id = 2");
  vocab::delete_vocab_word(pool(), lang_, "gehen", "de", "fr");
  vocab::delete_vocab_word(pool(), lang_, "laufen", "de", "fr");
  EXPECT_EQ(count("SELECT updated_at FROM vocabulary WHERE id = 2"), 1000);
  EXPECT_GT(stamp, 1000);
}

}  // namespace

// The list read without definitions is the same list with every definition null; a row's own
// definition comes by its id, and a deleted row has none.
TEST_F(VocabPage, ListWithoutDefinitionsAndOneRowsDefinition) {
  // Row 2 is the one shown for the German haus, so its definition would appear in the full list.
  // Row 10 is deleted but still has text in its column, which shows that the lookup by id checks
  // the deletion stamp and doesn't merely find nothing.
  exec(
      "UPDATE vocabulary SET definition = '[{\"lemma\":\"Haus\"}]', phonetic = 'haʊs' WHERE id = 2;"
      "UPDATE vocabulary SET definition = 'old' WHERE id = 10;");
  vocab::VocabPageRequest request{.filter = {.source_lang = "de"}, .sort_by = "word", .sort_dir = "asc", .limit = -1};
  auto full = vocab::get_vocab_page(pool(), request);
  request.with_definitions = false;
  auto light = vocab::get_vocab_page(pool(), request);
  // The flag affects the definition column alone: switching it back on must give as many entries
  // as before.
  request.with_definitions = true;
  EXPECT_EQ(vocab::get_vocab_page(pool(), request).size(), full.size());
  ASSERT_EQ(light.size(), full.size());
  for (size_t i = 0; i < full.size(); ++i) {
    SCOPED_TRACE(full[i].word);
    EXPECT_EQ(light[i].id, full[i].id);
    EXPECT_EQ(light[i].status, full[i].status);
    EXPECT_EQ(light[i].phonetic, full[i].phonetic);
    EXPECT_EQ(light[i].updated_at, full[i].updated_at);
    EXPECT_EQ(light[i].definition, std::nullopt);
  }
  EXPECT_EQ(vocab::get_vocab_definition(pool(), 2), "[{\"lemma\":\"Haus\"}]");
  EXPECT_EQ(vocab::get_vocab_definition(pool(), 1), std::nullopt);   // none saved
  EXPECT_EQ(vocab::get_vocab_definition(pool(), 10), std::nullopt);  // deleted
  EXPECT_EQ(vocab::get_vocab_definition(pool(), 999), std::nullopt);
}
