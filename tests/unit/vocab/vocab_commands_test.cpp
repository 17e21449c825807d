// The vocabulary commands end to end: each call runs the real varnook-invoke against one data
// folder, as the front end would call them one after another.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/db.h"
#include "shell/json.h"
#include "support/run_program.h"

namespace {

using test::run_program;

// Each test has its own home folder. Since every call is a new process, state passes from one call
// to the next through the database in that folder, not through memory.
class VocabCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string,
    // and home_ takes it after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "vocab-invoke-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  // Runs one command and returns its answer line parsed: {"ok":..,"v":..} or {"ok":false,"e":..}.
  shell::Json invoke(const std::string& command, const std::string& args) {
    // Both XDG folders are set inside home_, so the program works on the test's own database and
    // cache and not on the user's.
    std::string out =
        run_program({std::string(VARNOOK_BINARY_DIR) + "/varnook-invoke", command, args},
                    {"XDG_DATA_HOME=" + (home_ / "data").string(), "XDG_CACHE_HOME=" + (home_ / "cache").string()},
                    test::kAnswerExits);
    EXPECT_FALSE(out.empty()) << command;
    // Vocabulary commands emit no events: the answer is the only line.
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    return shell::parse_json(out);
  }
  // For a command that must succeed: a refusal is reported with the whole answer, and the test
  // then goes on. Commands that return nothing answer null, which callers compare with nullptr.
  shell::Json value(const std::string& command, const std::string& args) {
    shell::Json answer = invoke(command, args);
    EXPECT_EQ(answer["ok"], true) << shell::write_json(answer);
    return answer["v"];
  }
  // The counterpart of value for a command that must be refused. A missing message gives an empty
  // text, so the caller's comparison fails instead of throwing.
  std::string error(const std::string& command, const std::string& args) {
    shell::Json answer = invoke(command, args);
    EXPECT_EQ(answer["ok"], false) << shell::write_json(answer);
    return answer.value("e", std::string());
  }
  // Seeds rows the vocabulary does not write itself (books, lessons, recorded forms).
  void seed(const std::string& sql) {
    // This must be the path the program derives from XDG_DATA_HOME, or the rows would land in
    // another database. The pool is released on return, before the next command starts its own
    // process.
    auto pool = db::Pool::open(home_ / "data" / "com.tollenvaart.varnook" / "tavesh.db");
    pool->get()->execute(sql);
  }

  std::filesystem::path home_;
};

