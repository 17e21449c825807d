/*
 * Exercises splitting an inflected form off its lemma into a vocabulary row of its own, and
 * restoring it. A split sets split_vocab_id on the form's record to the new row; a restore clears
 * that link and stamps deleted_at on the row, so a later split can bring the same row back. Tests
 * act through the vocab functions, then read the tables directly to see what was written. The
 * lemma is row 1 in every test, so the first row added after it is row 2.
 */
#include <gtest/gtest.h>

#include "support/error_text.h"
#include "vocab/vocab.h"
#include "vocab_test_db.h"

namespace {

using vocab_test::ScriptedLanguageSupport;
using vocab_test::VocabDbTest;

class VocabSurfaceForms : public VocabDbTest {
 protected:
  // The German table must be in lang_ before the upsert, because the forms recorded for gehen come
  // from it.
  void SetUp() override {
    VocabDbTest::SetUp();
    lang_.tables["de"] = german_table();
    // gehen is row 1 with the forms gegangen, Gehen, ging, geht.
    vocab::upsert_vocab_word(pool(), lang_, {.word = "gehen", .source_lang = "de", .target_lang = "en", .status = 2});
  }
  // Gives the text of the error that a split from German raises.
  std::string split_error(const std::string& surface, const std::string& target = "en") {
    return test::error_of([&] { vocab::split_surface_form(pool(), surface, "de", target); });
  }

