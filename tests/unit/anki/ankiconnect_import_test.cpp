// The deck preview and the vocabulary import from an Anki deck, against the stand-in's
// collection and a real application database.

#include <gtest/gtest.h>

#include "anki/ankiconnect_client.h"
#include "anki_fixtures.h"
#include "shell/unicode.h"
#include "standins/fake_ankiconnect/fake_ankiconnect.h"
#include "support/error_text.h"
#include "vocab/vocab.h"

namespace anki {
namespace {

using namespace anki_test;
using std::chrono::milliseconds;
using Fault = test::AnkiFault;
using test::error_of;
using Actions = std::vector<std::string>;

// Lemmas from a fixed map (else the lower-cased word), counting the references held.
class CountingLemmas final : public Lemmas {
 public:
  // Keys must be lower case, because lemmatize() lowers the word before it looks here.
  std::map<std::string, std::string> table;
  // Mutable because the interface declares acquire() and release() const. Zero after an import
  // means that each reference taken was given back, and a negative value would mean one release
  // too many.
  mutable int held = 0;
  // When set, acquire() throws this text before it counts, so a failed acquire leaves nothing to
  // release.
  std::optional<std::string> acquire_error;
  void acquire(std::string_view) const override {
    if (acquire_error) throw shell::Error(*acquire_error);
    ++held;
  }
  // With "chevaux" mapped to "cheval", "Chevaux" also gives "cheval", while "Maison" is not in the
  // table and simply becomes "maison".
  std::string lemmatize(std::string_view word, std::string_view) const override {
    std::string lower = shell::lower_case(word);
    auto it = table.find(lower);
    return it == table.end() ? lower : it->second;
  }
  void release(std::string_view) const override { --held; }
};

// One vocabulary row as the tests compare it. The defaulted equality covers all four fields, so
// comparing two vectors of rows checks status, deletion and definition at once.
struct Row {
  std::string word;
  int64_t status;
  bool deleted;
  std::optional<std::string> definition;
  bool operator==(const Row&) const = default;
};

// Tests keep lemmas_ under its concrete type to reach the table and the counter, while hooks_
// shares the same object with the import through the interface.
class AnkiConnectImport : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = open_db(dir_ / "data");
    base_ = anki_.start();
    // The import reads notes by field name, so this note type needs fields but no templates or
    // styling.
    anki_.add_model("Basic", {{"UID", "Word", "Definition"}, {}, ""});
    hooks_.lemmas = lemmas_;
  }
  void add_notes(const std::string& deck, const std::vector<std::string>& words) {
    for (const std::string& w : words)
      anki_.add_note("Basic", deck, {{"UID", "u:" + w}, {"Word", w}, {"Definition", "def of " + w}});
  }
  // Without a status the choice is left to the import, which then uses 2, as
  // FieldTextsBecomeOneLemmaEach checks.
  AnkiImportSummary import(const std::string& deck, std::optional<int32_t> status = std::nullopt,
                           const std::string& field = "Word") {
    return import_vocab_from_ankiconnect(*pool_, hooks_,
                                         {.host = base_,
                                          .deck_name = deck,
                                          .source_lang = "fr",
                                          .target_lang = "en",
                                          .field_name = field,
                                          .target_status = status},
                                         deadline_);
  }
  // Reads the French rows, deleted ones included, so that a revived word can be told from one that
  // is still deleted. Sorting by word makes the result independent of the order of insertion.
  std::vector<Row> rows() {
    std::vector<Row> out;
    auto conn = pool_->get();
    auto cursor = conn->cached(
                          "SELECT word, status, deleted_at IS NOT NULL, definition FROM vocabulary "
                          "WHERE source_lang = 'fr' ORDER BY word")
                      .query();
    while (const db::Row* r = cursor.next())
      out.push_back({r->at<std::string>(0), r->at<int64_t>(1), r->at<bool>(2), r->at<std::optional<std::string>>(3)});
    return out;
  }