// Follows one word through saving, rating, splitting and restoring. Ids are given in order of
// saving, so haus is 1, häuser is 2 and the split form becomes 3.
TEST_F(VocabCommands, SaveRateSplitRestore) {
  EXPECT_EQ(value("upsert_vocab_word",
                  R"({"word":"Haus","sourceLang":"de","targetLang":"en","status":1,"definition":"house",)"
                  R"("example":{"sentence":"  Das Haus. ","sourceKind":"book","sourceId":"b1","chapterIdx":2}})"),
            nullptr);
  // One row must come back, since rows[0] is read next.
  shell::Json rows = value("get_vocab_for_lang_pair", R"({"sourceLang":"de","targetLang":"en"})");
  ASSERT_EQ(rows.size(), 1u);
  shell::Json row = rows[0];
  // The row's keys, in the order the front end reads them; times are whatever unixepoch() said.
  std::vector<std::string> keys;
  for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "word", "sourceLang", "targetLang", "status", "definition",
                                            "phonetic", "lessonId", "createdAt", "updatedAt"}));
  // The two times differ from run to run; with them removed the rest of the row can be compared as
  // exact text.
  row.erase("createdAt");
  row.erase("updatedAt");
  // The word was sent as Haus and is stored as haus.
  EXPECT_EQ(shell::write_json(row),
            R"({"id":1,"word":"haus","sourceLang":"de","targetLang":"en","status":1,"definition":"house",)"
            R"("phonetic":null,"lessonId":null})");
  // The sentence was sent with blanks around it and comes back trimmed. Its keys are in snake
  // case, unlike the camel case keys of the vocabulary rows, so the two must not be unified
  // without changing the front end.
  EXPECT_EQ(shell::write_json(value("get_vocab_examples", R"({"vocabId":1})")),
            R"([{"sentence":"Das Haus.","sentence_translation":null,"source_kind":"book","source_id":"b1",)"
            R"("chapter_idx":2,"segment_idx":null}])");

  // The example as six values; an unknown word's status change creates nothing.
  value("upsert_vocab_word", R"({"word":"HÄUSER","sourceLang":"de","targetLang":"en","status":1,)"
                             R"("example":["Die Häuser.",null,"lesson","l9",null,4]})");
  // HAUS is lowered and matches haus, which moves from status 1 to 2.
  value("update_vocab_status", R"({"word":"HAUS","sourceLang":"de","targetLang":"en","status":2})");
  value("update_vocab_status", R"({"word":"nie","sourceLang":"de","targetLang":"en","status":2})");
  // häuser accounts for the one word at status 1 and haus for the one at status 2; a row created
  // for nie would make the second count 2.
  EXPECT_EQ(shell::write_json(value("get_vocab_stats", R"({"sourceLang":"de","targetLang":"en"})")),
            R"([{"status":1,"count":1},{"status":2,"count":1}])");

  // A form recorded under haus (inflection recording needs a lemma table; seeded here).
  seed(
      "INSERT INTO vocab_surface_forms (surface, source_lang, target_lang, lemma_vocab_id)"
      " VALUES ('hauses', 'de', 'en', 1)");
  // Hause is close to the recorded hauses, but the whole form must match, apart from case.
  EXPECT_EQ(error("split_surface_form", R"({"surface":"Hause","sourceLang":"de","targetLang":"en"})"),
            "surface form has not been encountered yet");
  // The new row takes status 2 from haus, the lemma that the seeded form points to.
  shell::Json split = value("split_surface_form", R"({"surface":"HAUSES","sourceLang":"de","targetLang":"en"})");
  EXPECT_EQ(split["id"], 3);
  EXPECT_EQ(split["word"], "hauses");
  EXPECT_EQ(split["status"], 2);
  EXPECT_EQ(error("split_surface_form", R"({"surface":"hauses","sourceLang":"de","targetLang":"en"})"),
            "surface form is already split");
  EXPECT_EQ(shell::write_json(value("list_surface_forms_for_vocab", R"({"vocabId":1})")),
            R"([{"surface":"hauses","isSplit":true,"splitVocabId":3}])");
  EXPECT_EQ(shell::write_json(value("list_split_surface_forms", R"({"sourceLang":"de","targetLang":"en"})")),
            R"([{"surface":"hauses","status":2}])");
  // The origin is found through the split link, so row 3 names haus while haus itself has none.
  EXPECT_EQ(value("get_vocab_split_origin", R"({"vocabId":3})"), "haus");
  EXPECT_EQ(value("get_vocab_split_origin", R"({"vocabId":1})"), nullptr);

  // After the restore the form is still recorded under haus, but with its link cleared and row 3
  // marked as deleted.
  EXPECT_EQ(value("restore_surface_form", R"({"surface":"Hauses","sourceLang":"de","targetLang":"en"})"), nullptr);
  EXPECT_EQ(shell::write_json(value("list_surface_forms_for_vocab", R"({"vocabId":1})")),
            R"([{"surface":"hauses","isSplit":false,"splitVocabId":null}])");
  EXPECT_EQ(value("count_vocab_filtered", R"({"sourceLang":"de"})"), 2);  // haus, häuser; hauses is deleted
  EXPECT_EQ(value("backfill_inflections_for_vocab", R"({"vocabId":1})"), 1);
}

// The saved word's texts are all optional texts side by side; each lands in its own column.
TEST_F(VocabCommands, SavedTextsLandInTheirColumns) {
  value("get_vocab_lang_pairs", "{}");  // creates the database
  seed("INSERT INTO lessons (id, url, title) VALUES ('l1', 'u', 'Obst')");
  // The three texts differ from one another, so a value bound to the wrong column would show. The
  // phonetic text also checks that characters outside ASCII survive the arguments, the database
  // and the answer.
  value("upsert_vocab_word", R"({"word":"Apfel","sourceLang":"de","targetLang":"en","status":2,)"
                             R"("definition":"apple","phonetic":"ˈapfl̩","lessonId":"l1"})");
  shell::Json row = value("get_vocab_for_lang_pair", R"({"sourceLang":"de","targetLang":"en"})")[0];
  row.erase("createdAt");
  row.erase("updatedAt");
  EXPECT_EQ(shell::write_json(row), R"({"id":1,"word":"apfel","sourceLang":"de","targetLang":"en","status":2,)"
                                    R"("definition":"apple","phonetic":"ˈapfl̩","lessonId":"l1"})");
}

