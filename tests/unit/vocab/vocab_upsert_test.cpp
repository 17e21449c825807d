/*
 * Checks how a clicked word is saved. The word is first resolved to its lemma, or to itself if
 * that form was split off; then the word row and its example sentence are written, and after that
 * the lemma's inflected forms are recorded. The tests cover what a second save may overwrite, what
 * happens to deleted rows, and which parts remain when a step fails. A scripted language support
 * supplies lemmas, forms and Japanese tokens, so that each result can be worked out by hand.
 */
#include <gtest/gtest.h>

#include "vocab/vocab.h"
#include "vocab_test_db.h"

namespace {

using vocab_test::ScriptedLanguageSupport;
using vocab_test::VocabDbTest;
using Forms = std::vector<std::string>;

class VocabUpsert : public VocabDbTest {
 protected:
  void SetUp() override {
    VocabDbTest::SetUp();
    lang_.tables["de"] = german_table();
    exec("INSERT INTO lessons (id, url, title) VALUES ('l1', 'u1', 'First'), ('l2', 'u2', 'Second')");
  }
  // The defaults describe the plainest save: German to English, with no definition, lesson or
  // sentence. A null definition differs from an empty one, so it is passed on as an optional.
  void save(const std::string& word, int32_t status, const std::optional<std::string>& definition = {},
            const std::optional<std::string>& lesson = {}, const std::optional<vocab::VocabExampleInput>& example = {},
            const std::string& source = "de", const std::string& target = "en") {
    vocab::upsert_vocab_word(pool(), lang_,
                             {.word = word,
                              .source_lang = source,
                              .target_lang = target,
                              .status = status,
                              .definition = definition,
                              .lesson_id = lesson,
                              .example = example});
  }
  // Keeps the order in which the list function returns the forms; the tests compare that order as
  // well.
  Forms forms_of(int64_t id) {
    Forms out;
    for (const auto& entry : vocab::list_surface_forms_for_vocab(pool(), id)) out.push_back(entry.surface);
    return out;
  }
  static vocab::VocabExampleInput example(std::string sentence, std::string kind = "book",
                                          std::optional<std::string> translation = {}) {
    return {std::move(sentence), std::move(translation), std::move(kind), "b1", 3, std::nullopt};
  }