  test::TempDir dir_;
  std::shared_ptr<db::Pool> pool_;
  test::FakeAnkiConnect anki_;
  std::string base_;
  std::shared_ptr<CountingLemmas> lemmas_ = std::make_shared<CountingLemmas>();
  Neighbours hooks_;
  // A member rather than a constant, so that the stall test can shorten it for a single import.
  milliseconds deadline_{10'000};
};

TEST_F(AnkiConnectImport, ChecksComeFirstInTheirOrder) {
  struct Case {
    const char* name;
    std::string source, target, field, deck;
    std::optional<int32_t> status;
    const char* error;
  };
  // Several cases break two rules at once to pin the order of the checks: a blank source with a
  // blank field reports the languages, UID with an empty deck reports the UID, and a blank deck
  // with status 7 reports the deck. The ideographic space U+3000 counts as blank too.
  const Case kCases[] = {
      {"BlankSourceBeforeField", " ", "en", "", "D", 2, "Source and target languages are required."},
      {"BlankTarget", "fr", "\u3000", "Word", "D", 2, "Source and target languages are required."},
      {"BlankField", "fr", "en", " ", "D", 2, "Field name is required."},
      {"Uid", "fr", "en", "UID", "", 2, "UID is the export sentinel, not a word field."},
      {"BlankDeck", "fr", "en", "Word", "\t", 7, "Deck name is required."},
      {"Zero", "fr", "en", "Word", "D", 0, "Import target_status must be 1 (Learning) or 2 (Known), got 0"},
      {"Three", "fr", "en", "Word", "D", 3, "Import target_status must be 1 (Learning) or 2 (Known), got 3"},
      {"Negative", "fr", "en", "Word", "D", -1, "Import target_status must be 1 (Learning) or 2 (Known), got -1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] {
                import_vocab_from_ankiconnect(*pool_, hooks_,
                                              {.host = base_,
                                               .deck_name = c.deck,
                                               .source_lang = c.source,
                                               .target_lang = c.target,
                                               .field_name = c.field,
                                               .target_status = c.status},
                                              milliseconds(10'000));
              }),
              c.error);
  }
  // Bad arguments are turned down before Anki is contacted, and no lemma table stays held.
  EXPECT_TRUE(anki_.requests().empty());
  EXPECT_EQ(lemmas_->held, 0);
}

TEST_F(AnkiConnectImport, NeverLowersNeverTouchesIgnoredAndRevivesDeleted) {
  struct Case {
    const char* name;
    int32_t status;
    // Each of the five lemmas falls into exactly one of these counts, so they add up to five in
    // both cases: 2 + 1 + 1 + 0 + 1 for Known and 2 + 0 + 1 + 1 + 1 for Learning.
    uint64_t inserted, upgraded, at_target, kept_higher, ignored;
    std::vector<Row> rows;
  };
  // Both cases start from un at 1, deux at 2, trois at 3 (ignored), quatre deleted at 1, and no
  // zéro. Target 2 raises un and finds deux in place. Target 1 finds un in place and keeps deux at
  // 2. In both, trois stays as it was, and the revived quatre counts as inserted together with
  // zéro.
  const Case kCases[] = {
      {"Known",
       2,
       2,
       1,
       1,
       0,
       1,
       {{"deux", 2, false, std::nullopt},
        {"quatre", 2, false, "four"},
        {"trois", 3, false, std::nullopt},
        {"un", 2, false, std::nullopt},
        {"zéro", 2, false, std::nullopt}}},
      {"Learning",
       1,
       2,
       0,
       1,
       1,
       1,
       {{"deux", 2, false, std::nullopt},
        {"quatre", 1, false, "four"},
        {"trois", 3, false, std::nullopt},
        {"un", 1, false, std::nullopt},
        {"zéro", 1, false, std::nullopt}}},
  };
  add_notes("Deck", {"un", "deux", "trois", "quatre", "Zéro"});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Empties the table so that the second case does not start from the rows that the first one
    // left.
    pool_->get()->cached("DELETE FROM vocabulary").run();
    add_word(*pool_, {.word = "un", .source = "fr", .target = "en", .status = 1});
    add_word(*pool_, {.word = "deux", .source = "fr", .target = "en", .status = 2});
    add_word(*pool_, {.word = "trois", .source = "fr", .target = "en", .status = 3});
    // The definition shows that reviving reuses the old row: "four" must survive, while the
    // deletion mark goes and the status becomes the target.
    add_word(*pool_,
             {.word = "quatre", .source = "fr", .target = "en", .status = 1, .definition = "four", .deleted = true});
    AnkiImportSummary s = import("Deck", c.status);
    EXPECT_EQ(s.cards_read, 5u);
    EXPECT_EQ(s.unique_lemmas, 5u);
    EXPECT_EQ(s.target_status, c.status);
    EXPECT_EQ(s.inserted, c.inserted);
    EXPECT_EQ(s.upgraded, c.upgraded);
    EXPECT_EQ(s.already_at_target, c.at_target);
    EXPECT_EQ(s.kept_higher, c.kept_higher);
    EXPECT_EQ(s.ignored_preserved, c.ignored);
    EXPECT_EQ(rows(), c.rows);
  }
  EXPECT_EQ(lemmas_->held, 0);
}