// Builds seven rows: five from German to English, Birne again for French at status 3, and pomme
// from French to English. The counts further down rest on this set.
TEST_F(VocabCommands, PageCountDeleteAndSources) {
  // a_b and axb differ in the one character that SQL's LIKE treats as a wildcard, which the search
  // for an underscore below relies on.
  for (const char* word : {"Apfel", "Birne", "Kirsche", "a_b", "axb"})
    value("upsert_vocab_word", std::string(R"({"sourceLang":"de","targetLang":"en","status":1,"word":")") + word +
                                   R"(","example":{"sentence":"S )" + word +
                                   R"(.","sourceKind":"lesson","sourceId":"l1"}})");
  // Status 3 means ignored: pages and counts without a status filter leave this row out.
  value("upsert_vocab_word", R"({"word":"Birne","sourceLang":"de","targetLang":"fr","status":3})");
  value("upsert_vocab_word", R"({"word":"pomme","sourceLang":"fr","targetLang":"en","status":2,)"
                             R"("example":{"sentence":"Une pomme.","sourceKind":"book","sourceId":"b1"}})");
  // The titles can be added after the words, because an example holds the kind and id of its
  // source and the listing looks the title up later.
  seed(
      "INSERT INTO lessons (id, url, title) VALUES ('l1', 'u', 'Obst');"
      "INSERT INTO books (id, source_path, title) VALUES ('b1', 'p', 'Fruits')");

  // Reduces a page to its words, in page order.
  auto words = [](const shell::Json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row["word"]);
    return out;
  };
  // The full order is a_b, apfel, axb, birne, kirsche, pomme, since an underscore sorts before p.
  // Skipping one and taking three gives apfel to birne.
  EXPECT_EQ(words(value("get_vocab_page", R"({"sortBy":"word","sortDir":"asc","limit":3,"offset":1})")),
            (std::vector<std::string>{"apfel", "axb", "birne"}));
  // The underscore is searched for as itself; as a wildcard it would match every word.
  EXPECT_EQ(words(value("get_vocab_page", R"({"search":"_","sortBy":"word","sortDir":"asc"})")),
            std::vector<std::string>{"a_b"});
  // Saving the same word again updates its row, so the search below still finds one.
  value("upsert_vocab_word", R"({"word":"Kirsche","sourceLang":"de","targetLang":"en","status":1,"definition":"[1]"})");
  shell::Json listed = value("get_vocab_page", R"({"search":"kirsche","withDefinitions":false})");
  ASSERT_EQ(listed.size(), 1u);
  // Null here means that the definition was not asked for, not that there is none; the next two
  // calls return it.
  EXPECT_EQ(listed[0]["definition"], nullptr);
  EXPECT_EQ(value("get_vocab_page", R"({"search":"kirsche","withDefinitions":true})")[0]["definition"], "[1]");
  // The id comes from the listing, which is how a page without definitions can load one later.
  EXPECT_EQ(value("get_vocab_definition", shell::write_json(shell::Json{{"vocabId", listed[0]["id"]}})), "[1]");
  EXPECT_EQ(value("get_vocab_definition", R"({"vocabId":9999})"), nullptr);
  // Six of the seven rows, without the ignored birne; asking for status 3 by name counts that one.
  EXPECT_EQ(value("count_vocab_filtered", R"({})"), 6);
  EXPECT_EQ(value("count_vocab_filtered", R"({"statusFilter":3})"), 1);
  // The five German words with an example from l1. Kirsche still counts, so its second save, which
  // had no example, did not remove the first one.
  EXPECT_EQ(value("count_vocab_filtered", R"({"sourceKind":"lesson","sourceId":"l1"})"), 5);
  // A null language means no filter. With fr the lesson drops out, because its examples belong to
  // German words.
  EXPECT_EQ(shell::write_json(value("list_vocab_sources", R"({"sourceLang":null})")),
            R"([{"kind":"book","id":"b1","title":"Fruits"},{"kind":"lesson","id":"l1","title":"Obst"}])");
  EXPECT_EQ(shell::write_json(value("list_vocab_sources", R"({"sourceLang":"fr"})")),
            R"([{"kind":"book","id":"b1","title":"Fruits"}])");

  // birne, a_b and axb; birne's fr row is ignored, hidden by default, so it stays.
  EXPECT_EQ(value("delete_vocab_filtered", R"({"sourceLang":"de","search":"B"})"), 3);
  EXPECT_EQ(value("count_vocab_filtered", R"({"statusFilter":3})"), 1);
  // The search for B was lowered and matched inside words as well as at their start, so a_b and
  // axb went along with birne.
  EXPECT_EQ(words(value("get_vocab_page", R"({"sortBy":"word","sortDir":"asc"})")),
            (std::vector<std::string>{"apfel", "kirsche", "pomme"}));
  EXPECT_EQ(value("delete_vocab_word", R"({"word":"POMME","sourceLang":"fr","targetLang":"en"})"), nullptr);
  // With pomme deleted the pair from French to English is gone. The pair from German to French is
  // still listed, though its one word is ignored and hidden from pages.
  EXPECT_EQ(shell::write_json(value("get_vocab_lang_pairs", "{}")),
            R"([{"sourceLang":"de","targetLang":"en"},{"sourceLang":"de","targetLang":"fr"}])");
}

