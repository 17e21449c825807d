// The text builders of the vocabulary and phrase notes: marking the word, escaping outside
// text, definitions from stored entries, sources, UIDs.

#include <gtest/gtest.h>

#include "anki/export_rows.h"
#include "anki/note_fields.h"
#include "anki_fixtures.h"

namespace anki {
namespace {

using anki_test::ScriptedJapanese;

// A match of a whole run of letters is preferred to an earlier one inside a word: in "Rerun the
// run." the mark skips "Rerun". A match at the start of a word is widened to the word's end, so
// "run" marks all of "Running".
TEST(ContextHtml, MarksTheFirstMatchEscapedInsideAndOut) {
  struct Case {
    const char* name;
    const char* sentence;
    const char* word;
    std::vector<std::string> forms;
    const char* want;
  };
  // In full Unicode lower case each İ grows from two bytes to three, so "ab" sits at byte 14 of
  // the lowered text while the original is only 12 bytes long. Such an offset must not be used to
  // cut the original, and the sentence comes back unmarked.
  const Case cases[] = {
      {"PrefixExtendsOverTheWord", "Running fast.", "run", {}, "<b>Running</b> fast."},
      {"SurfaceFormBeforeSubstring", "She went home.", "go", {"went"}, "She <b>went</b> home."},
      {"WholeRunBeatsSubstring", "Rerun the run.", "run", {}, "Rerun the <b>run</b>."},
      {"EscapedOutsideAndInside", "a<b & c&d", "c&d", {}, "a&lt;b &amp; <b>c&amp;d</b>"},
      {"LowerCasingLengthensText", "İİİİ xab", "ab", {}, "İİİİ xab"},
      {"NotFound", "<i>x</i>", "zebra", {}, "&lt;i&gt;x&lt;/i&gt;"},
      {"EmptyWord", "a < b", "", {}, "a &lt; b"},
  };
  ScriptedJapanese none;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_context_html(none, std::string(c.sentence), c.word, "en", std::nullopt, c.forms), c.want);
  }
  // A missing sentence gives an empty field.
  EXPECT_EQ(build_context_html(none, std::nullopt, "run", "en", std::nullopt, {}), "");
}

TEST(ContextHtml, JapaneseTriesAgainWithoutTheReading) {
  ScriptedJapanese ja;
  // 食べた: "食べ" lemma 食べる reading たべ at bytes 0..6.
  ja.tokens["パンを食べた"] = {{"パン", "パン", "ぱん", "名詞", 0, 6},
                               {"を", "を", "を", "助詞", 6, 9},
                               {"食べ", "食べる", "たべ", "動詞", 9, 15},
                               {"た", "た", "た", "助動詞", 15, 18}};
  // No token has the reading くう, so the first try fails; the second goes by the lemma 食べる alone
  // and finds bytes 9 to 15. Only the token's surface is marked, which leaves た outside.
  EXPECT_EQ(build_context_html(ja, std::string("パンを食べた"), "食べる", "ja", std::string("くう"), {}),
            "パンを<b>食べ</b>た");
  // An analyser that cannot run leaves only the substring fallback, which runs on over the kana.
  NoJapanese missing;
  EXPECT_EQ(build_context_html(missing, std::string("パンを食べた"), "食べ", "ja", std::nullopt, {}),
            "パンを<b>食べた</b>");
}