  ScriptedLanguageSupport lang_;
};

TEST_F(VocabUpsert, InflectedAndCapitalisedFormsShareTheLemmaRow) {
  // The first two spellings lower to häuser, which the table maps to haus, so all three saves meet
  // in one row and the last status, 2, stays.
  save("Häuser", 1);
  save("HÄUSER", 2);
  save("haus", 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary"), 1);
  EXPECT_EQ(text("SELECT word FROM vocabulary"), "haus");
  EXPECT_EQ(count("SELECT status FROM vocabulary"), 2);
  EXPECT_EQ(forms_of(1), (Forms{"häuser", "hauses"}));  // recorded once, in the table's order
}

TEST_F(VocabUpsert, ColumnRulesOfASecondSave) {
  save("Katze", 1, "cat", "l1", example("Die Katze schläft."));
  // Sets both times to 1000, so the checks below can tell a kept created_at from a renewed
  // updated_at.
  age_all_stamps();
  save("katze", 2, std::nullopt, "l2");
  auto row = vocab::get_vocab_for_lang_pair(pool(), "de", "en").at(0);
  EXPECT_EQ(row.status, 2);
  EXPECT_EQ(row.definition, "cat");  // null keeps the stored definition
  EXPECT_EQ(row.lesson_id, "l1");    // the first lesson wins
  EXPECT_EQ(row.created_at, 1000);
  EXPECT_GT(row.updated_at, 1000);

  save("katze", 2, "");  // an empty text is a value
  EXPECT_EQ(text("SELECT definition FROM vocabulary"), "");

  save("Hund", 1);
  save("Hund", 1, std::nullopt, "l2");  // a row without a lesson adopts the next one
  EXPECT_EQ(text("SELECT lesson_id FROM vocabulary WHERE word = 'hund'"), "l2");
}

TEST_F(VocabUpsert, DeletedWordComesBackAsTheSameRow) {
  save("Katze", 1, "cat", std::nullopt, example("Die Katze."));
  // The delete resolves KATZE as a save would, so it reaches the row stored as katze.
  vocab::delete_vocab_word(pool(), lang_, {.word = "KATZE", .source_lang = "de", .target_lang = "en"});
  // Also sets the sentence's deletion stamp to 1000; if the second save revived or deleted it
  // anew, the final check would see another value.
  age_all_stamps();
  save("Katze", 2, std::nullopt, std::nullopt, example("Die Katze."));
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary"), 1);
  EXPECT_EQ(count("SELECT id FROM vocabulary"), 1);
  EXPECT_EQ(int_value("SELECT deleted_at FROM vocabulary"), std::nullopt);
  EXPECT_EQ(count("SELECT created_at FROM vocabulary"), 1000);
  EXPECT_EQ(text("SELECT definition FROM vocabulary"), "cat");
  // The sentence deleted with the word is held by the unique key and stays deleted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocab_example_sentences"), 1);
  EXPECT_EQ(int_value("SELECT deleted_at FROM vocab_example_sentences"), 1000);
}

TEST_F(VocabUpsert, ExampleSentences) {
  // The surrounding blanks and line break are trimmed before storing, so the second save meets the
  // same sentence and adds no row. Hund's sentence is empty after trimming and is dropped, while
  // the word itself is saved.
  save("Katze", 1, std::nullopt, std::nullopt, example("  Die Katze.\n", "book", "The cat."));
  save("Katze", 1, std::nullopt, std::nullopt, example("Die Katze.", "book", "A cat."));
  save("Hund", 1, std::nullopt, std::nullopt, example(" \t "));
  auto examples = vocab::get_vocab_examples(pool(), 1);
  ASSERT_EQ(examples.size(), 1u);
  EXPECT_EQ(examples[0].sentence, "Die Katze.");
  EXPECT_EQ(examples[0].sentence_translation, "The cat.");  // the first translation is kept
  EXPECT_EQ(examples[0].chapter_idx, 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary WHERE word = 'hund'"), 1);  // saved without sentence
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocab_example_sentences"), 1);
}

TEST_F(VocabUpsert, RefusedSavesWriteNothing) {
  try {
    save("Katze", 1, std::nullopt, std::nullopt, example("Die Katze.", "Book"));
    FAIL() << "a capitalised kind was accepted";
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(), "invalid source_kind 'Book' (must be 'book' or 'lesson')");
  }
  // A blank sentence does not excuse a bad kind: the kind is checked first.
  EXPECT_THROW(save("Katze", 1, std::nullopt, std::nullopt, example(" ", "books")), shell::Error);
  // The lesson id has no row in lessons. The word must not stay behind when its lesson is refused.
  EXPECT_THROW(save("Katze", 1, std::nullopt, "no-such-lesson"), shell::Error);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocab_example_sentences"), 0);
}

TEST_F(VocabUpsert, FailedInflectionRecordingKeepsTheWord) {
  // geht is the last of gehen's forms in the table, so gegangen, Gehen and ging are inserted
  // before the trigger strikes and have to be rolled back. The word and its sentence stay, because
  // the forms are recorded as a separate unit afterwards. A caller must therefore not take an
  // exception from a save to mean that nothing was stored.
  exec(
      "CREATE TRIGGER refuse_geht BEFORE INSERT ON vocab_surface_forms WHEN NEW.surface = 'geht'"
      " BEGIN SELECT RAISE(ABORT, 'injected'); END");
  try {
    save("ging", 1, std::nullopt, std::nullopt, example("Er ging."));
    FAIL() << "the failed insert was not reported";
  } catch (const shell::Error& e) {
    EXPECT_NE(std::string(e.what()).find("injected"), std::string::npos) << e.what();
  }
  EXPECT_EQ(text("SELECT word FROM vocabulary"), "gehen");
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocab_example_sentences"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocab_surface_forms"), 0);  // none of the call's forms remain
}