// Coverage counts distinct words by status: 2 as known, 1 as learning, and words without a row as
// unknown.
TEST_F(VocabCommands, CoverageOfSeededItems) {
  value("get_vocab_lang_pairs", "{}");  // creates the database
  seed(
      "INSERT INTO books (id, source_path, language) VALUES ('b1', 'p', 'de-AT');"
      "INSERT INTO book_blocks (book_id, idx, kind, text) VALUES ('b1', 0, 'paragraph', 'Der Hund, der Hund!'),"
      " ('b1', 1, 'paragraph', 'Die Katze schläft.');"
      "INSERT INTO lessons (id, url, source_lang) VALUES ('l1', 'u', 'de-AT');"
      "INSERT INTO segments (video_id, idx, start, end, original) VALUES ('l1', 0, 0, 1, 'Der Hund.')");
  value("upsert_vocab_word", R"({"word":"Hund","sourceLang":"de","targetLang":"en","status":2})");
  // The book holds der, hund, die, katze and schläft, five words however often they occur. With
  // hund known and katze learning, three remain unknown.
  value("upsert_vocab_word", R"({"word":"katze","sourceLang":"de","targetLang":"en","status":1})");
  // Saved under de-AT, so it counts for the lesson and not for the book. Book b2 does not exist
  // and is left out of the answer, not reported as zeros.
  value("upsert_vocab_word", R"({"word":"der","sourceLang":"de-AT","targetLang":"en","status":2})");
  // The book counts against "de" (der, die, schläft unknown); the lesson against "de-AT" as stored.
  EXPECT_EQ(shell::write_json(value("get_books_vocab_coverage", R"({"bookIds":["b1","b2"]})")),
            R"([{"bookId":"b1","totalUniqueWords":5,"unknown":3,"learning":1,"known":1}])");
  // Of der and hund, der is known through its de-AT row, while hund was saved under de and so is
  // unknown here.
  EXPECT_EQ(shell::write_json(value("get_lessons_vocab_coverage", R"({"lessonIds":["l1"]})")),
            R"([{"lessonId":"l1","totalUniqueWords":2,"unknown":1,"learning":0,"known":1}])");
}

TEST_F(VocabCommands, ArgumentErrors) {
  // A fractional status is refused, not rounded to a whole number.
  EXPECT_EQ(error("upsert_vocab_word", R"({"word":"x","sourceLang":"de","targetLang":"en","status":1.5})"),
            "invalid args `status` for command `upsert_vocab_word`: invalid type: floating point `1.5`, expected i32");
  // As an object the example may leave out its optional fields, such as chapterIdx, but not the
  // kind of its source.
  EXPECT_EQ(error("upsert_vocab_word", R"({"word":"x","sourceLang":"de","targetLang":"en","status":1,)"
                                       R"("example":{"sentence":"s","sourceId":"b"}})"),
            "invalid args `example` for command `upsert_vocab_word`: missing field `sourceKind`");
  // As an array the example has no names to tell its values apart, so all six must be given, with
  // null for those that do not apply; five are refused.
  EXPECT_EQ(error("upsert_vocab_word", R"({"word":"x","sourceLang":"de","targetLang":"en","status":1,)"
                                       R"("example":["s",null,"book","b",null]})"),
            "invalid args `example` for command `upsert_vocab_word`: invalid length 5, expected struct "
            "VocabExampleInput with 6 elements");
  // Keys are read in the command's order: the first missing one is named.
  EXPECT_EQ(error("upsert_vocab_word", R"({"status":"x"})"),
            "invalid args `word` for command `upsert_vocab_word`: command upsert_vocab_word missing required key word");
  EXPECT_EQ(error("upsert_vocab_word", R"({"word":"x","sourceLang":"de","status":1})"),
            "invalid args `targetLang` for command `upsert_vocab_word`: command upsert_vocab_word missing required key "
            "targetLang");
  // A number sent as text is not converted. rfind with position 0 tests for a prefix, which leaves
  // the rest of the message open.
  EXPECT_EQ(error("get_vocab_examples", R"({"vocabId":"1"})").rfind("invalid args `vocabId` for command", 0), 0u);
  EXPECT_EQ(error("get_vocab_page", R"({"limit":2.5})").rfind("invalid args `limit`", 0), 0u);
  // A count of zero shows that arguments are checked before a word is written.
  EXPECT_EQ(value("count_vocab_filtered", "{}"), 0);  // nothing was saved by the refused calls
}

}  // namespace
