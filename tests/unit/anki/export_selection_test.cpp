// Which words an export carries, on a real database built by the migrations.

#include <gtest/gtest.h>

#include "anki/export_rows.h"
#include "anki_fixtures.h"

namespace anki {
namespace {

using namespace anki_test;

// The parentheses matter: with braces this would be a string of two characters instead of 64 equal
// ones.
const std::string kBookA(64, 'a');
const std::string kBookB(64, 'b');

// Fills one database with words that each differ in a single respect, such as source, status, pair
// or deletion. The update times are set by hand, because the tests compare the ids in order,
// newest first.
class Selection : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = open_db(dir.path());
    db::Pool& p = *pool;
    add_book(p, kBookA, "Book A");
    // Has no title, which the title map must show as an empty string.
    add_book(p, kBookB, std::nullopt);
    add_lesson(p, "l1", "/nowhere.mp3", "Lesson");
    house = add_word(p, {.word = "house", .updated_at = 1005});
    tree = add_word(p, {.word = "tree", .updated_at = 1004});
    go = add_word(p, {.word = "go", .updated_at = 1003});
    lonely = add_word(p, {.word = "lonely", .updated_at = 1002});
    // Linked to the lesson by the word's own lesson_id, while its only sentence has no source.
    // This separates the two ways a word can belong to a lesson.
    saved = add_word(p, {.word = "saved", .updated_at = 1003, .lesson_id = "l1"});
    // This and the next word have the newest times, so either would come first in a list if the
    // deletion or the target language were ignored.
    gone = add_word(p, {.word = "gone", .updated_at = 1006, .deleted = true});
    other = add_word(p, {.word = "other", .target = "fr", .updated_at = 1007});
    known = add_word(p, {.word = "known", .status = 2, .updated_at = 1001});
    huge = add_word(p, {.word = "huge", .status = 4294967297, .updated_at = 1000});
    for (int i = 0; i < 3; ++i)
      add_sentence(p, house,
                   {.sentence = "house " + std::to_string(i),
                    .kind = "book",
                    .source_id = kBookA,
                    .chapter = i,
                    .created_at = 101 + i});
    // Inserted last but created first, at 99 against 101 to 103, so insertion order and age give
    // different results.
    add_sentence(p, house,
                 {.sentence = "house L", .kind = "lesson", .source_id = "l1", .segment = 2, .created_at = 99});
    // Two sentences of one lesson still list the word once.
    add_sentence(p, tree, {.sentence = "a tree", .kind = "lesson", .source_id = "l1"});
    add_sentence(p, tree, {.sentence = "the tree", .kind = "lesson", .source_id = "l1"});
    add_sentence(p, go, {.sentence = "She went home.", .kind = "book", .source_id = kBookB});
    add_sentence(p, saved, {.sentence = "detached"});
    add_sentence(p, gone, {.sentence = "gone", .kind = "book", .source_id = kBookA});
    add_sentence(p, known, {.sentence = "known", .kind = "book", .source_id = kBookA});
    add_sentence(p, huge, {.sentence = "huge", .kind = "book", .source_id = kBookA});
    // Makes "went" a form of "go", whose only sentence contains the form and not the word itself.
    p.get()
        ->cached(
            "INSERT INTO vocab_surface_forms (surface, source_lang, target_lang, lemma_vocab_id) VALUES "
            "('went', 'en', 'de', ?)")
        .run(go);
  }

  // Runs both queries with the same filter and returns the ids in export order. Each case
  // therefore also checks that the candidate list and the export agree on the words and on their
  // order.
  std::vector<int64_t> ids_of(const VocabScope& scope, std::vector<int64_t> statuses) {
    VocabExportFilter filter{.source_lang = "en", .target_lang = "de", .scope = scope, .statuses = std::move(statuses)};
    std::vector<int64_t> ids;
    for (const VocabExportRow& row : query_vocab_for_export(*pool, filter)) ids.push_back(row.id);
    std::vector<int64_t> candidate_ids;
    for (const auto& c : get_vocab_export_candidates(*pool, filter)) candidate_ids.push_back(c.id);
    EXPECT_EQ(ids, candidate_ids) << "the dialog lists what the export takes";
    return ids;
  }

