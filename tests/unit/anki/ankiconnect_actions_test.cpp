// The actions sent to Anki, against the stand-in's collection: decks, note-type upkeep, the UID
// lookup in batches with its escapes, and the search texts.

#include <gtest/gtest.h>

#include "anki/anki.h"
#include "anki/ankiconnect_client.h"
#include "anki/note_types.h"
#include "standins/fake_ankiconnect/fake_ankiconnect.h"
#include "support/error_text.h"

namespace anki {
namespace {

using std::chrono::milliseconds;
using Fault = test::AnkiFault;
using test::error_of;

TEST(AnkiConnectDeck, CreatesOnlyWhatIsNotThereByteForByte) {
  struct Case {
    const char* name;
    std::string deck;
    std::vector<std::string> actions;
    const char* error;
  };
  // Blank names, the ideographic space included, are refused before any request goes out. Other
  // names are compared exactly as given: "vocab" and " Vocab " do not count as the existing
  // "Vocab", so each is listed for and then created.
  const Case kCases[] = {
      {"Empty", "", {}, "Deck name is empty."},
      {"Spaces", "   ", {}, "Deck name is empty."},
      {"Tab", "\t\n", {}, "Deck name is empty."},
      {"Ideographic", "\u3000", {}, "Deck name is empty."},
      {"Present", "Vocab", {"deckNames"}, "no error"},
      {"OtherCase", "vocab", {"deckNames", "createDeck"}, "no error"},
      {"Surrounded", " Vocab ", {"deckNames", "createDeck"}, "no error"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::FakeAnkiConnect anki;
    AnkiConnectClient client(anki.start(), milliseconds(10'000));
    anki.add_deck("Vocab");
    EXPECT_EQ(error_of([&] { ensure_deck(client, c.deck); }), c.error);
    EXPECT_EQ(anki.actions(), c.actions);
    // Two expected actions mean that a createDeck followed the listing. Its deck parameter must be
    // the untouched name, so " Vocab " keeps its spaces although blank names are recognised.
    if (c.actions.size() == 2) {
      EXPECT_EQ(anki.requests()[1].params["deck"], c.deck);
    }
  }
}

TEST(AnkiConnectDeck, FailedListingCreatesNothing) {
  test::FakeAnkiConnect anki;
  AnkiConnectClient client(anki.start(), milliseconds(10'000));
  anki.fault("deckNames", {Fault::Kind::Status, 502, ""});
  EXPECT_EQ(error_of([&] { ensure_deck(client, "New"); }), "AnkiConnect returned HTTP 502");
  // Without the list of decks nothing tells whether "New" exists, so the call must stop after the
  // one failed request.
  EXPECT_EQ(anki.actions(), std::vector<std::string>{"deckNames"});
}

TEST(AnkiConnectNoteType, CreatesThenKeepsUpToDate) {
  test::FakeAnkiConnect anki;
  AnkiConnectClient client(anki.start(), milliseconds(10'000));
  // With styled set, the CSS goes out in a third request. The createModel parameters hold none, so
  // the CSS found on the model further down can only come from updateModelStyling.
  ensure_note_type(client, AnkiNoteType::VocabContext, /*styled=*/true);
  EXPECT_EQ(anki.actions(), (std::vector<std::string>{"modelNames", "createModel", "updateModelStyling"}));
  auto created = anki.requests()[1].params;
  EXPECT_EQ(created["isCloze"], false);
  ASSERT_EQ(created["cardTemplates"].size(), 1u);
  EXPECT_EQ(created["cardTemplates"][0]["Name"], "Card 1");
  EXPECT_FALSE(created.contains("css"));
  auto model = anki.model("Tavesh Vocab");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->fields, note_type_field_names(AnkiNoteType::VocabContext));
  EXPECT_EQ(model->css, note_type_css(AnkiNoteType::VocabContext));

  // The user removed two fields and added one of their own, and gave the type a second card.
  std::vector<std::string> fields = note_type_field_names(AnkiNoteType::VocabContext);
  std::vector<std::string> cut = fields;
  // The higher position goes first, so that 2 still means the original third field. Erasing 2
  // first would shift the list and make 5 hit the original seventh.
  cut.erase(cut.begin() + 5);
  cut.erase(cut.begin() + 2);
  cut.push_back("Mine");
  model->fields = cut;
  model->templates["Reverse"] = {"r", "r"};
  anki.add_model("Tavesh Vocab", *model);
  // Empties the request log so that the positions below count from the second ensure_note_type
  // call alone.
  anki.clear_requests();
  ensure_note_type(client, AnkiNoteType::VocabContext, /*styled=*/false);
  EXPECT_EQ(anki.actions(), (std::vector<std::string>{"modelNames", "modelFieldNames", "modelFieldAdd", "modelFieldAdd",
                                                      "modelTemplates", "updateModelTemplates"}));
  auto seen = anki.requests();
  // Missing fields are put back in ascending order. Inserting at 2 first restores the places after
  // it, so 5 is right for the second one, and the user's "Mine" ends up last again.
  EXPECT_EQ(seen[2].params["index"], 2);
  EXPECT_EQ(seen[3].params["index"], 5);
  std::vector<std::string> want = fields;
  want.push_back("Mine");
  EXPECT_EQ(anki.model("Tavesh Vocab")->fields, want);
  auto templates = seen[5].params["model"]["templates"];
  EXPECT_EQ(templates.size(), 2u);
  // Every card type of the model gets the current templates, the user's own included: "Reverse"
  // held "r" on both sides and must now equal "Card 1".
  EXPECT_EQ(templates["Reverse"], templates["Card 1"]);
}

TEST(AnkiConnectNoteType, UnreadableCardTypesRewriteCardOne) {
  // An empty map, an add-on error and an HTTP 500 are all treated alike: the failure to read card
  // types is not raised, and the write goes ahead for "Card 1" alone.
  for (const Fault& fault :
       {Fault{Fault::Kind::RawBody, 200, R"({"result":{},"error":null})"},
        Fault{Fault::Kind::RawBody, 200, R"({"result":null,"error":"no"})"}, Fault{Fault::Kind::Status, 500, ""}}) {
    test::FakeAnkiConnect anki;
    AnkiConnectClient client(anki.start(), milliseconds(10'000));
    anki.add_model("M", {{"UID"}, {{"Card 1", {"a", "b"}}}, ""});
    anki.fault("modelTemplates", fault);
    update_model_templates(client, "M", "F", "B");
    auto seen = anki.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].params["model"]["templates"], (AcJson{{"Card 1", {{"Back", "B"}, {"Front", "F"}}}}));
  }
}

std::vector<std::pair<std::string, std::string>> uid_fields(const std::string& uid) {
  return {{"UID", uid}, {"Word", "w"}};
}

TEST(AnkiConnectUids, FindsInBatchesOfFifty) {
  test::FakeAnkiConnect anki;
  AnkiConnectClient client(anki.start(), milliseconds(10'000));
  std::vector<std::string> uids;
  uids.reserve(120);
  // 120 UIDs make batches of 50, 50 and 20. The notes for w3 and w119 fall into the first and the
  // third.
  for (int i = 0; i < 120; ++i) uids.push_back("v:en:de:w" + std::to_string(i));
  // Notes only for words of the first and the last batch.
  int64_t first = anki.add_note("M", "D", uid_fields("v:en:de:w3"));
  int64_t last = anki.add_note("M", "D", uid_fields("v:en:de:w119"));
  UidMap found = find_notes_by_uid(client, uids);
  EXPECT_EQ(found, (UidMap{{"v:en:de:w3", first}, {"v:en:de:w119", last}}));
  // The middle batch finds nothing and so sends no notesInfo. That puts the three findNotes
  // requests at positions 0, 2 and 3.
  EXPECT_EQ(anki.actions(),
            (std::vector<std::string>{"findNotes", "notesInfo", "findNotes", "findNotes", "notesInfo"}));
  auto seen = anki.requests();
  // Counts the search terms as separators plus one: 49 times " OR " means 50 terms. A query
  // without a separator counts as 1.
  auto terms = [](const std::string& q) {
    size_t n = 1;
    for (size_t at = q.find(" OR "); at != std::string::npos; at = q.find(" OR ", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(terms(seen[0].params["query"]), 50u);
  EXPECT_EQ(terms(seen[2].params["query"]), 50u);
  EXPECT_EQ(terms(seen[3].params["query"]), 20u);

  EXPECT_TRUE(find_notes_by_uid(client, {}).empty());
}

TEST(AnkiConnectUids, EscapedUidsFindExactlyTheirNote) {
  test::FakeAnkiConnect anki;
  AnkiConnectClient client(anki.start(), milliseconds(10'000));
  // A quote, a trailing backslash and the two wildcards. Unescaped, x* would also reach xyz and
  // a_b would reach acb, while the quote or the backslash would upset the closing quote of the
  // search term.
  const std::vector<std::string> uids = {"v:en:de:say \"hi\"", "v:en:de:a\\", "v:en:de:x*", "v:en:de:a_b"};
  std::map<std::string, int64_t> ids;
  for (const std::string& uid : uids) ids[uid] = anki.add_note("M", "D", uid_fields(uid));
  // Notes a wildcard or a broken quote would also reach.
  anki.add_note("M", "D", uid_fields("v:en:de:xyz"));
  anki.add_note("M", "D", uid_fields("v:en:de:acb"));
  for (const std::string& uid : uids) {
    SCOPED_TRACE(uid);
    EXPECT_EQ(find_notes_by_uid(client, {uid}), (UidMap{{uid, ids[uid]}}));
  }
}

// Notes of earlier exports hold the raw UID, later ones the escaped field: both are found under
// the UID asked for, and a UID whose raw text is another's escaped field keeps to its own note.
TEST(AnkiConnectUids, RawAndEscapedFieldsLeadBackToTheUid) {
  test::FakeAnkiConnect anki;
  AnkiConnectClient client(anki.start(), milliseconds(10'000));
  int64_t raw = anki.add_note("M", "D", uid_fields("v:en:de:<b>"));
  int64_t escaped = anki.add_note("M", "D", uid_fields("v:en:de:&lt;i&gt;"));
  int64_t literal = anki.add_note("M", "D", uid_fields("v:en:de:&amp;lt;i&amp;gt;"));
  // The field &lt;i&gt; can be read as the escaped form of <i> or as the raw text of the third
  // UID. It must go to <i>, because the third UID has its own note under the doubly escaped field.
  // "house" has no note and is simply absent from the map.
  EXPECT_EQ(find_notes_by_uid(client, {"v:en:de:<b>", "v:en:de:<i>", "v:en:de:&lt;i&gt;", "v:en:de:house"}),
            (UidMap{{"v:en:de:<b>", raw}, {"v:en:de:<i>", escaped}, {"v:en:de:&lt;i&gt;", literal}}));
}

TEST(AnkiConnectUids, LaterNoteWinsAndOddElementsAreSkipped) {
  test::FakeAnkiConnect anki;
  AnkiConnectClient client(anki.start(), milliseconds(10'000));
  // The UID "v" comes only with the ids 2.5 and "3", which are not integers, so it gets no entry.
  // "u" is seen with 1 and then with -4, and the later one stays: negative ids and extra keys are
  // accepted.
  anki.fault("findNotes", {Fault::Kind::RawBody, 200, R"({"result":[1,2,3,4],"error":null})"});
  anki.fault("notesInfo", {Fault::Kind::RawBody, 200, R"({"result":[
      {"noteId":1,"fields":{"UID":{"value":"u"}}},
      {"noteId":2.5,"fields":{"UID":{"value":"v"}}},
      {"noteId":"3","fields":{"UID":{"value":"v"}}},
      {"noteId":-4,"fields":{"UID":{"value":"u"}},"extra":true},
      {"noteId":5,"fields":{"UID":{"value":7}}},
      {}],"error":null})"});
  EXPECT_EQ(find_notes_by_uid(client, {"u", "v"}), (UidMap{{"u", -4}}));
}

TEST(AnkiConnectUids, AFailedLaterBatchFailsEverything) {
  test::FakeAnkiConnect anki;
  AnkiConnectClient client(anki.start(), milliseconds(10'000));
  std::vector<std::string> uids;
  uids.reserve(60);
  // 60 UIDs make batches of 50 and 10. u1 and u55 give each batch a note, so both get as far as
  // notesInfo.
  for (int i = 0; i < 60; ++i) uids.push_back("u" + std::to_string(i));
  anki.add_note("M", "D", uid_fields("u1"));
  anki.add_note("M", "D", uid_fields("u55"));
  anki.fault("notesInfo", {Fault::Kind::RawBody, 200, R"({"result":[],"error":null})"});
  // Faults for one action are used up in the order given: the first batch gets the empty list, the
  // second the HTTP 500. The error must come out instead of a map built from the first batch.
  anki.fault("notesInfo", {Fault::Kind::Status, 500, ""});
  EXPECT_EQ(error_of([&] { find_notes_by_uid(client, uids); }), "AnkiConnect returned HTTP 500");
}

TEST(AnkiConnectNotes, AddReportsRefusedNotesAndMediaGoesAsBase64) {
  test::FakeAnkiConnect anki;
  AnkiConnectClient client(anki.start(), milliseconds(10'000));
  anki.fault("addNotes", {Fault::Kind::RawBody, 200, R"({"result":[7,null,9],"error":null})"});
  // A refused note keeps its place as an empty optional, so results still line up with the notes
  // sent.
  EXPECT_EQ(add_notes(client, AcJson::array({1, 2, 3})), (std::vector<std::optional<int64_t>>{7, std::nullopt, 9}));
  anki.fault("addNotes", {Fault::Kind::RawBody, 200, R"({"result":[7,"8"],"error":null})"});
  // One id of the wrong type fails the whole reply. rfind with position 0 tests for a prefix, as
  // the rest of the text is detail not fixed here.
  EXPECT_EQ(error_of([&] { add_notes(client, AcJson::array()); }).rfind("AnkiConnect result shape: ", 0), 0u);

  std::string bytes;
  // Steps of 7 cut to one byte give a zero byte at the start and values above 127 from i = 19 on
  // (133), so the content is neither a C string nor valid UTF-8 and shows up any loss on the way.
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>(i * 7);
  EXPECT_EQ(store_media_file(client, "a.mp3", bytes), "a.mp3");
  EXPECT_EQ(store_media_file(client, "empty.mp3", ""), "empty.mp3");
  EXPECT_EQ(anki.media(), (std::map<std::string, std::string>{{"a.mp3", bytes}, {"empty.mp3", ""}}));
  EXPECT_EQ(anki.requests().back().params["data"], "");
}

TEST(AnkiSearch, QueriesEscapeEverythingSpecial) {
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  };
  // In BackslashQuote the deck is the four characters a, backslash, quote, b. Both special ones
  // get a backslash of their own, which makes three backslashes before the quote.
  const Case kCases[] = {
      {"Default", deck_search_query("Default"), R"("deck:Default")"},
      {"Empty", deck_search_query(""), R"("deck:")"},
      {"Quotes", deck_search_query("My \"Best\" Words"), R"("deck:My \"Best\" Words")"},
      {"Wildcards", deck_search_query("Vocab*_"), R"("deck:Vocab\*\_")"},
      {"BackslashQuote", cards_outside_deck_query({11, 12}, "a\\\"b"), R"((nid:11 OR nid:12) -deck:"a\\\"b")"},
      {"NoIds", cards_outside_deck_query({}, "Vocab"), R"(() -deck:"Vocab")"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
}  // namespace anki