TEST_F(AnkiConnectImport, FieldTextsBecomeOneLemmaEach) {
  // Three of the eight texts, the sound tag, the line break and the blanks, come out empty and are
  // not counted as read. The other five give three lemmas, since the three spellings of maison
  // fall together and "la maison" stays whole as an entry of its own.
  add_notes("Deck", {"Maison", "maison", "<b>maison</b>", "[sound:x.mp3]", "<br>", "  ", "la maison", "chevaux"});
  // This note has no field called Word, so it adds nothing to the counts and causes no error.
  anki_.add_note("Other", "Deck", {{"Front", "nope"}});
  lemmas_->table["chevaux"] = "cheval";
  AnkiImportSummary s = import("Deck");
  EXPECT_EQ(s.cards_read, 5u);
  EXPECT_EQ(s.unique_lemmas, 3u);
  EXPECT_EQ(s.target_status, 2);
  EXPECT_EQ(s.inserted, 3u);
  EXPECT_EQ(rows(), (std::vector<Row>{{"cheval", 2, false, std::nullopt},
                                      {"la maison", 2, false, std::nullopt},
                                      {"maison", 2, false, std::nullopt}}));
  // The same import again changes nothing.
  s = import("Deck");
  // All three lemmas now sit at the target status, so they are counted as such and neither
  // inserted nor raised.
  EXPECT_EQ(s.inserted + s.upgraded, 0u);
  EXPECT_EQ(s.already_at_target, 3u);
}

TEST_F(AnkiConnectImport, ReadsFiveHundredNotesARequest) {
  struct Case {
    size_t notes;
    std::vector<size_t> batches;
  };
  // The sizes sit on the edge of a batch: 500 notes must not trigger a second, empty request, 501
  // need one more request for a single note, and an empty deck needs no notesInfo at all.
  for (const Case& c : {Case{500, {500}}, Case{501, {500, 1}}, Case{0, {}}}) {
    SCOPED_TRACE(c.notes);
    // Each case gets a deck of its own, because the notes of the earlier ones stay in the
    // collection. The words overlap between decks, which does not matter here: cards_read counts
    // notes, not new lemmas.
    std::string deck = "D" + std::to_string(c.notes);
    std::vector<std::string> words;
    for (size_t i = 0; i < c.notes; ++i) words.push_back("w" + std::to_string(i));
    add_notes(deck, words);
    anki_.clear_requests();
    AnkiImportSummary s = import(deck);
    EXPECT_EQ(s.cards_read, c.notes);
    std::vector<size_t> batches;
    for (const auto& r : anki_.requests())
      if (r.action == "notesInfo") batches.push_back(r.params["notes"].size());
    EXPECT_EQ(batches, c.batches);
  }
}