  test::TempDir dir;
  std::shared_ptr<db::Pool> pool;
  int64_t house, tree, go, lonely, saved, gone, other, known, huge;
};

TEST_F(Selection, ScopesAndStatuses) {
  using S = VocabScope;
  struct Case {
    const char* name;
    VocabScope scope;
    std::vector<int64_t> statuses;
    std::vector<int64_t> want;
  };
  // A single lesson includes "saved" through its lesson_id, while the scope of all lessons goes by
  // sentences and leaves it out. A word list keeps the export's order, not its own: "tree" (1004)
  // comes before "lonely" (1002), and the deleted word, the French pair, the repeated id and the
  // unknown id add nothing.
  const Case cases[] = {
      {"BookAll", {S::Book{kBookA}}, {}, {house, known, huge}},
      // 4294967297 is not status 1, though its low 32 bits are.
      {"BookLearning", {S::Book{kBookA}}, {1}, {house}},
      {"LessonAlsoByLessonId", {S::Lesson{"l1"}}, {}, {house, tree, saved}},
      {"LessonKnown", {S::Lesson{"l1"}}, {2}, {}},
      {"AllBooks", {S::AllBooks{}}, {}, {house, go, known, huge}},
      {"AllLessons", {S::AllLessons{}}, {}, {house, tree}},
      // saved and go share updated_at: the higher id comes first.
      {"AllSourcesLearning", {S::AllSources{}}, {1}, {house, tree, saved, go, lonely}},
      {"WordsLiveOfThePairOnce", {S::Words{{lonely, gone, other, tree, lonely, 99999}}}, {}, {tree, lonely}},
      {"WordsEmpty", {S::Words{}}, {}, {}},
      {"EveryStatusWithEmptyList", {S::Words{{known, huge}}}, {}, {known, huge}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_of(c.scope, c.statuses), c.want);
  }
}

TEST_F(Selection, RowsCarryEverySentenceOldestFirst) {
  // The scope picks the words, not their sentences: "house" is chosen through Book A and still
  // brings its lesson sentence.
  VocabExportFilter filter{
      .source_lang = "en", .target_lang = "de", .scope = {VocabScope::Book{kBookA}}, .statuses = {1}};
  auto rows = query_vocab_for_export(*pool, filter);
  ASSERT_EQ(rows.size(), 1u);
  std::vector<std::string> texts;
  for (const auto& s : rows[0].sentences) texts.push_back(s.sentence);
  EXPECT_EQ(texts, (std::vector<std::string>{"house L", "house 0", "house 1", "house 2"}));
}

TEST_F(Selection, CandidatesSayWhetherAWordHasASentence) {
  VocabExportFilter filter{
      .source_lang = "en", .target_lang = "de", .scope = {VocabScope::AllSources{}}, .statuses = {1}};
  // Read with at() below, which throws for a word that is absent, so a missing candidate cannot
  // pass as one without a sentence.
  std::map<std::string, bool> has;
  for (const auto& c : get_vocab_export_candidates(*pool, filter)) has[c.word] = c.has_sentence;
  EXPECT_TRUE(has.at("saved"));  // its only sentence lost its source
  EXPECT_FALSE(has.at("lonely"));
}

TEST_F(Selection, TitlesAndSurfaceForms) {
  VocabExportFilter filter{
      .source_lang = "en", .target_lang = "de", .scope = {VocabScope::AllSources{}}, .statuses = {}};
  auto rows = query_vocab_for_export(*pool, filter);
  SourceTitleMap titles = load_source_titles(*pool, rows);
  // Titles are keyed by kind and id together. A source appears once however many sentences refer
  // to it, and an untitled book keeps an entry with empty text.
  EXPECT_EQ(titles,
            (SourceTitleMap{{{"book", kBookA}, "Book A"}, {{"book", kBookB}, ""}, {{"lesson", "l1"}, "Lesson"}}));
  // "house" has no stored forms and gets no entry at all, rather than an empty list.
  EXPECT_EQ(load_surface_forms(*pool, {go, house}), (SurfaceFormMap{{go, {"went"}}}));
  EXPECT_TRUE(load_surface_forms(*pool, {}).empty());
}

}  // namespace
}  // namespace anki