TEST_F(VocabUpsert, InflectionRecordingRules) {
  // gehen lists itself (skipped) and "Gehen" (kept: it differs from the lemma in case).
  save("ging", 1);
  EXPECT_EQ(forms_of(1), (Forms{"gegangen", "Gehen", "ging", "geht"}));

  // A form another lemma already holds stays there; a tombstoned one stays tombstoned.
  exec(
      "INSERT INTO vocabulary (word, source_lang, target_lang) VALUES ('haus', 'de', 'en');"
      "INSERT INTO vocab_surface_forms (surface, source_lang, target_lang, lemma_vocab_id, deleted_at)"
      " VALUES ('häuser', 'de', 'en', 1, 1000)");
  // haus is row 2. Its form häuser is already held, as a tombstone, by row 1, so hauses alone is
  // added and häuser is neither moved nor revived.
  save("haus", 1);
  EXPECT_EQ(forms_of(2), Forms{"hauses"});
  EXPECT_EQ(int_value("SELECT deleted_at FROM vocab_surface_forms WHERE surface = 'häuser'"), 1000);

  // Saving again records nothing new and keeps first_seen_at.
  exec("UPDATE vocab_surface_forms SET first_seen_at = 5");
  save("geht", 2);
  // Four forms of gehen, the tombstoned häuser and hauses make six.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocab_surface_forms"), 6);
  EXPECT_EQ(count("SELECT MAX(first_seen_at) FROM vocab_surface_forms"), 5);
}

TEST_F(VocabUpsert, RegionTagUsesTheLanguageTableButKeepsItsCode) {
  // The table is registered under pt alone. The save for pt-BR has to find it by the part before
  // the hyphen, while both the word and its form are stored with the full code.
  lang_.tables["pt"] = std::make_shared<vocab_test::ScriptedLemmaTable>();
  lang_.tables["pt"]->lemma_of = {{"casas", "casa"}};
  lang_.tables["pt"]->forms_of = {{"casa", {"casas"}}};
  save("Casas", 1, std::nullopt, std::nullopt, std::nullopt, "pt-BR");
  EXPECT_EQ(text("SELECT word || '/' || source_lang FROM vocabulary"), "casa/pt-BR");
  EXPECT_EQ(text("SELECT surface || '/' || source_lang FROM vocab_surface_forms"), "casas/pt-BR");
  // Without a table the word is its own lemma and no forms are recorded.
  save("Gatos", 1, std::nullopt, std::nullopt, std::nullopt, "es");
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary WHERE word = 'gatos'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocab_surface_forms"), 1);
}

// The word reaches the lemmatizer as clicked: in German the capital tells the noun from the
// adjective spelt the same.
TEST_F(VocabUpsert, TheCaseAsClickedChoosesTheLemma) {
  // The two spellings differ only in the first letter but have different lemmas. Lower-casing
  // before the lookup would send both saves, and the status update after them, to weich.
  lang_.lemma_as_written = {{"Weiche", "weiche"}, {"weiche", "weich"}};
  save("Weiche", 1);
  save("weiche", 2);
  vocab::update_vocab_status(pool(), lang_, {.word = "Weiche", .source_lang = "de", .target_lang = "en"}, 3);
  // The inner query sorts the rows first, so the joined text comes out in a fixed order.
  EXPECT_EQ(text("SELECT group_concat(word || '=' || status, ' ') FROM (SELECT * FROM vocabulary ORDER BY word)"),
            "weich=2 weiche=3");
}

TEST_F(VocabUpsert, SplitFormIsSavedUnderItself) {
  save("gehen", 1);
  // Creates row 2 for ging in lower case. From then on any spelling of it in this language pair
  // resolves to that row and no longer to gehen.
  vocab::split_surface_form(pool(), {.word = "Ging", .source_lang = "de", .target_lang = "en"});
  auto resolved = vocab::resolve_vocab_word(pool(), lang_, "GING", "de", "en");
  EXPECT_EQ(resolved.word, "ging");
  EXPECT_TRUE(resolved.split);
  // Another target language of the same source is not split there.
  auto other = vocab::resolve_vocab_word(pool(), lang_, "ging", "de", "fr");
  EXPECT_EQ(other.word, "gehen");
  EXPECT_FALSE(other.split);

  save("GING", 2, "went");
  EXPECT_EQ(text("SELECT definition FROM vocabulary WHERE word = 'ging'"), "went");
  // The split word gathers no forms of its own, even after it is saved again.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocab_surface_forms WHERE lemma_vocab_id = 2"), 0);
}