  ScriptedLanguageSupport lang_;
};

// The row made by the first split is kept through the restore and used again, with its definition
// and example.
TEST_F(VocabSurfaceForms, SplitRestoreSplitKeepsTheSameRow) {
  // The surface is lowered before the lookup, so GING finds the recorded form ging.
  vocab::VocabRow split = vocab::split_surface_form(pool(), "GING", "de", "en");
  EXPECT_EQ(split.id, 2);
  EXPECT_EQ(split.word, "ging");
  EXPECT_EQ(split.status, 2);  // the lemma's status at the split
  EXPECT_EQ(split.definition, std::nullopt);
  EXPECT_EQ(vocab::get_vocab_split_origin(pool(), 2).word, "gehen");
  EXPECT_EQ(split_error("ging"), "surface form is already split");

  // While the form is split, saving Ging writes to row 2 and not to gehen. The definition and
  // example stored here are what the second split must bring back.
  vocab::upsert_vocab_word(
      pool(), lang_,
      {.word = "Ging",
       .source_lang = "de",
       .target_lang = "en",
       .status = 1,
       .definition = "went",
       .example = vocab::VocabExampleInput{"Er ging.", std::nullopt, "book", "b1", 0, std::nullopt}});
  // The restore marks row 2 as deleted and clears the link, after which ging resolves to gehen
  // again.
  vocab::restore_surface_form(pool(), "Ging", "de", "en");
  EXPECT_NE(int_value("SELECT deleted_at FROM vocabulary WHERE id = 2"), std::nullopt);
  EXPECT_EQ(int_value("SELECT split_vocab_id FROM vocab_surface_forms WHERE surface = 'ging'"), std::nullopt);
  EXPECT_EQ(int_value("SELECT deleted_at FROM vocab_example_sentences"), std::nullopt);  // sentences stay live
  EXPECT_TRUE(vocab::list_split_surface_forms(pool(), "de", "en").empty());
  EXPECT_EQ(vocab::resolve_vocab_word(pool(), lang_, "ging", "de", "en").word, "gehen");

  // The lemma's status moves to 3 while row 2 still holds 1, so the status after the next split
  // shows which of the two is taken: the lemma's.
  vocab::update_vocab_status(pool(), lang_, "gehen", "de", "en", 3);
  vocab::VocabRow again = vocab::split_surface_form(pool(), "ging", "de", "en");
  EXPECT_EQ(again.id, 2);
  EXPECT_EQ(again.status, 3);
  EXPECT_EQ(again.definition, "went");
  EXPECT_EQ(int_value("SELECT deleted_at FROM vocabulary WHERE id = 2"), std::nullopt);
  EXPECT_EQ(vocab::get_vocab_examples(pool(), 2).size(), 1u);
}

TEST_F(VocabSurfaceForms, SplitOfAnUnrecordedFormWritesNothing) {
  EXPECT_EQ(split_error("laufen"), "surface form has not been encountered yet");
  // Forms are recorded per language pair, and gehen was saved for English, so the French pair has
  // none.
  EXPECT_EQ(split_error("ging", "fr"), "surface form has not been encountered yet");
  // The request Ging2 is lowered to ging2, which does not equal the stored capitalised text.
  exec(
      "INSERT INTO vocab_surface_forms (surface, source_lang, target_lang, lemma_vocab_id)"
      " VALUES ('Ging2', 'de', 'en', 1)");
  EXPECT_EQ(split_error("Ging2"), "surface form has not been encountered yet");  // stored side is not folded
  // One vocabulary row, gehen, and no split link: the refused splits left nothing behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocab_surface_forms WHERE split_vocab_id IS NOT NULL"), 0);
}

TEST_F(VocabSurfaceForms, SplitAdoptsAnExistingRowForTheWord) {
  // Row 2 exists before the split, with status 1 against the lemma's 2. The split links to it,
  // raises its status to 2 and keeps its definition.
  exec(
      "INSERT INTO vocabulary (word, source_lang, target_lang, status, definition) "
      "VALUES ('geht', 'de', 'en', 1, 'goes')");
  vocab::VocabRow split = vocab::split_surface_form(pool(), "geht", "de", "en");
  EXPECT_EQ(split.id, 2);
  EXPECT_EQ(split.status, 2);
  EXPECT_EQ(split.definition, "goes");
}

TEST_F(VocabSurfaceForms, TombstonedFormCanStillBeSplit) {
  // Deleting the lemma also stamps its recorded forms as deleted; the split still finds them and
  // leaves that stamp in place.
  vocab::delete_vocab_word(pool(), lang_, "gehen", "de", "en");
  vocab::VocabRow split = vocab::split_surface_form(pool(), "gegangen", "de", "en");
  EXPECT_EQ(split.word, "gegangen");
  EXPECT_NE(int_value("SELECT deleted_at FROM vocab_surface_forms WHERE surface = 'gegangen'"), std::nullopt);
  // The origin is still named though the lemma row is deleted.
  EXPECT_EQ(vocab::get_vocab_split_origin(pool(), split.id).word, "gehen");
  // A row that is not a split form and an id that does not exist both give no word, not an error.
  EXPECT_EQ(vocab::get_vocab_split_origin(pool(), 1).word, std::nullopt);
  EXPECT_EQ(vocab::get_vocab_split_origin(pool(), 99).word, std::nullopt);
}

TEST_F(VocabSurfaceForms, RestoreIsAllOrNothing) {
  vocab::split_surface_form(pool(), "ging", "de", "en");
  // Sets the stamps to an old value, 1000, so that an update which was not rolled back would show
  // in updated_at.
  age_all_stamps();
  // Makes the second write of the restore fail: the link on the form is cleared first, then
  // deleted_at is set on the vocabulary row, where this trigger aborts.
  exec("CREATE TRIGGER refuse BEFORE UPDATE OF deleted_at ON vocabulary BEGIN SELECT RAISE(ABORT, 'injected'); END");
  EXPECT_THROW(vocab::restore_surface_form(pool(), "ging", "de", "en"), shell::Error);
  // The form is still split and its row live: the first update was rolled back with the second.
  EXPECT_EQ(int_value("SELECT split_vocab_id FROM vocab_surface_forms WHERE surface = 'ging'"), 2);
  EXPECT_EQ(count("SELECT updated_at FROM vocab_surface_forms WHERE surface = 'ging'"), 1000);
  EXPECT_EQ(int_value("SELECT deleted_at FROM vocabulary WHERE id = 2"), std::nullopt);

  // The trigger has to go before a restore can succeed.
  exec("DROP TRIGGER refuse");
  vocab::restore_surface_form(pool(), "laufen", "de", "en");  // nothing recorded: nothing to undo
  vocab::restore_surface_form(pool(), "ginG", "de", "en");
  vocab::restore_surface_form(pool(), "ging", "de", "en");  // already restored: no change
  EXPECT_EQ(int_value("SELECT split_vocab_id FROM vocab_surface_forms WHERE surface = 'ging'"), std::nullopt);
}

// Forms are listed in the order they were recorded, which puts geht at index 3.
TEST_F(VocabSurfaceForms, Listings) {
  vocab::split_surface_form(pool(), "geht", "de", "en");
  auto forms = vocab::list_surface_forms_for_vocab(pool(), 1);
  ASSERT_EQ(forms.size(), 4u);
  EXPECT_EQ(forms[3].surface, "geht");
  EXPECT_TRUE(forms[3].is_split);
  EXPECT_EQ(forms[3].split_vocab_id, 2);
  EXPECT_FALSE(forms[0].is_split);
  EXPECT_EQ(forms[0].split_vocab_id, std::nullopt);
  EXPECT_TRUE(vocab::list_surface_forms_for_vocab(pool(), 99).empty());

  // A deleted split row keeps its form in both lists, with the deleted row's status.
  vocab::update_vocab_status(pool(), lang_, "geht", "de", "en", 3);
  // Deleting the split row is not a restore: the link on the form stays, so the form still counts
  // as split and a new split is refused below.
  vocab::delete_vocab_word(pool(), lang_, "geht", "de", "en");
  auto split = vocab::list_split_surface_forms(pool(), "de", "en");
  ASSERT_EQ(split.size(), 1u);
  EXPECT_EQ(split[0].surface, "geht");
  EXPECT_EQ(split[0].status, 3);
  EXPECT_TRUE(vocab::list_surface_forms_for_vocab(pool(), 1)[3].is_split);
  // The language code is matched as written, so DE finds nothing stored under de.
  EXPECT_TRUE(vocab::list_split_surface_forms(pool(), "DE", "en").empty());
  EXPECT_EQ(split_error("geht"), "surface form is already split");
}

}  // namespace