TEST(DefinitionHtml, EntriesSelectedAndGlossesCleaned) {
  // The senses value is JSON held in a string inside JSON, hence the escaped quotes: it has to be
  // parsed a second time. The last entry names no dictionary and has an empty part of speech.
  const std::string multi = R"([{"dict":"A","pos":"noun","senses":"[{\"glosses\":[\"house\"]}]"},)"
                            R"({"dict":"B","pos":"verb","senses":"[{\"glosses\":[\"to house\"]}]"},)"
                            R"({"pos":"","senses":"[{\"glosses\":[\"home\"]}]"}])";
  struct Case {
    const char* name;
    std::string definition;
    // An empty pair of braces in the cases below means no selection at all, not a selection of
    // zero dictionaries.
    std::optional<std::vector<std::string>> dicts;
    std::optional<std::string> reading;
    std::optional<std::string> pos;
    const char* want;
  };
  // Entries are joined by a line break, senses by a semicolon and the glosses of one sense by a
  // comma. Selecting B still keeps the entry without a dictionary name, and a selection that
  // matches nothing is ignored, so the field does not end up blank. A source gloss is trimmed and
  // stands for the whole entry, hiding the gloss "h" of the next sense. 名詞 has to match "noun" as
  // a whole, since "pronoun" contains it too. Input that is malformed or no array gives an empty
  // string.
  const Case cases[] = {
      {"AllDicts", multi, std::nullopt, {}, {}, "<i>noun</i> - house<br><i>verb</i> - to house<br>home"},
      {"SelectedDictKeepsUnnamed", multi, std::vector<std::string>{"B"}, {}, {}, "<i>verb</i> - to house<br>home"},
      {"SelectionNamingNothingKeepsAll",
       R"([{"dict":"A","senses":"[{\"glosses\":[\"x\"]}]"}])",
       std::vector<std::string>{"Z"},
       {},
       {},
       "x"},
      {"SourceGlossWins",
       R"([{"pos":"noun","senses":"[{\"glosses\":[\"g\"],\"source_gloss\":\" s \"},{\"glosses\":[\"h\"]}]"}])",
       {},
       {},
       {},
       "<i>noun</i> - s"},
      {"SenseKeysAreNoGlosses",
       R"([{"senses":"[{\"glosses\":[\"dog.n.01\",\"canis_familiaris\"]}]"}])",
       {},
       {},
       {},
       ""},
      {"SenseKeysBesideAGloss",
       R"([{"senses":"[{\"glosses\":[\"dog.n.01\",\"canis_familiaris\",\"dog\"]}]"}])",
       {},
       {},
       {},
       "dog"},
      {"TranslationHasNoPrefix",
       R"([{"pos":"Translation","senses":"[{\"glosses\":[\"Haus\"]}]"}])",
       {},
       {},
       {},
       "Haus"},
      {"GlossesEscaped",
       R"([{"pos":"<n>","senses":"[{\"glosses\":[\"a<b\",\"c\"]},{\"glosses\":[\"d\"]}]"}])",
       {},
       {},
       {},
       "<i>&lt;n&gt;</i> - a&lt;b, c; d"},
      {"ReadingPicksEntry",
       R"([{"ipa":"はし","senses":"[{\"glosses\":[\"chopsticks\"]}]"},{"ipa":"はし","pos":"x","senses":"[]"},{"ipa":"きょう","senses":"[{\"glosses\":[\"bridge\"]}]"}])",
       {},
       std::string("きょう"),
       {},
       "bridge"},
      {"NounIsNotPronoun",
       R"([{"pos":"pronoun","senses":"[{\"glosses\":[\"it\"]}]"},{"pos":"noun","senses":"[{\"glosses\":[\"thing\"]}]"}])",
       {},
       {},
       std::string("名詞"),
       "<i>noun</i> - thing"},
      {"Malformed", "[{", {}, {}, {}, ""},
      {"NotAnArray", R"({"a":1})", {}, {}, {}, ""},
      {"Blank", "  ", {}, {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The argument order differs from the order of the case's members: the dictionaries come last
    // here.
    EXPECT_EQ(format_definition_html(c.definition, c.reading, c.pos, c.dicts), c.want);
  }
}

// Dots alone do not make a key: "U.S" and "x.1" remain ordinary text, while "dog.n.01" does not.
// An underscore or a bare number is enough.
TEST(SenseKey, Table) {
  for (const char* yes : {"dog.n.01", "bank_account", "42"}) EXPECT_TRUE(looks_like_sense_key(yes)) << yes;
  for (const char* no : {"to go", "U.S", "x.1", "dog"}) EXPECT_FALSE(looks_like_sense_key(no)) << no;
}

// The limit counts sentences, not sources: the third names no source yet uses up a place, so the
// fourth, in chapter 5, is left out. Stored indexes start at 0 and are shown from 1, so segment 9
// reads "Seg. 10". An empty title becomes "Untitled".
TEST(Sources, FirstThreeSentencesWithTheirPlace) {
  SourceTitleMap titles{{{"book", "b1"}, "Moby <Dick>"}, {{"lesson", "l1"}, ""}};
  std::vector<VocabExportSentence> sentences = {
      {.sentence = "a", .source_kind = "book", .source_id = "b1", .chapter_idx = 0},
      {.sentence = "b", .source_kind = "lesson", .source_id = "l1", .segment_idx = 9},
      {.sentence = "c"},
      {.sentence = "d", .source_kind = "book", .source_id = "b1", .chapter_idx = 4},
  };
  EXPECT_EQ(format_sources(sentences, titles),
            "\U0001F4D6 Moby &lt;Dick&gt; \u00B7 Ch. 1<br>\U0001F3AC Untitled \u00B7 Seg. 10");
  // Only the fourth and fifth name a source: nothing.
  std::vector<VocabExportSentence> late(5);
  late[3] = sentences[0];
  late[4] = sentences[1];
  EXPECT_EQ(format_sources(late, titles), "");
}

// White space is trimmed at the ends and each inner run counts as one space, including the
// ideographic space U+3000. Without this, the same phrase with different spacing would get two
// UIDs.
TEST(PhraseUid, CollapsesWhiteSpaceKeepsCase) {
  EXPECT_EQ(phrase_uid("en", "de", "a  b"), phrase_uid("en", "de", " a b "));
  EXPECT_EQ(phrase_uid("en", "de", "a\u3000b\n"), phrase_uid("en", "de", "a b"));
  EXPECT_NE(phrase_uid("en", "de", "A b"), phrase_uid("en", "de", "a b"));
  EXPECT_EQ(phrase_uid("en", "de", ""), "p:en:de:da39a3ee5e6b4b0d");
}