TEST_F(VocabUpsert, JapaneseReadingIsStoredOnce) {
  lang_.analyser_installed = true;
  // The clicked 食べた is stored under its lemma 食べる, and the reading belongs to the stored word:
  // たべる, not たべた. Both spellings are scripted, so a reading taken from the clicked form would show
  // up as a wrong value.
  lang_.ja_lemmas = {{"食べた", "食べる"}};
  lang_.ja_tokens["食べる"] = {{"食べる", "食べる", "たべる", "動詞", 0, 9}};
  lang_.ja_tokens["食べた"] = {{"食べた", "食べる", "たべた", "動詞", 0, 9}};
  save("食べた", 1, std::nullopt, std::nullopt, std::nullopt, "ja");
  EXPECT_EQ(text("SELECT word || ' ' || reading || ' ' || part_of_speech FROM vocabulary"), "食べる たべる 動詞");
  // The analyser now gives another reading and part of speech. The second save has to leave the
  // stored ones alone.
  lang_.ja_tokens["食べる"] = {{"食べる", "食べる", "くう", "名詞", 0, 9}};
  save("食べる", 2, std::nullopt, std::nullopt, std::nullopt, "ja");
  EXPECT_EQ(text("SELECT reading || ' ' || part_of_speech FROM vocabulary"), "たべる 動詞");

  // ja-JP is not lemmatised (only exactly "ja" is), but the word still gets its reading.
  save("食べた", 1, std::nullopt, std::nullopt, std::nullopt, "ja-JP");
  EXPECT_EQ(text("SELECT word || ' ' || reading FROM vocabulary WHERE source_lang = 'ja-JP'"), "食べた たべた");
}

TEST_F(VocabUpsert, StatusUpdate) {
  vocab::update_vocab_status(pool(), lang_, {.word = "Katze", .source_lang = "de", .target_lang = "en"}, 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary"), 0);  // never saved: nothing created

  save("haus", 1);
  save("Katze", 1);
  vocab::update_vocab_status(pool(), lang_, {.word = "HÄUSER", .source_lang = "de", .target_lang = "en"},
                             7);  // any value is stored
  EXPECT_EQ(count("SELECT status FROM vocabulary WHERE word = 'haus'"), 7);

  vocab::delete_vocab_word(pool(), lang_, {.word = "Katze", .source_lang = "de", .target_lang = "en"});
  // The row is found although it is deleted: its status changes, but unlike a save this doesn't
  // bring the word back.
  vocab::update_vocab_status(pool(), lang_, {.word = "Katze", .source_lang = "de", .target_lang = "en"}, 2);
  EXPECT_EQ(count("SELECT status FROM vocabulary WHERE word = 'katze'"), 2);
  EXPECT_NE(int_value("SELECT deleted_at FROM vocabulary WHERE word = 'katze'"), std::nullopt);
}

TEST_F(VocabUpsert, BackfillCountsEveryFormOfTheRow) {
  EXPECT_EQ(vocab::backfill_inflections_for_vocab(pool(), lang_, 99), 0);
  ScriptedLanguageSupport without_tables;
  save("gehen", 1);  // four forms recorded with the table
  // The result is the number of forms the row has afterwards, not the number added: without tables
  // nothing can be added, and the answer is still 4. The unknown id 99 above gives 0 and no error.
  EXPECT_EQ(vocab::backfill_inflections_for_vocab(pool(), without_tables, 1), 4);

  exec("INSERT INTO vocabulary (word, source_lang, target_lang, deleted_at) VALUES ('haus', 'de', 'en', 1000)");
  EXPECT_EQ(vocab::backfill_inflections_for_vocab(pool(), lang_, 2), 2);  // a deleted row still gets forms
}

}  // namespace