TEST_F(AnkiConnectImport, WildcardDeckNamesReadOnlyTheirDeck) {
  // An asterisk is a wildcard in Anki's search. Passed on as it is, "Vocab*" would also match
  // "VocabX" and bring in its two notes.
  add_notes("Vocab*", {"un"});
  add_notes("VocabX", {"deux", "trois"});
  add_notes("Vocab*::Sub", {"quatre"});
  AnkiDeckPreview preview = ankiconnect_preview_deck(base_, "Vocab*", milliseconds(10'000));
  // One note from the deck and one from its subdeck: a search by deck name takes in the decks
  // below it, and the preview and the import agree on that.
  EXPECT_EQ(preview.total_notes, 2u);
  EXPECT_EQ(import("Vocab*").cards_read, 2u);
  EXPECT_EQ(rows(), (std::vector<Row>{{"quatre", 2, false, std::nullopt}, {"un", 2, false, std::nullopt}}));
}

TEST_F(AnkiConnectImport, FailuresWriteNothingAndGiveTheLemmaTableBack) {
  add_word(*pool_, {.word = "un", .source = "fr", .target = "en", .status = 1});
  add_notes("Deck", {"un", "deux", "trois"});
  // The state that the failed imports must leave behind: un still at 1, with no deux and no trois.
  const std::vector<Row> before = rows();

  // The calls before notesInfo answer at once, but a loaded machine may take a good part of a
  // second over them: the deadline must only ever end the stalled one.
  deadline_ = milliseconds(3'000);
  // The headers arrive but the body never does, so the deadline shows up as a reply that cannot be
  // parsed rather than as an Anki that cannot be reached.
  anki_.fault("notesInfo", {Fault::Kind::StallAfterHeaders});
  // A result of 0 from rfind with start position 0 means that the text begins with this prefix.
  // What follows the prefix is left open.
  EXPECT_EQ(error_of([&] { import("Deck"); }).rfind("AnkiConnect response parse error: ", 0), 0u);
  deadline_ = milliseconds(10'000);
  anki_.fault("notesInfo", {Fault::Kind::Status, 500, ""});
  EXPECT_EQ(error_of([&] { import("Deck"); }), "AnkiConnect returned HTTP 500");
  // Valid JSON whose note object lacks its members, which is reported as a wrong shape and not as
  // a parse error.
  anki_.fault("notesInfo", {Fault::Kind::RawBody, 200, R"({"result":[{}],"error":null})"});
  EXPECT_EQ(error_of([&] { import("Deck"); }).rfind("AnkiConnect result shape: ", 0), 0u);
  EXPECT_EQ(lemmas_->held, 0);

  // The database refuses the last lemma: the whole import rolls back.
  pool_->get()
      ->cached(
          "CREATE TRIGGER boom BEFORE INSERT ON vocabulary WHEN NEW.word = 'trois' "
          "BEGIN SELECT RAISE(ABORT, 'boom'); END")
      .run();
  // The trigger's own message must reach the caller. The rows are then compared with the earlier
  // state, because an import that kept its work up to the failure would leave un raised.
  EXPECT_NE(error_of([&] { import("Deck"); }).find("boom"), std::string::npos);
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(lemmas_->held, 0);

  lemmas_->acquire_error = "open fr.fst: No such file or directory (os error 2)";
  EXPECT_EQ(error_of([&] { import("Deck"); }), "open fr.fst: No such file or directory (os error 2)");
  // Still 0 and not -1: an acquire that threw must not be matched by a release.
  EXPECT_EQ(lemmas_->held, 0);
  EXPECT_EQ(rows(), before);
}

TEST_F(AnkiConnectImport, PreviewShowsTheFirstNoteTypesFieldsAndFiveRows) {
  std::vector<std::string> twelve;
  twelve.reserve(12);
  // The tags are there to show that samples hold plain text: "<i>w0</i>" must come out as "w0",
  // and the definition built from it as "def of w0".
  for (int i = 0; i < 12; ++i) twelve.push_back("<i>w" + std::to_string(i) + "</i>");
  add_notes("Twelve", twelve);
  add_notes("Three", {"a", "b", "c"});
  anki_.add_note("Basic", "Three", {{"UID", "u"}, {"Word", "d"}});  // no Definition

  AnkiDeckPreview p = ankiconnect_preview_deck(base_, "Twelve", milliseconds(10'000));
  EXPECT_EQ(p.total_notes, 12u);
  // UID is the first field of the note type but is left out here, in line with the import, which
  // refuses it as a word field.
  EXPECT_EQ(p.field_names, (std::vector<std::string>{"Word", "Definition"}));
  // Twelve notes are counted, but only five are shown.
  ASSERT_EQ(p.samples.size(), 5u);
  EXPECT_EQ(p.samples[0], (std::vector<std::string>{"w0", "def of w0"}));

  p = ankiconnect_preview_deck(base_, "Three", milliseconds(10'000));
  EXPECT_EQ(p.total_notes, 4u);
  ASSERT_EQ(p.samples.size(), 4u);
  // The missing field becomes an empty string, which keeps the row as long as the list of field
  // names.
  EXPECT_EQ(p.samples[3], (std::vector<std::string>{"d", ""}));

  anki_.clear_requests();
  p = ankiconnect_preview_deck(base_, "Empty", milliseconds(10'000));
  EXPECT_EQ(p.total_notes, 0u);
  EXPECT_TRUE(p.field_names.empty());
  EXPECT_TRUE(p.samples.empty());
  // With no notes found there is nothing to read, so no notesInfo request follows the search.
  EXPECT_EQ(anki_.actions(), (Actions{"version", "findNotes"}));
}

TEST(AnkiFieldText, MarkupBracketsAndEntities) {
  struct Case {
    const char* html;
    const char* text;
  };
  // Tags vanish without leaving a space, and brackets are matched by depth, so "a [b [c] d] e"
  // keeps both outer spaces. An opening "<" or "[" that never closes swallows the rest, while a
  // lone ">" stays. A ">" inside an attribute ends the tag. "&amp;lt;" ends as "<" but
  // "&amp;nbsp;" stops at "&nbsp;", so the order in which entities are replaced matters. "&#39;"
  // is decoded, "&apos;" and "&#x27;" are not.
  const Case kCases[] = {
      {"<div>Hund</div>", "Hund"},
      {"Hund<br>Katze", "HundKatze"},
      {"der Hund [sound:hund.mp3]", "der Hund"},
      {"a [b [c] d] e", "a  e"},
      {"x > y", "x > y"},
      {"a < b", "a"},
      {"[unclosed", ""},
      {"&nbsp;Hund&nbsp;", "Hund"},
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"&amp;lt;", "<"},
      {"&amp;nbsp;", "&nbsp;"},
      {"&apos;&#x27;&quot;&#39;", "&apos;&#x27;\"'"},
      {"<a title=\"x>y\">z</a>", "y\">z"},
      {"\u3000犬\n", "犬"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(html_to_text(c.html), c.text);
  }
}

}  // namespace
}  // namespace anki