TEST(PhraseNotes, RepeatsDroppedClipsOnlyWhenUsable) {
  // The second payload differs from the first only in spacing, so it is skipped although its
  // translation is different: the first one wins. The last two keep their notes but lose their
  // clips, one for having no length, the other for a video id of spaces.
  std::vector<PhrasePayload> payloads = {
      {.source_text = " Hello  world ",
       .translation = " Hallo ",
       .video_id = "v1",
       .start_secs = 1.0f,
       .end_secs = 2.5f},
      {.source_text = "Hello world", .translation = "other"},
      {.source_text = "Same time", .video_id = "v1", .start_secs = 12.5f, .end_secs = 12.5f},
      {.source_text = "Blank id", .video_id = "  ", .start_secs = 1.0f, .end_secs = 2.0f},
  };
  auto [notes, skipped] = build_phrase_note(payloads, "en", "de");
  EXPECT_EQ(skipped, 1);
  ASSERT_EQ(notes.size(), 3u);
  // Only the ends are trimmed here; the double space inside stays, unlike in the UID.
  EXPECT_EQ(notes[0].phrase, "Hello  world");
  EXPECT_EQ(notes[0].translation, "Hallo");
  ASSERT_TRUE(notes[0].clip);
  EXPECT_EQ(notes[0].clip->video_id, "v1");
  // A skipped payload leaves no gap, so this is the third payload, "Same time".
  EXPECT_FALSE(notes[1].clip);
  EXPECT_FALSE(notes[2].clip);
}

// Only what would be markup changes: every other UID is stored as earlier exports stored it.
TEST(UidField, EscapesMarkupOnly) {
  struct Case {
    const char* name;
    const char* uid;
    const char* field;
  };
  // Quotes and apostrophes stay as they are, unlike in the phonetic field, where a quote becomes
  // an entity. An ampersand is escaped even where it already begins an entity, so that the text
  // "&lt;" is shown as typed.
  const Case kCases[] = {
      {"Plain", "v:en:de:house", "v:en:de:house"},
      {"Apostrophe", "v:fr:en:aujourd'hui", "v:fr:en:aujourd'hui"},
      {"Quote", "v:en:de:say \"hi\"", "v:en:de:say \"hi\""},
      {"Tag", "v:en:de:<b>", "v:en:de:&lt;b&gt;"},
      {"Ampersand", "v:en:de:at&t", "v:en:de:at&amp;t"},
      {"EntityText", "v:en:de:&lt;", "v:en:de:&amp;lt;"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(uid_field(c.uid), c.field);
  }
}

TEST(VocabNote, OutsideMarkupStaysText) {
  ScriptedJapanese none;
  const std::string attack = "<img src=x onerror=alert(1)>";
  VocabExportRow row{.id = 7, .word = attack, .phonetic = "\"p\""};
  // The word stands in mid-sentence, so it has to be found in the raw text first and escaped
  // afterwards, inside the bold tags.
  row.sentences = {{.sentence = "see " + attack + " here"}};
  auto fields = build_vocab_note(
      none, row, {.uid = vocab_uid("en", "de", row.word), .sentence = row.sentences[0], .source_lang = "en"}, {});
  ASSERT_EQ(fields.size(), 8u);
  EXPECT_EQ(fields[0], "v:en:de:&lt;img src=x onerror=alert(1)&gt;");
  EXPECT_EQ(fields[1], "&lt;img src=x onerror=alert(1)&gt;");
  EXPECT_EQ(fields[2], "see <b>&lt;img src=x onerror=alert(1)&gt;</b> here");
  EXPECT_EQ(fields[4], "&quot;p&quot;");
  EXPECT_EQ(fields[7], "");
}

TEST(VocabNote, PhoneticFieldLeavesTheSlashesToTheCard) {
  // The card template writes "/{{Phonetic}}/": a pronunciation stored with its slashes must not
  // show them twice.
  struct Case {
    std::optional<std::string> stored;
    std::string field;
  };
  // Outer white space goes first, then one pair of slashes. A single "/" is no pair and stays,
  // "//" leaves nothing, and square brackets are kept.
  const Case kCases[] = {
      {"/wˈɔːm/", "wˈɔːm"}, {" /haʊs/ ", "haʊs"}, {"haʊs", "haʊs"},   {"[haʊs]", "[haʊs]"},
      {"/", "/"},           {"//", ""},           {std::nullopt, ""},
  };
  ScriptedJapanese none;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.stored.value_or("(none)"));
    VocabExportRow row{.id = 1, .word = "warm", .phonetic = c.stored};
    auto fields = build_vocab_note(none, row, {.uid = vocab_uid("en", "de", row.word), .source_lang = "en"}, {});
    ASSERT_EQ(fields.size(), 8u);
    EXPECT_EQ(fields[4], c.field);
  }
}

}  // namespace
}  // namespace anki
