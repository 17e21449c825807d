// Word lookup over real dictionary files and a real application database: which files are asked,
// under which term, in which order; the online fallback's conditions; Japanese reading and word
// class order and pitch; frequency ranks; and the failures that end a lookup.

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dictionary/dictionary.h"
#include "dictionary_fixtures.h"
#include "japanese/fst_writer.h"
#include "shell/settings.h"
#include "support/error_text.h"
#include "support/temp_dir.h"
#include "unit/japanese/japanese_fixtures.h"

namespace dictionary {
namespace {

namespace fs = std::filesystem;
using testing::EntryRow;

// The translator stand-in at the seam: records what it was asked, answers one entry or fails.
class RecordingOnline final : public OnlineLookup {
 public:
  db::LookupResult lookup(const std::string& word, const std::string& source,
                          const std::string& target) const override {
    calls.push_back(fmt::format("{} {} {}", word, source, target));
    if (down) throw shell::Error("Google Translate network error: Connection refused");
    db::DictEntry entry;
    entry.id = 1;
    entry.lemma = word;
    entry.pos = "translation";
    entry.senses = R"([{"glosses":["online"]}])";
    return {word, std::nullopt, {entry}, "online"};
  }
  mutable std::vector<std::string> calls;
  bool down = false;
};

// The folder of the test UniDic dictionary the process's analyser reads. The analyser takes one
// folder for good, so the copy lasts as long as the process.
const fs::path& mini_unidic() {
  static const test::TempDir dir;
  static const fs::path folder = [] {
    ja_test::install_mini_dictionary(dir / "unidic", /*ready=*/true);
    return dir / "unidic";
  }();
  return folder;
}

class WordLookup : public ::testing::Test {
 protected:
  WordLookup() {
    japanese::set_dict_path(mini_unidic());
    paths_.data_dir = tmp_ / "data";
    pool_ = db::init_database(paths_.data_dir);
    // Registered in this id order: the order the lookup must keep.
    add("de-en_one.sqlite", "de", "en",
        {{1, "Haus", "noun", "/haʊs/"},
         {2, "äpfel", "noun", std::nullopt},
         {3, "Baum", "noun", std::nullopt},
         {4, "Apfel", "noun", std::nullopt}});
    add("de-en_two.sqlite", "de", "en", {{1, "häuser", "plural", std::nullopt}, {2, "Haus", "other", std::nullopt}});
    add("pt-en.sqlite", "pt", "en", {{1, "casa", "noun", std::nullopt}});
    add("ja-en.sqlite", "ja", "en",
        {{1, "書く", "v-a", "しょく"},
         {2, "書く", "v-b", std::nullopt},
         {3, "書く", "v-c", "カク"},
         {4, "書く", "v-d", "かく"},
         {5, "かき", "n", "かき"},
         {6, "かく", "v", "かく"},
         {7, "この", "numeric", "この"},
         {8, "この", "pre-noun adjectival (rentaishi)", "この"},
         {9, "いる", "Godan verb with `ru' ending; intransitive verb", "いる",
          R"([{"glosses":["to need"],"tags":["word usually written using kana alone"]}])"},
         {10, "いる", "Ichidan verb; transitive verb", "いる", R"([{"glosses":["to shoot"]}])"},
         {11, "いる", "Ichidan verb; intransitive verb", "いる",
          R"([{"glosses":["to be"],"tags":["word usually written using kana alone"]}])"},
         {12, "もつ", "Godan verb with `tsu' ending; transitive verb", "もつ"},
         {13, "もつ", "noun (common) (futsuumeishi)", "もつ"},
         // The file lists a word under each of its spellings with the same meanings: "time" under
         // とき and under 時; 時 read じ is another word.
         {14, "とき", "noun (common) (futsuumeishi)", "とき",
          R"([{"glosses":["crested ibis"],"tags":["word usually written using kana alone"]}])"},
         {15, "とき", "noun (common) (futsuumeishi); adverbial noun", "とき", R"([{"glosses":["time"]}])"},
         {16, "とき", "noun (common) (futsuumeishi); suffix", "とき", R"([{"glosses":["hour"]}])"},
         {17, "時", "noun (common) (futsuumeishi); adverbial noun", "とき", R"([{"glosses":["time"]}])"},
         {18, "時", "suffix", "じ", R"([{"glosses":["hour"]}])"},
         {19, "くださる", "Godan verb with `ru' ending (irregular verb)", "くださる"},
         {20, "ください", "expressions (phrases, clauses, etc.)", "ください",
          R"([{"glosses":["please do"],"tags":["word usually written using kana alone"]}])"},
         {21, "なる", "Godan verb with `ru' ending", "なる"},
         {22, "ならない", "expressions (phrases, clauses, etc.)", "ならない", R"([{"glosses":["cannot help"]}])"},
         {23, "長", "noun (common) (futsuumeishi)", "たけ", R"([{"glosses":["height"]}])"},
         {24, "長", "prefix; suffix", "なが", R"([{"glosses":["long"]}])"},
         {25, "長い", "adjective (keiyoushi)", "ながい", R"([{"glosses":["long"]}])"}});
    use_lemma_pack("lemmas", "de", {{"bäume", "baum"}, {"häuser", "haus"}, {"mäuse", "maus"}, {"äpfel", "apfel"}});
  }

  // Loads the lemma pack of `lang` written into its own folder, in place of any loaded before;
  // `case_pairs` lists the words the language's word list also spells with capitals.
  void use_lemma_pack(const std::string& folder, const std::string& lang,
                      const std::map<std::string, std::string>& lemma_of_form, const std::string& case_pairs = "") {
    japanese::unref_lemma_table(lemmas_, lang);
    const fs::path packs = tmp_ / folder;
    fs::create_directories(packs);
    japanese::write_lemma_pack(packs, lang, lemma_of_form);
    if (!case_pairs.empty()) std::ofstream(packs / (lang + ".case-pairs")) << case_pairs;
    japanese::acquire_lemma_table(lemmas_, packs, lang);
  }

  void add(const std::string& file, const std::string& source, const std::string& target,
           const std::vector<EntryRow>& rows) {
    testing::write_dictionary(dictionaries() / file, rows);
    testing::register_dictionary(*pool_, file, source, target);
  }
  fs::path dictionaries() const { return paths_.data_dir / "dictionaries"; }
  // Key rows of a file's headwords, with the partial index that marks a file as keyed.
  void add_keys(const std::string& file, const std::vector<std::pair<std::string, int64_t>>& keys) {
    auto conn = db::Connection::open_standalone(dictionaries() / file);
    conn->execute("CREATE INDEX idx_forms_headword ON forms(form) WHERE tags = 'headword'");
    for (const auto& [form, id] : keys)
      conn->cached("INSERT INTO forms (form, entry_id, tags) VALUES (?, ?, 'headword')").run(form, id);
  }
  // The short forms with capitals entries are filed under, as their articles write them, with
  // the partial index that marks a file as keeping them.
  void add_short_forms(const std::string& file, const std::vector<std::pair<std::string, int64_t>>& forms) {
    auto conn = db::Connection::open_standalone(dictionaries() / file);
    conn->execute("CREATE INDEX idx_forms_short_form ON forms(entry_id) WHERE tags = 'short form'");
    for (const auto& [form, id] : forms)
      conn->cached("INSERT INTO forms (form, entry_id, tags) VALUES (?, ?, 'short form')").run(form, id);
  }

  db::LookupResult look(const LookupRequest& request) {
    return lookup({paths_, *pool_, conns_, lemmas_, online_}, request);
  }
  // "lemma/pos" of each entry, in order.
  static std::string summary(const db::LookupResult& r) {
    std::string out;
    for (const db::DictEntry& e : r.entries) out += (out.empty() ? "" : " ") + e.lemma + "/" + e.pos;
    return out;
  }

  test::TempDir tmp_;
  shell::Paths paths_;
  std::shared_ptr<db::Pool> pool_;
  DictConnections conns_;
  japanese::LemmaState lemmas_;
  RecordingOnline online_;
};

TEST_F(WordLookup, FilesTermsAndOrder) {
  struct Case {
    const char* name;
    LookupRequest request;
    std::string entries;
    std::optional<std::string> resolved;
  };
  const Case cases[] = {
      // The first file has only the lemma, the second the form itself: both answer, the lemma
      // is reported, and the second file's own "Haus" is not added.
      {"LemmaInFirstWordInSecond", {"Häuser", "de", "en", true}, "Haus/noun häuser/plural", "haus"},
      {"AsciiCaseFolds", {"HAUS", "de", "en", true}, "Haus/noun Haus/other", std::nullopt},
      // A capital that NOCASE does not fold is found through the lower-cased word, before the
      // lemma ("apfel" is listed too, and would win if asked first).
      {"NonAsciiCapitalLowerCased", {"ÄPFEL", "de", "en", true}, "äpfel/noun", std::nullopt},
      {"LowerCaseBeforeLemma", {"Äpfel", "de", "en", true}, "äpfel/noun", std::nullopt},
      {"LemmaWhenLowerCaseMisses", {"BÄUME", "de", "en", true}, "Baum/noun", "baum"},
      {"WordFoundLemmaNotAsked", {"äpfel", "de", "en", true}, "äpfel/noun", std::nullopt},
      {"TargetPlaysNoPart", {"Baum", "de", "xx", true}, "Baum/noun", std::nullopt},
      {"DictIdKeepsOneFile", {"Haus", "de", "en", true, "de-en_two.sqlite"}, "Haus/other", std::nullopt},
      {"EmptyDictIdKeepsNone", {"Haus", "de", "en", true, ""}, "", std::nullopt},
      {"DictIdOfOtherLanguage", {"casa", "de", "en", true, "pt-en.sqlite"}, "", std::nullopt},
      {"JmdictIdWithoutJmdict", {"書く", "ja", "en", true, std::string(kJmdictId)}, "", std::nullopt},
      {"PortugalMapsToPt", {"casa", "pt-PT", "en", true}, "casa/noun", std::nullopt},
      {"LowerRegionNotMapped", {"casa", "pt-br", "en", true}, "", std::nullopt},
      {"UpperJaIsNoJapanese", {"書く", "JA", "en", true}, "", std::nullopt},
      {"ReadingInKatakanaFirst",
       {"書く", "ja", "en", true, std::nullopt, "カク"},
       "書く/v-c 書く/v-d 書く/v-a 書く/v-b",
       std::nullopt},
      // A stem no file lists is answered by the entries its reading names, spelt as it begins:
      // only those read so, whichever script the file writes the reading in.
      {"StemByItsReading", {"書き", "ja", "en", true, std::nullopt, "かく"}, "書く/v-c 書く/v-d", "書く"},
      {"StemByAnotherReading", {"書き", "ja", "en", true, std::nullopt, "しょく"}, "書く/v-a", "書く"},
      {"StemReadingNamesNothing", {"書き", "ja", "en", true, std::nullopt, "よむ"}, "", std::nullopt},
      {"StemWithoutReading", {"書き", "ja", "en", true}, "", std::nullopt},
      // A word in hiragana listed only read otherwise is first the form of the word its reading
      // names; in katakana it is the word listed, and a reading naming nothing changes nothing.
      {"HiraganaFormOfTheReadingsWord", {"かき", "ja", "en", true, std::nullopt, "かく"}, "かく/v かき/n", "かく"},
      {"KatakanaIsTheWordListed", {"カキ", "ja", "en", true, std::nullopt, "かく"}, "かき/n", std::nullopt},
      {"HiraganaReadingNamesNothing", {"かき", "ja", "en", true, std::nullopt, "よむ"}, "かき/n", std::nullopt},
      // So is a word in kanji alone, the stem of an adjective or a verb (長 of 長さ read ながい);
      // read as the file lists it, it is that word.
      {"KanjiStemFormOfTheReadingsWord",
       {"長", "ja", "en", true, std::nullopt, "ながい"},
       "長い/adjective (keiyoushi) 長/noun (common) (futsuumeishi) 長/prefix; suffix",
       "長い"},
      {"KanjiWordReadAsListed",
       {"長", "ja", "en", true, std::nullopt, "たけ"},
       "長/noun (common) (futsuumeishi) 長/prefix; suffix",
       std::nullopt},
      // A word in hiragana shows first its entries of the class the analyser gives it: a
      // pre-noun adjectival, an Ichidan verb by its conjugation; of the class, first a word usually
      // written in kana (one of another class stays behind). Alone もっ is a name, read otherwise
      // than もっ of もって is in the text: its class counts for nothing.
      {"KanaWordsOwnClassFirst",
       {"この", "ja", "en", true, std::nullopt, "この"},
       "この/pre-noun adjectival (rentaishi) この/numeric",
       std::nullopt},
      {"KanaVerbsConjugationClassFirst",
       {"いる", "ja", "en", true, std::nullopt, "いる"},
       "いる/Ichidan verb; intransitive verb いる/Ichidan verb; transitive verb "
       "いる/Godan verb with `ru' ending; intransitive verb",
       std::nullopt},
      {"ClassOfAnotherWordAlone",
       {"もっ", "ja", "en", true, std::nullopt, "もつ"},
       "もつ/Godan verb with `tsu' ending; transitive verb もつ/noun (common) (futsuumeishi)",
       "もつ"},
      // First the entry with the meanings of the lexeme UniDic files the word under alone (とき:
      // 時), listed read as the text reads it; the same meanings under 時 read otherwise count
      // for nothing.
      {"KanaWordsLexemeFirst",
       {"とき", "ja", "en", true, std::nullopt, "とき"},
       "とき/noun (common) (futsuumeishi); adverbial noun とき/noun (common) (futsuumeishi) "
       "とき/noun (common) (futsuumeishi); suffix",
       std::nullopt},
      // A set phrase usually written in kana, listed as the text writes it, is that phrase
      // before the verb the reading names; one the file does not so label stays behind.
      {"SetPhraseInKanaFirst",
       {"ください", "ja", "en", true, std::nullopt, "くださる"},
       "ください/expressions (phrases, clauses, etc.) くださる/Godan verb with `ru' ending (irregular verb)",
       "くださる"},
      {"SetPhraseNotInKanaBehind",
       {"ならない", "ja", "en", true, std::nullopt, "なる"},
       "なる/Godan verb with `ru' ending ならない/expressions (phrases, clauses, etc.)",
       "なる"},
      {"ReadingIgnoredOutsideJa", {"Haus", "de", "en", true, std::nullopt, "x"}, "Haus/noun Haus/other", std::nullopt},
      {"EmptyWordGoesThrough", {"", "de", "en", true}, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::LookupResult r = look(c.request);
    EXPECT_EQ(r.word, c.request.word);
    EXPECT_EQ(summary(r), c.entries);
    EXPECT_EQ(r.resolved_lemma, c.resolved);
    EXPECT_EQ(r.source, "offline");
  }
}

// Headwords found by their key, as the importers store it: "fr-en_new.sqlite" holds the keys of
// this version (œ spelt "oe"); "fr-en_old.sqlite" those of a file imported before it, which kept
// œ, and it must still answer. The key rows of "Haus der Begegnung" and "a.m." are dictd's index
// words for them, the way the German-English dictionary files a phrase under its first word;
// "haemorrhage" is filed under "hemorrhage" as well.
TEST_F(WordLookup, HeadwordsFoundByTheirKey) {
  add("de-en_keys.sqlite", "de", "en",
      {{1, "Haus", "n", std::nullopt},
       {2, "Haus-", "prefix", std::nullopt},
       {3, "Haus der Begegnung", "n", std::nullopt},
       {4, "Email", "n", std::nullopt},
       {5, "E-Mail", "n", std::nullopt},
       {6, "huis", "n", std::nullopt},
       {7, "huis\u2010", "prefix", std::nullopt},
       {8, "am", "prep", std::nullopt},
       {9, "a.m.", "adv", std::nullopt},
       {10, "Ärger", "n", std::nullopt},
       {11, "ärger", "adj", std::nullopt},
       {12, "Cal\u2013Tech", "n", std::nullopt},
       {13, "Haus…", "adj", std::nullopt},
       {14, "haus...", "adj", std::nullopt},
       {15, "gestatten", "v", std::nullopt},
       {16, "Gestatten?", "other", std::nullopt},
       {17, "mo", "n", std::nullopt},
       {18, "mo'", "adv", std::nullopt},
       {19, "ateo", "n", std::nullopt},
       {20, "ateo, atea", "adj", std::nullopt},
       {21, "haemorrhage", "n", std::nullopt},
       {22, "hemorrhage", "n", std::nullopt},
       {23, "a/c", "n", std::nullopt},
       {24, "ac", "n", std::nullopt},
       {25, "non-", "prefix", std::nullopt},
       {26, "Nenn…", "adj", std::nullopt},
       {27, "-ben", "suffix", std::nullopt}});
  add_keys("de-en_keys.sqlite", {{"haus", 2},
                                 {"haus", 3},
                                 {"email", 5},
                                 {"huis", 7},
                                 {"am", 9},
                                 {"caltech", 12},
                                 {"haus", 13},
                                 {"haus", 14},
                                 {"gestatten", 16},
                                 {"mo", 18},
                                 {"ateo", 20},
                                 {"ateo atea", 20},
                                 {"hemorrhage", 21},
                                 {"haemorrhage", 21},
                                 {"ac", 23},
                                 {"non", 25},
                                 {"nenn", 26},
                                 {"ben", 27}});
  add("fr-en_new.sqlite", "fr", "en",
      {{1, "œil", "n", std::nullopt}, {2, "Æsope", "n", std::nullopt}, {3, "oeuvre", "n", std::nullopt}});
  add_keys("fr-en_new.sqlite", {{"oeil", 1}, {"aesope", 2}});
  add("fr-en_old.sqlite", "fr", "en",
      {{1, "oeil", "n", std::nullopt}, {2, "Œuvre", "n", std::nullopt}, {3, "æsope", "n", std::nullopt}});
  add_keys("fr-en_old.sqlite", {{"œuvre", 2}});
  use_lemma_pack("lemmas", "fr", {{"yeux", "œil"}});

  struct Case {
    const char* word;
    const char* lang;
    std::string entries;
  };
  // The German words are asked of the one file that has key rows; the French of both.
  const Case cases[] = {
      // The word's prefix articles come with it; a phrase filed under it does not.
      {"Haus", "de", "Haus/n Haus-/prefix Haus…/adj haus.../adj"},
      {"haus", "de", "Haus/n Haus-/prefix Haus…/adj haus.../adj"},
      {"Haus…", "de", "Haus…/adj"},
      {"Haus-", "de", "Haus-/prefix"},
      {"huis", "de", "huis/n huis\u2010/prefix"},
      // Alone, a prefix or suffix is no answer to a word written without its mark.
      {"non", "de", ""},
      {"nenn", "de", ""},
      {"ben", "de", ""},
      {"non-", "de", "non-/prefix"},
      // A word without a hyphen finds the hyphenated spelling beside its own; with one, only
      // its own spelling.
      {"email", "de", "Email/n E-Mail/n"},
      {"EMAIL", "de", "Email/n E-Mail/n"},
      {"E-Mail", "de", "E-Mail/n"},
      {"e-mail", "de", "E-Mail/n"},
      {"emails", "de", ""},
      // Other punctuation still counts where the word is found as written.
      {"am", "de", "am/prep"},
      {"a.m.", "de", "a.m./adv"},
      {"ac", "de", "ac/n"},
      // Marks at a headword's ends that the index left out do not keep it out.
      {"gestatten", "de", "gestatten/v Gestatten?/other"},
      {"Gestatten?", "de", "Gestatten?/other"},
      {"mo", "de", "mo/n mo'/adv"},
      // A headword that lists the word among its spellings, and one the index files under the
      // word though spelt otherwise, answer for it.
      {"ateo", "de", "ateo/n ateo, atea/adj"},
      {"hemorrhage", "de", "hemorrhage/n haemorrhage/n"},
      {"Ärger", "de", "Ärger/n ärger/adj"},
      {"Caltech", "de", "Cal\u2013Tech/n"},
      // œ and æ against oe and ae, both ways, in files of this version and older ones.
      {"oeil", "fr", "œil/n oeil/n"},
      {"Œil", "fr", "œil/n oeil/n"},
      {"ŒIL", "fr", "œil/n oeil/n"},
      {"aesope", "fr", "Æsope/n"},
      {"Æsope", "fr", "Æsope/n æsope/n"},
      {"œuvre", "fr", "oeuvre/n Œuvre/n"},
      // The lemma is found by its key as well: "yeux" is listed under "œil" and "oeil".
      {"yeux", "fr", "œil/n oeil/n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const std::optional<std::string> file =
        c.lang == std::string("de") ? std::optional<std::string>("de-en_keys.sqlite") : std::nullopt;
    EXPECT_EQ(summary(look({c.word, c.lang, "en", true, file})), c.entries);
  }
  EXPECT_EQ(look({"yeux", "fr", "en", true}).resolved_lemma, "œil");
}

// An apostrophe between letters stands for letters left out: the headwords its key finds without
// one are other words ("its" for "it's", "Warn…" for "war'n"), and the lemma answers instead. One
// with an apostrophe there, of either kind, is the word; one at an end is no such apostrophe, nor
// one between two vowels ("Baha'i" is the dictionary's "Bahai").
TEST_F(WordLookup, AnApostropheBetweenLettersIsNoKeyToWordsWithout) {
  add("en-de_apostrophes.sqlite", "en", "de",
      {{1, "its", "det", std::nullopt},
       {2, "it", "pron", std::nullopt},
       {3, "Warn…", "prefix", std::nullopt},
       {4, "aujourd\u2019hui", "adv", std::nullopt},
       {5, "o'clock", "adv", std::nullopt},
       {6, "oclock", "n", std::nullopt},
       {7, "mo", "n", std::nullopt},
       {8, "mo'", "adv", std::nullopt},
       {9, "Bahai", "n", std::nullopt},
       {10, "Ignis fatuus", "n", std::nullopt},
       {11, "ID", "n", std::nullopt}});
  // The importers store the key with its apostrophes of a form the file filed an article under:
  // GCIDE files "Ignis fatuus" under "Jack-o'-lantern"; "ID" is filed under "id" alone.
  add_keys("en-de_apostrophes.sqlite",
           {{"warn", 3}, {"aujourdhui", 4}, {"oclock", 5}, {"mo", 8}, {"jackolantern", 10}, {"jacko'lantern", 10}});
  use_lemma_pack("lemmas", "en", {{"it's", "it"}});
  struct Case {
    const char* word;
    std::string entries;
  };
  const Case cases[] = {
      {"It's", "it/pron"},
      {"it\u2019s", "it/pron"},
      {"war'n", ""},
      {"its", "its/det"},
      {"aujourd'hui", "aujourd\u2019hui/adv"},
      {"o'clock", "o'clock/adv"},
      {"oclock", "oclock/n"},
      {"mo'", "mo'/adv"},
      {"mo", "mo/n mo'/adv"},
      // Between two vowels the apostrophe is a glottal stop, no letters left out.
      {"Baha'i", "Bahai/n"},
      {"Baha\u2019i", "Bahai/n"},
      // Filed under the word as written, apostrophe and all: the article is the word's.
      {"Jack-o'-lantern", "Ignis fatuus/n"},
      {"jack-o\u2019-lantern", "Ignis fatuus/n"},
      {"jackolantern", "Ignis fatuus/n"},
      {"I'd", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(summary(look({c.word, "en", "de", true, "en-de_apostrophes.sqlite"})), c.entries);
  }
}

// A word as it stands in running text: the entries spelt as it is written come first, then those
// that differ in case, then the rest the key finds, each group in the file's order; a word in
// small letters that the file lists only with capitals, or only under another headword, is
// looked up by its lemma as well, whose entries come first. The file lists nouns before the
// verbs of the same spelling, as dictd's indexes sort capitals first. (German words, under a
// language of their own so that the pack made here is the one read.)
TEST_F(WordLookup, EntriesSpeltAsWrittenComeFirst) {
  testing::write_dictionary(dictionaries() / "de-en_text.sqlite", {{1, "Können", "n", std::nullopt},
                                                                   {2, "können", "v", std::nullopt},
                                                                   {3, "Soll", "n", std::nullopt},
                                                                   {4, "sollen", "v", std::nullopt},
                                                                   {5, "Mit-…", "prefix", std::nullopt},
                                                                   {6, "mit", "prep", std::nullopt},
                                                                   {7, "die", "art", std::nullopt},
                                                                   {8, "Stelle", "n", std::nullopt},
                                                                   {9, "stellen", "v", std::nullopt},
                                                                   {10, "Liebe", "n", std::nullopt},
                                                                   {11, "lieben", "v", std::nullopt},
                                                                   {12, "Wassermannreaktion", "n", std::nullopt},
                                                                   {13, "sein", "v", std::nullopt},
                                                                   {14, "Wagen", "n", std::nullopt},
                                                                   {15, "organisierte Kriminalität", "n", std::nullopt},
                                                                   {16, "ok", "adj", std::nullopt},
                                                                   {17, "ZA", "abbr", std::nullopt},
                                                                   {18, "za", "prep", std::nullopt},
                                                                   {19, "Mama", "proper noun", std::nullopt},
                                                                   {20, "mama", "noun", std::nullopt},
                                                                   {21, "W", "abbreviation", std::nullopt},
                                                                   {22, "w", "preposition", std::nullopt},
                                                                   {23, "offrir", "v", std::nullopt},
                                                                   {24, "s’offrir", "v", std::nullopt},
                                                                   {25, "un", "art", std::nullopt},
                                                                   {26, "l’Un", "n", std::nullopt},
                                                                   {27, "l’un", "pron", std::nullopt},
                                                                   {28, "aburrir", "v", std::nullopt},
                                                                   {29, "aburrido, aburrida", "adj", std::nullopt}});
  testing::register_dictionary(*pool_, "de-en_text.sqlite", "sv", "en");
  add_keys("de-en_text.sqlite",
           {{"mit", 5}, {"war", 12}, {"ok", 15}, {"soffrir", 24}, {"lun", 26}, {"lun", 27}, {"aburrido", 29}});
  use_lemma_pack("text-lemmas", "sv",
                 {{"kann", "können"},
                  {"soll", "sollen"},
                  {"stelle", "stellen"},
                  {"liebe", "lieben"},
                  {"war", "sein"},
                  {"wagen", "wagen"},
                  {"mit", "mit"},
                  {"s'offrir", "offrir"},
                  {"l'un", "un"},
                  {"aburrido", "aburrir"}});
  struct Case {
    const char* word;
    std::string entries;
    std::optional<std::string> resolved;
  };
  const Case cases[] = {
      {"kann", "können/v Können/n", "können"},
      {"Können", "Können/n können/v", std::nullopt},
      {"können", "können/v Können/n", std::nullopt},
      {"mit", "mit/prep Mit-…/prefix", std::nullopt},
      {"Mit", "mit/prep Mit-…/prefix", std::nullopt},
      {"Die", "die/art", std::nullopt},
      // A capital at a sentence's start stands for small letters before other capitals.
      {"Za", "za/prep ZA/abbr", std::nullopt},
      {"ZA", "ZA/abbr za/prep", std::nullopt},
      // So before a name or a short form spelt as written: the Mama River and the short form "W"
      // come after the word that opens a sentence.
      {"Mama", "mama/noun Mama/proper noun", std::nullopt},
      {"W", "w/preposition W/abbreviation", std::nullopt},
      {"MAMA", "Mama/proper noun mama/noun", std::nullopt},
      // In small letters, the verb's form; with a capital, the noun alone.
      {"soll", "sollen/v Soll/n", "sollen"},
      {"stelle", "stellen/v Stelle/n", "stellen"},
      {"Stelle", "Stelle/n", std::nullopt},
      {"liebe", "lieben/v Liebe/n", "lieben"},
      {"Liebe", "Liebe/n", std::nullopt},
      // The dictionary files the abbreviation's article under it: the word's own entries first.
      {"war", "sein/v Wassermannreaktion/n", "sein"},
      {"OK", "ok/adj organisierte Kriminalität/n", std::nullopt},
      // The lemma is the word itself, or it has no entry: the capitalised entries stand alone.
      {"wagen", "Wagen/n", std::nullopt},
      // Spelt as written whichever apostrophe the word or the file has: the lemma does not lead.
      {"s’offrir", "s’offrir/v", std::nullopt},
      {"s'offrir", "s’offrir/v", std::nullopt},
      {"l'un", "l’un/pron l’Un/n", std::nullopt},
      {"L'un", "l’un/pron l’Un/n", std::nullopt},
      // A headword listing the word among its spellings is the word's own, before its lemma's.
      {"aburrido", "aburrido, aburrida/adj aburrir/v", "aburrir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    db::LookupResult r = look({c.word, "sv", "en", true, "de-en_text.sqlite"});
    EXPECT_EQ(summary(r), c.entries);
    EXPECT_EQ(r.resolved_lemma, c.resolved);
  }
}

// dictd's index files a phrase under its first word: with nothing spelt like a word in small
// letters, a capitalised phrase that opens with it is another word ("Töten von Walen", whaling, is
// no answer to "töten"), and so for the lemma's. A phrase in small letters is the word's, the word
// with a capital keeps the phrase, and a file that capitalises every headword keeps it too.
TEST_F(WordLookup, CapitalisedPhrasesAreNoAnswerToAWordInSmallLetters) {
  add("de-en_phrases.sqlite", "de", "en",
      {{1, "Töten von Walen", "noun", std::nullopt},
       {2, "sorgen für", "verb", std::nullopt},
       {3, "Haus der Begegnung", "noun", std::nullopt},
       {4, "Haus", "noun", std::nullopt},
       {5, "Zuordnen von Systemressourcen", "noun", std::nullopt},
       {6, "Breizhad (Breizhiz)", "noun", std::nullopt},
       {8, "Afrika <anv lec'h>", "noun", std::nullopt},
       {7, "Kann (beim Einatmen) Krebs erzeugen.", "other", std::nullopt},
       {9, "am (anderen) Ende anlangen", "phrase", std::nullopt},
       {10, "am (an dem) Sonntag", "phrase", std::nullopt},
       {11, "System der Schiffswegeführung", "noun", std::nullopt},
       {12, "System", "noun", std::nullopt}});
  add_keys("de-en_phrases.sqlite", {{"töten", 1},
                                    {"sorgen", 2},
                                    {"haus", 3},
                                    {"zuordnen", 5},
                                    {"breizhad", 6},
                                    {"kann", 7},
                                    {"afrika", 8},
                                    {"am", 9},
                                    {"am", 10},
                                    {"system", 11},
                                    {"system", 12}});
  std::vector<EntryRow> capitalising{{1, "Töten von Walen", "noun", std::nullopt}};
  for (const char* verb : {"Laufen", "Gehen", "Sehen", "Rufen", "Alt", "Blau", "Dick", "Eng", "Fern"})
    capitalising.push_back({int64_t(capitalising.size()) + 1, verb, "verb", std::nullopt});
  add("de-en_capitalising.sqlite", "de", "en", capitalising);
  add_keys("de-en_capitalising.sqlite", {{"töten", 1}});
  use_lemma_pack("phrase-lemmas", "de", {{"zugeordnete", "zuordnen"}});
  struct Case {
    const char* word;
    const char* file;
    std::string entries;
  };
  const Case cases[] = {
      {"töten", "de-en_phrases.sqlite", ""},
      {"zugeordnete", "de-en_phrases.sqlite", ""},
      {"Töten", "de-en_phrases.sqlite", "Töten von Walen/noun"},
      {"sorgen", "de-en_phrases.sqlite", "sorgen für/verb"},
      {"haus", "de-en_phrases.sqlite", "Haus/noun"},
      // A form in parentheses or a note in angle brackets makes no phrase; one before the phrase's
      // other words hides none.
      {"breizhad", "de-en_phrases.sqlite", "Breizhad (Breizhiz)/noun"},
      {"afrika", "de-en_phrases.sqlite", "Afrika <anv lec'h>/noun"},
      {"kann", "de-en_phrases.sqlite", ""},
      {"töten", "de-en_capitalising.sqlite", "Töten von Walen/noun"},
      // The phrases that stay come after the rest, the shortest first.
      {"am", "de-en_phrases.sqlite", "am (an dem) Sonntag/phrase am (anderen) Ende anlangen/phrase"},
      {"Am", "de-en_phrases.sqlite", "am (an dem) Sonntag/phrase am (anderen) Ende anlangen/phrase"},
      {"System-", "de-en_phrases.sqlite", "System/noun System der Schiffswegeführung/noun"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} in {}", c.word, c.file));
    EXPECT_EQ(summary(look({c.word, "de", "en", true, c.file})), c.entries);
  }
}

// German dictionaries list many verbs only behind the objects they take ("etw. kaufen", "sich
// benehmen", "für etw. sorgen"), under that key: a word in small letters that finds no entry spelt
// as it (only the noun "Kaufen", or nothing) shows those first, or its lemma's when it is a form
// of another word and found nothing of its own. A capitalised word, a noun behind an object ("jds.
// Alter"), a word with entries of its own that the lemmatizer makes a form ("weißer" of "wissen"),
// and a word without such a phrase ("wagen") answer as before.
TEST_F(WordLookup, VerbsListedBehindTheirObjectsAnswerTheVerb) {
  add("de-en_objects.sqlite", "de", "en",
      {{1, "Kaufen", "n", std::nullopt},
       {2, "jdm. etw. kaufen", "v", std::nullopt},
       {3, "etw. kaufen", "v", std::nullopt},
       {4, "auf Raten kaufen", "v", std::nullopt},
       {5, "sich benehmen", "v", std::nullopt},
       {6, "Benehmen", "n", std::nullopt},
       {7, "für etw. sorgen", "v", std::nullopt},
       {8, "Sorgen", "n", std::nullopt},
       {9, "Wagen", "n", std::nullopt},
       {10, "jds. Alter", "n", std::nullopt},
       {11, "Alter", "n", std::nullopt},
       {12, "Weißer", "n", std::nullopt},
       {13, "etw. wissen", "v", std::nullopt},
       {14, "sich an etw. gewöhnen", "v", std::nullopt}});
  // Key rows as the import stores them: where the key is not the headword itself.
  add_keys("de-en_objects.sqlite", {{"jdm etw kaufen", 2},
                                    {"etw kaufen", 3},
                                    {"auf raten kaufen", 4},
                                    {"für etw sorgen", 7},
                                    {"jds alter", 10},
                                    {"weisser", 12},
                                    {"etw wissen", 13},
                                    {"sich an etw gewöhnen", 14}});
  use_lemma_pack("object-lemmas", "de", {{"kauft", "kaufen"}, {"weißer", "wissen"}, {"gewöhnt", "gewöhnen"}});
  struct Case {
    const char* word;
    std::string entries;
    std::optional<std::string> resolved;
  };
  const Case cases[] = {
      {"kaufen", "etw. kaufen/v jdm. etw. kaufen/v Kaufen/n", std::nullopt},
      {"kauft", "etw. kaufen/v jdm. etw. kaufen/v Kaufen/n", "kaufen"},
      {"benehmen", "sich benehmen/v Benehmen/n", std::nullopt},
      {"sorgen", "für etw. sorgen/v Sorgen/n", std::nullopt},
      {"gewöhnt", "sich an etw. gewöhnen/v", "gewöhnen"},
      {"Kaufen", "Kaufen/n", std::nullopt},
      {"wagen", "Wagen/n", std::nullopt},
      {"alter", "Alter/n", std::nullopt},
      {"weißer", "Weißer/n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    db::LookupResult r = look({c.word, "de", "en", true, "de-en_objects.sqlite"});
    EXPECT_EQ(summary(r), c.entries);
    EXPECT_EQ(r.resolved_lemma, c.resolved);
  }
}

// The lemmatizer gives every lemma in small letters, and the word list holds "freund", "gerät" and
// "wissen" apart from the nouns. A form with a capital at its start finds its lemma as it writes it
// ("Freunden" the noun "Freund"); a verb's form opening a sentence finds the verb the file lists
// behind its objects before the noun its infinitive makes, but not the noun's own genitive.
TEST_F(WordLookup, AFormWithACapitalFindsItsLemmaSpeltSo) {
  add("de-en_nouns.sqlite", "de", "en",
      {{1, "Freund", "n", std::nullopt},
       {2, "Gerät", "n", std::nullopt},
       {3, "Wissen", "n", std::nullopt},
       {4, "etw. wissen", "v", std::nullopt},
       {5, "GERÄT", "abbr", std::nullopt}});
  add_keys("de-en_nouns.sqlite", {{"etw wissen", 4}});
  use_lemma_pack("noun-lemmas", "de",
                 {{"freunden", "freund"}, {"gerätes", "gerät"}, {"wußten", "wissen"}, {"wissens", "wissen"}},
                 "freund\ngerät\nwissen\n");
  struct Case {
    const char* word;
    std::string entries;
    std::optional<std::string> resolved;
  };
  const Case cases[] = {
      {"Freunden", "Freund/n", "freund"},    {"Gerätes", "Gerät/n", "gerät"},
      {"gerätes", "", std::nullopt},         {"Wußten", "etw. wissen/v Wissen/n", "wissen"},
      {"wußten", "etw. wissen/v", "wissen"}, {"Wissens", "Wissen/n", "wissen"},
      {"Wissen", "Wissen/n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    db::LookupResult r = look({c.word, "de", "en", true, "de-en_nouns.sqlite"});
    EXPECT_EQ(summary(r), c.entries);
    EXPECT_EQ(r.resolved_lemma, c.resolved);
  }
}

// A compound joined by hyphens for the text at hand is in no dictionary: a click on it shows the
// entries of its parts, each found as a word of its own (by its lemma where need be), in the order
// written and each once. Never where the word, or its lemma, is listed whole; a single letter is
// no part to show, and a phrase of more than four parts has none. What a part in capitals stands
// for as a short form follows the parts' own entries, and alone answers nothing.
TEST_F(WordLookup, HyphenatedWordsNoFileListsAnswerByTheirParts) {
  add("de-en_parts.sqlite", "de", "en",
      {{1, "Popcorn", "n", std::nullopt},
       {2, "Maschine", "n", std::nullopt},
       {3, "E-Mail", "n", std::nullopt},
       {4, "Mail", "n", std::nullopt},
       {5, "A", "letter", std::nullopt},
       {6, "Klasse", "n", std::nullopt},
       {7, "Kaffee", "n", std::nullopt},
       {8, "kochen", "v", std::nullopt},
       {9, "Kaffeemaschine", "n", std::nullopt},
       {10, "Tuvalu", "n", std::nullopt},
       {11, "Sender", "n", std::nullopt},
       {12, "Interpol", "n", std::nullopt},
       {13, "CD", "n", std::nullopt},
       {14, "diplomatisches Korps", "n", std::nullopt},
       {15, "Datei", "n", std::nullopt}});
  // Letters in capitals the file spells out as another word: "TV" as Tuvalu, "IP" as Interpol.
  add_keys("de-en_parts.sqlite", {{"tv", 10}, {"ip", 12}, {"cd", 14}});
  use_lemma_pack("part-lemmas", "de",
                 {{"maschinen", "maschine"}, {"kaffee-maschinen", "kaffeemaschine"}, {"dateien", "datei"}});
  const std::pair<const char*, std::string> cases[] = {
      {"Popcorn-Maschine", "Popcorn/n Maschine/n"},
      {"Popcorn-Maschinen", "Popcorn/n Maschine/n"},
      {"Maschine-Popcorn-Maschine", "Maschine/n Popcorn/n"},
      {"Popcorn--Maschine", "Popcorn/n Maschine/n"},
      {"A-Klasse", "Klasse/n"},
      {"E-Mail", "E-Mail/n"},
      {"Kaffee-Maschinen", "Kaffeemaschine/n"},
      {"Kaffee-kochen", "Kaffee/n kochen/v"},
      {"Popcorn-Kaffee-Klasse-Mail", "Popcorn/n Kaffee/n Klasse/n Mail/n"},
      {"Popcorn-Kaffee-Klasse-Mail-Maschine", ""},
      {"Maschinen-Xyz", "Maschine/n"},
      {"Xyz-Abc", ""},
      {"TV-Sender", "Sender/n Tuvalu/n"},
      {"Sender-IP", "Sender/n Interpol/n"},
      {"IP-Xyz", ""},
      {"CD-Sender", "CD/n Sender/n diplomatisches Korps/n"},
      {"DATEIEN-Sender", "Datei/n Sender/n"},
  };
  for (const auto& [word, entries] : cases) {
    SCOPED_TRACE(word);
    EXPECT_EQ(summary(look({word, "de", "en", true, "de-en_parts.sqlite"})), entries);
  }
}

// A preposition merged with an article ("della", "del", "do") is seldom a headword: a click on it
// shows the preposition's entries, then the article's, then any the word has of its own. Only the
// merges of the lesson's language. A German one ("im", "zum") answers so only where no file lists
// it, and its dative article by the headword "der" ("dem" alone is the relative pronoun).
TEST_F(WordLookup, APrepositionMergedWithAnArticleAnswersByBoth) {
  add("it-en_merged.sqlite", "it", "en",
      {{1, "di", "prep", std::nullopt},
       {2, "la", "art", std::nullopt},
       {3, "in", "prep", std::nullopt},
       {4, "il", "art", std::nullopt},
       {5, "alla", "adv", std::nullopt},
       {6, "gli", "art", std::nullopt},
       {7, "a", "prep", std::nullopt}});
  add("es-en_merged.sqlite", "es", "en",
      {{1, "de", "prep", std::nullopt}, {2, "el", "art", std::nullopt}, {3, "a", "prep", std::nullopt}});
  add("pt-en_merged.sqlite", "pt", "en",
      {{1, "de", "prep", std::nullopt},
       {2, "o", "art", std::nullopt},
       {3, "em", "prep", std::nullopt},
       {4, "a", "prep", std::nullopt},
       {5, "as", "art", std::nullopt},
       {6, "os", "art", std::nullopt}});
  add("de-en_merged.sqlite", "de", "en",
      {{1, "in", "prep", std::nullopt},
       {2, "der", "art", std::nullopt},
       {3, "dem", "pron", std::nullopt},
       {4, "das", "art", std::nullopt},
       {5, "zu", "adj", std::nullopt},
       {6, "zum", "prep", std::nullopt}});
  struct Case {
    const char* lang;
    const char* word;
    std::string entries;
  };
  const Case cases[] = {
      {"it", "della", "di/prep la/art"},
      {"it", "Nel", "in/prep il/art"},
      {"it", "NEGLI", "in/prep gli/art"},
      {"it", "degli", "di/prep gli/art"},
      // Listed whole, the word's own entry comes after the two.
      {"it", "alla", "a/prep la/art alla/adv"},
      // A stem and an ending that make no merge.
      {"it", "delta", ""},
      {"it", "dea", ""},
      {"es", "del", "de/prep el/art"},
      {"es", "Al", "a/prep el/art"},
      {"es", "do", ""},
      {"pt", "do", "de/prep o/art"},
      {"pt", "nas", "em/prep as/art"},
      {"pt", "\u00C0s", "a/prep as/art"},
      {"pt", "\u00E0", "a/prep"},
      {"pt", "nos", ""},
      {"pt", "del", ""},
      {"de", "im", "in/prep der/art"},
      {"de", "Ins", "in/prep das/art"},
      {"de", "zum", "zum/prep"},
      {"de", "zur", "zu/adj der/art"},
      {"de", "della", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const std::string file = std::string(c.lang) + "-en_merged.sqlite";
    EXPECT_EQ(summary(look({c.word, c.lang, "en", true, file})), c.entries);
  }
}

// The index files an article under the short form its head line gives, in small letters ("am" for
// "Amplitudenmodulation (AM)"): a word in small letters, or with a capital only at its start, shows
// such articles only after its own entries and its lemma's, and none when they are all there is.
// A short form written as the word stays where it was ("km" for "Kilometer", "Am" for americium),
// and a file imported before short forms were kept answers as it did.
TEST_F(WordLookup, ShortFormsInCapitalsNeverLeadAWordWrittenOtherwise) {
  const std::vector<EntryRow> rows = {{1, "Amplitudenmodulation", "n", std::nullopt},
                                      {2, "Amerizium", "n", std::nullopt},
                                      {3, "an", "prep", std::nullopt},
                                      {4, "Kontrastmittel", "n", std::nullopt},
                                      {5, "Kilometer", "n", std::nullopt},
                                      {6, "Direktion", "n", std::nullopt},
                                      {7, "District Attorney", "n", std::nullopt},
                                      {8, "da", "adv", std::nullopt},
                                      {9, "Nummer", "n", std::nullopt}};
  const std::vector<std::pair<std::string, int64_t>> keys = {{"am", 1},  {"am", 2}, {"km", 4}, {"km", 5},
                                                             {"dir", 6}, {"da", 7}, {"nr", 9}};
  add("de-en_short.sqlite", "de", "en", rows);
  add_keys("de-en_short.sqlite", keys);
  add_short_forms("de-en_short.sqlite", {{"AM", 1}, {"Am", 2}, {"KM", 4}, {"Dir.", 6}, {"DA", 7}, {"Nr.", 9}});
  add("de-en_before.sqlite", "de", "en", rows);
  add_keys("de-en_before.sqlite", keys);
  use_lemma_pack("short-lemmas", "de", {{"am", "an"}});
  struct Case {
    const char* file;
    const char* word;
    std::string entries;
  };
  const Case cases[] = {
      {"de-en_short.sqlite", "am", "an/prep Amplitudenmodulation/n Amerizium/n"},
      {"de-en_short.sqlite", "Am", "Amerizium/n Amplitudenmodulation/n"},
      {"de-en_short.sqlite", "AM", "Amplitudenmodulation/n Amerizium/n"},
      {"de-en_short.sqlite", "km", "Kilometer/n Kontrastmittel/n"},
      {"de-en_short.sqlite", "KM", "Kontrastmittel/n Kilometer/n"},
      {"de-en_short.sqlite", "dir", ""},

      {"de-en_short.sqlite", "Da", "da/adv District Attorney/n"},
      // The page cuts the full stop of "Nr.": the short form as written all the same.
      {"de-en_short.sqlite", "Nr", "Nummer/n"},
      {"de-en_short.sqlite", "Dir", "Direktion/n"},
      {"de-en_short.sqlite", "nr", ""},
      {"de-en_before.sqlite", "km", "Kontrastmittel/n Kilometer/n"},
      {"de-en_before.sqlite", "dir", "Direktion/n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} in {}", c.word, c.file));
    EXPECT_EQ(summary(look({c.word, "de", "en", true, c.file})), c.entries);
  }
}

// A dictionary that writes every headword in capitals (Littré) spells each word so: the word in
// small letters or with a capital at a sentence's start is its headword in capitals, and its
// lemma's entries follow it. In a file where capitals mark a short form ("LES" among small-letter
// headwords), the lemma's entries come first.
TEST_F(WordLookup, HeadwordsInCapitalsAreTheWordAsWritten) {
  const std::vector<EntryRow> rows = {{1, "LE", "art", std::nullopt},   {2, "LES", "art", std::nullopt},
                                      {3, "ÊTRE", "v", std::nullopt},   {4, "ÉTÉ", "n", std::nullopt},
                                      {5, "MAISON", "n", std::nullopt}, {6, "AVOIR", "v", std::nullopt},
                                      {7, "A", "n", std::nullopt}};
  std::vector<EntryRow> mixed = rows;
  for (const char* word : {"maison", "table", "porte", "chaise", "lit", "mur", "toit", "sol", "feu", "eau"})
    mixed.push_back({static_cast<int64_t>(mixed.size() + 1), word, "n", std::nullopt});
  add("fr-fr_capitals.sqlite", "fr", "fr", rows);
  add("fr-fr_mixed.sqlite", "fr", "fr", mixed);
  for (const char* file : {"fr-fr_capitals.sqlite", "fr-fr_mixed.sqlite"})
    add_keys(file, {{dictdata::headword_key("ÊTRE"), 3}, {dictdata::headword_key("ÉTÉ"), 4}});
  use_lemma_pack("fr-lemmas", "fr", {{"les", "le"}, {"été", "être"}, {"a", "avoir"}});
  struct Case {
    const char* file;
    const char* word;
    std::string entries;
  };
  const Case cases[] = {
      {"fr-fr_capitals.sqlite", "les", "LES/art LE/art"},
      {"fr-fr_capitals.sqlite", "Les", "LES/art LE/art"},
      {"fr-fr_capitals.sqlite", "été", "ÉTÉ/n ÊTRE/v"},
      {"fr-fr_capitals.sqlite", "maison", "MAISON/n"},
      {"fr-fr_mixed.sqlite", "les", "LE/art LES/art"},
      {"fr-fr_mixed.sqlite", "été", "ÊTRE/v ÉTÉ/n"},
      {"fr-fr_mixed.sqlite", "maison", "maison/n MAISON/n"},
      // A capital letter alone is the letter, in either file.
      {"fr-fr_capitals.sqlite", "a", "AVOIR/v A/n"},
      {"fr-fr_mixed.sqlite", "a", "AVOIR/v A/n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.file, c.word));
    EXPECT_EQ(summary(look({c.word, "fr", "fr", true, c.file})), c.entries);
  }
}

// GCIDE files an article under every word it names, and the import stores a row for each, headed
// by the article's own headword: a word shows its own article first, another that only names it
// after it, and the same article found twice once.
TEST_F(WordLookup, ArticleFiledUnderTheWordsItNames) {
  const std::string be = R"([{"glosses":["To exist."]}])";
  add("en-en_webster.sqlite", "en", "en",
      {{1, "Be", "verb", std::nullopt, be},
       {2, "Be", "verb", std::nullopt, be},
       {3, "Be", "verb", std::nullopt, be},
       {4, "Be", "noun", std::nullopt, R"([{"glosses":["Beryllium."]}])"},
       {5, "It", "pronoun", std::nullopt},
       {6, "Personal", "adjective", std::nullopt}});
  add_keys(
      "en-en_webster.sqlite",
      {{"be", 1}, {"be", 2}, {"am", 2}, {"be", 3}, {"being", 3}, {"be", 4}, {"it", 5}, {"personal", 6}, {"it", 6}});
  struct Case {
    const char* word;
    const char* entries;
  };
  const Case cases[] = {
      {"be", "Be/verb Be/noun"},
      {"being", "Be/verb"},
      {"it", "It/pronoun Personal/adjective"},
      {"It", "It/pronoun Personal/adjective"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(summary(look({c.word, "en", "en", true, "en-en_webster.sqlite"})), c.entries);
  }
}

// A word of running text is not answered by a capitalised headword that the language's word list
// holds as another word beside the small one ("it" and "IT", "he" and "He"; the pack's
// .case-pairs file), while a word the list holds only in capitals ("TV") keeps its entry. In a
// file that capitalises every headword (GCIDE's "It"), only other capitals tell another word.
TEST_F(WordLookup, CapitalisedNamesakesTheWordListHoldsApartAreNoAnswer) {
  add("en-en_small.sqlite", "en", "en",
      {{1, "IT", "n", std::nullopt},
       {2, "He", "n", std::nullopt},
       {3, "TV", "n", std::nullopt},
       {4, "OR", "n", std::nullopt},
       {5, "or", "conj", std::nullopt},
       {6, "AIDS", "n", std::nullopt},
       {7, "aid", "v", std::nullopt},
       {8, "ME", "n", std::nullopt},
       {9, "I", "pron", std::nullopt},
       {10, "be", "v", std::nullopt},
       {11, "Be", "n", std::nullopt}});
  std::vector<EntryRow> capitalised{{1, "It", "pron", std::nullopt}, {2, "IT", "n", std::nullopt}};
  for (const char* word : {"House", "Tree", "Dog", "Cat", "Be", "Go", "Run", "Sun", "Sea", "lead to", "gilled"})
    capitalised.push_back({int64_t(capitalised.size()) + 1, word, "n", std::nullopt});
  add("en-en_capitalised.sqlite", "en", "en", capitalised);
  use_lemma_pack("case-lemmas", "en", {{"aids", "aid"}, {"it's", "it"}, {"am", "be"}}, "aids\nbe\nhe\ni\nit\nme\nor\n");
  struct Case {
    const char* word;
    const char* file;
    std::string entries;
    std::optional<std::string> resolved;
  };
  const Case cases[] = {
      {"it", "en-en_small.sqlite", "", std::nullopt},
      {"It", "en-en_small.sqlite", "", std::nullopt},
      {"IT", "en-en_small.sqlite", "IT/n", std::nullopt},
      {"he", "en-en_small.sqlite", "", std::nullopt},
      // At a sentence's start a capital tells nothing: the headword spelt as written stays.
      {"He", "en-en_small.sqlite", "He/n", std::nullopt},
      {"tv", "en-en_small.sqlite", "TV/n", std::nullopt},
      {"or", "en-en_small.sqlite", "or/conj OR/n", std::nullopt},
      {"Me", "en-en_small.sqlite", "", std::nullopt},
      // A letter alone is the same letter in capitals.
      {"i", "en-en_small.sqlite", "I/pron", std::nullopt},
      // The lemma answers alone where the capitalised namesake went.
      {"aids", "en-en_small.sqlite", "aid/v", "aid"},
      // Nor is the lemma answered by them.
      {"it's", "en-en_small.sqlite", "", std::nullopt},
      // A form is one of the small lemma's, never of its namesake (beryllium): that one goes
      // beside the small row too. The lemma's own word keeps it after its entry.
      {"am", "en-en_small.sqlite", "be/v", "be"},
      {"be", "en-en_small.sqlite", "be/v Be/n", std::nullopt},
      // Opening a sentence, the form keeps what it gets.
      {"Am", "en-en_small.sqlite", "be/v Be/n", "be"},
      {"am", "en-en_capitalised.sqlite", "Be/n", "be"},
      {"it", "en-en_capitalised.sqlite", "It/pron", std::nullopt},
      {"It", "en-en_capitalised.sqlite", "It/pron", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} in {}", c.word, c.file));
    db::LookupResult r = look({c.word, "en", "en", true, c.file});
    EXPECT_EQ(summary(r), c.entries);
    EXPECT_EQ(r.resolved_lemma, c.resolved);
  }
}

// German writes every noun with a capital: a German file of mostly nouns is no file that
// capitalises every headword, and its noun "Arm" does not answer the adjective "arm". A file that
// capitalises its verbs and adjectives too still is one ("arm" finds its "Arm").
TEST_F(WordLookup, AFileOfMostlyNounsIsJudgedByItsOtherWords) {
  std::vector<EntryRow> german;
  std::vector<EntryRow> capitalising;
  auto add_row = [](std::vector<EntryRow>& rows, std::string lemma, const char* pos) {
    rows.push_back({int64_t(rows.size()) + 1, std::move(lemma), pos, std::nullopt});
  };
  // Four nouns to every other word, as in the German files.
  for (const char* noun :
       {"Arm",   "Abend", "Baum",  "Dach", "Feld", "Gras",  "Hand", "Insel", "Jahr", "Kind", "Land", "Mond",
        "Nacht", "Ofen",  "Pferd", "Rad",  "Sand", "Tisch", "Uhr",  "Vogel", "Wald", "Zahn", "Berg", "Dorf",
        "Eis",   "Fisch", "Gold",  "Haus", "Kopf", "Luft",  "Maus", "Nase",  "Ohr",  "Post", "Raum", "Tag"}) {
    add_row(german, noun, "noun");
    add_row(capitalising, noun, "noun");
  }
  for (const char* small : {"laufen", "gehen", "sehen", "rufen", "alt", "blau", "dick", "eng", "fern"}) {
    add_row(german, small, "verb");
    std::string capitalised = small;
    capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
    add_row(capitalising, capitalised, "verb");
  }
  add("de-en_nouns.sqlite", "de", "en", german);
  add("de-en_capitalised.sqlite", "de", "en", capitalising);
  // The German pack again, with the word list's pair "arm" and "Arm".
  use_lemma_pack("german-lemmas", "de", {{"arme", "arm"}}, "arm\n");
  struct Case {
    const char* word;
    const char* file;
    std::string entries;
  };
  const Case cases[] = {
      {"arm", "de-en_nouns.sqlite", ""},
      // At a sentence's start the noun may well be the word.
      {"Arm", "de-en_nouns.sqlite", "Arm/noun"},
      {"laufen", "de-en_nouns.sqlite", "laufen/verb"},
      {"arm", "de-en_capitalised.sqlite", "Arm/noun"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} in {}", c.word, c.file));
    EXPECT_EQ(summary(look({c.word, "de", "en", true, c.file})), c.entries);
  }
}

// A headword in capitals whose article spells it out as a short form (WordNet's WHO lists "World
// Health Organization" among its synonyms) is another word than the small letters of running
// text, even where the word list holds both spellings as one word ("who" and "WHO", "or" and
// "OR", so not in .case-pairs). A capital at a sentence's start, or the word in capitals, still
// finds it; a capitalised headword whose related words it does not shorten stays ("TV" beside
// "telecasting"), and so does one with related words that are no list.
TEST_F(WordLookup, ShortFormsTheirArticleSpellsOutAreNoAnswerToSmallLetters) {
  add("en-en_short.sqlite", "en", "en",
      {{1, "WHO", "n", std::nullopt, R"([{"glosses":["x"]}])", R"(["World Health Organization"])"},
       {2, "OR", "n", std::nullopt, R"([{"glosses":["x"]}])", R"(["Oregon","operating room"])"},
       {3, "TV", "n", std::nullopt, R"([{"glosses":["x"]}])", R"(["telecasting"])"},
       {4, "AIDS", "n", std::nullopt, R"([{"glosses":["x"]}])", R"(["acquired immune deficiency syndrome"])"},
       {5, "aid", "v", std::nullopt},
       {6, "Burns", "n", std::nullopt, R"([{"glosses":["x"]}])", R"(["Burnside"])"},
       {7, "burn", "v", std::nullopt},
       {8, "UN", "n", std::nullopt, R"([{"glosses":["x"]}])", R"({"United Nations":1})"},
       {9, "kW", "n", std::nullopt, R"([{"glosses":["x"]}])", R"(["kilowatt"])"},
       {10, "Al Capone", "n", std::nullopt, R"([{"glosses":["x"]}])", R"(["Alphonse Capone"])"}});
  use_lemma_pack("short-lemmas", "en", {{"aids", "aid"}, {"burns", "burn"}}, "it\n");
  struct Case {
    const char* word;
    std::string entries;
    std::optional<std::string> resolved;
  };
  const Case cases[] = {
      {"who", "", std::nullopt},
      {"Who", "WHO/n", std::nullopt},
      {"WHO", "WHO/n", std::nullopt},
      // A single word's letters in order shorten it too: the state and the room alike.
      {"or", "", std::nullopt},
      {"kw", "", std::nullopt},
      {"tv", "TV/n", std::nullopt},
      // The lemma answers where the short form went.
      {"aids", "aid/v", "aid"},
      // Capitalised at its start only, a headword is a name, not a short form.
      {"burns", "burn/v Burns/n", "burn"},
      // Related words that are no list name no long form.
      {"un", "UN/n", std::nullopt},
      // A name of several words is no short form, though its letters run through the longer name.
      {"al capone", "Al Capone/n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    db::LookupResult r = look({c.word, "en", "en", true, "en-en_short.sqlite"});
    EXPECT_EQ(summary(r), c.entries);
    EXPECT_EQ(r.resolved_lemma, c.resolved);
  }
}

// A word in katakana is the entry written so; terms read the same follow. In hiragana, the terms
// it reads keep the dictionary's order, as kana stands for them in running text.
TEST_F(WordLookup, KanaEntrySpeltAsWrittenFirst) {
  add("ja-en_kana.sqlite", "ja", "en",
      {{1, "成る", "v", "なる"},
       {2, "鳴る", "v", "なる"},
       {3, "ナル", "n", "ナル"},
       {4, "銅鑼", "n", "どら"},
       {5, "ドラ", "n", "ドラ"},
       {6, "どら", "n", "どら"}});
  add_keys("ja-en_kana.sqlite", {{"なる", 1}, {"なる", 2}, {"なる", 3}, {"どら", 4}, {"どら", 5}, {"どら", 6}});
  struct Case {
    const char* word;
    std::string entries;
  };
  const Case cases[] = {
      {"ナル", "ナル/n 成る/v 鳴る/v"},
      {"ドラ", "ドラ/n 銅鑼/n どら/n"},
      {"なる", "成る/v 鳴る/v ナル/n"},
      {"どら", "銅鑼/n ドラ/n どら/n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    db::LookupResult r = look({c.word, "ja", "en", true, "ja-en_kana.sqlite"});
    EXPECT_EQ(summary(r), c.entries);
    EXPECT_EQ(r.resolved_lemma, std::nullopt);
  }
}

TEST_F(WordLookup, SplitSurfaceFormIsLookedUpAsItStands) {
  auto conn = pool_->get();
  conn->execute(
      "INSERT INTO vocabulary (id, word, source_lang, target_lang) VALUES (1, 'haus', 'de', 'en'), (2, 'häuser', 'de', "
      "'en');"
      "INSERT INTO vocab_surface_forms (surface, source_lang, target_lang, lemma_vocab_id, split_vocab_id, deleted_at) "
      "VALUES ('häuser', 'de', 'en', 1, 2, 5)");
  // Split (even though the row is marked deleted): no lemma query, so only the second file answers.
  db::LookupResult r = look({"Häuser", "de", "en", true});
  EXPECT_EQ(summary(r), "häuser/plural");
  EXPECT_EQ(r.resolved_lemma, std::nullopt);
  // The split belongs to de→en only.
  EXPECT_EQ(look({"Häuser", "de", "fr", true}).resolved_lemma, "haus");
}

TEST_F(WordLookup, OnlineFallbackRunsOnlyWhenNothingWasFoundAndItIsAllowed) {
  struct Case {
    const char* name;
    LookupRequest request;
    std::string call;  // what the translator was asked, "" for nothing
    std::string source;
    std::optional<std::string> resolved;
  };
  const Case cases[] = {
      {"FoundOffline", {"Haus", "de", "en"}, "", "offline", std::nullopt},
      // No lemma of its own: the word goes out as sent, with the normalised codes.
      {"WordAsSent", {"Kätzchen", "pt-BR", "en"}, "Kätzchen pt en", "online", std::nullopt},
      // The lemma differs and no file lists it: the lemma goes out and the answer names it.
      {"LemmaGoesOut", {"Mäuse", "de", "en"}, "maus de en", "online", "maus"},
      {"OfflineOnly", {"Mäuse", "de", "en", true}, "", "offline", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    online_.calls.clear();
    db::LookupResult r = look(c.request);
    EXPECT_EQ(online_.calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
    EXPECT_EQ(r.word, c.request.word);
    EXPECT_EQ(r.source, c.source);
    EXPECT_EQ(r.resolved_lemma, c.resolved);
  }

  // The translator down: the empty offline answer, not an error.
  online_.down = true;
  db::LookupResult down = look({"Mäuse", "de", "en"});
  EXPECT_EQ(down, (db::LookupResult{"Mäuse", std::nullopt, {}, "offline"}));

  // The setting off: the translator is not asked.
  online_.down = false;
  online_.calls.clear();
  shell::save_online_lookup(paths_, false);
  EXPECT_EQ(look({"Mäuse", "de", "en"}).source, "offline");
  EXPECT_TRUE(online_.calls.empty());
}

// A source's empty article ("all /l/") is stored as an entry without senses: it shows after the
// entries that mean something, and when it is all there is, the translator answers instead.
TEST_F(WordLookup, EntriesWithoutMeaningComeLast) {
  add("en-nl.sqlite", "en", "nl",
      {{1, "all", "other", "/l/", "[]"}, {2, "after", "other", "/ɑːftər/", "[]"}, {3, "all", "noun", std::nullopt}});
  add("en-nl_second.sqlite", "en", "nl", {{1, "all", "other", std::nullopt, R"([{"glosses":["alle"]}])"}});
  struct Case {
    const char* word;
    bool offline_only;
    std::string answer;  // lemma/pos of each entry
    std::string source;
  };
  const Case cases[] = {
      {"all", true, "all/noun all/other all/other", "offline"},
      {"after", true, "after/other", "offline"},
      {"after", false, "after/translation", "online"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + (c.offline_only ? " offline" : ""));
    LookupRequest request{c.word, "en", "nl"};
    request.offline_only = c.offline_only;
    db::LookupResult r = look(request);
    EXPECT_EQ(summary(r), c.answer);
    EXPECT_EQ(r.source, c.source);
    if (std::string(c.word) == "all") {
      EXPECT_EQ(r.entries.back().senses, "[]");
    }
  }
}

TEST_F(WordLookup, FrequencyRankPerEntry) {
  add("ja-de.sqlite", "ja", "de", {{1, "x", "n", std::nullopt}, {2, "かく", "n", "かく"}, {3, "y", "n", std::nullopt}});
  testing::write_frequency_list(dictionaries() / "freq/ja_list.sqlite", {{"x", std::nullopt, 300, "300"},
                                                                         {"x", std::nullopt, 120, "first 120"},
                                                                         {"x", std::nullopt, 120, "second 120"},
                                                                         {"かく", "カク", 900, std::nullopt},
                                                                         {"かく", std::nullopt, 5, "5"}});
  testing::register_frequency_list(*pool_, "ja_list.sqlite", "ja");
  struct Case {
    const char* word;
    std::optional<db::DictFrequency> want;
  };
  const Case cases[] = {
      {"x", db::DictFrequency{120, "first 120"}},      // the smallest rank, the first of a tie
      {"かく", db::DictFrequency{900, std::nullopt}},  // the reading matches, whatever the rank
      {"y", std::nullopt},                             // no row: no frequency
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    db::LookupResult r = look({c.word, "ja", "de", true, "ja-de.sqlite"});
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].frequency, c.want);
  }
  // Other languages have no list: no frequency, no failure.
  EXPECT_EQ(look({"Haus", "de", "en", true}).entries[0].frequency, std::nullopt);
}

TEST_F(WordLookup, AFileThatCannotBeOpenedFailsTheWholeLookup) {
  testing::write_frequency_list(dictionaries() / "freq/de_list.sqlite", {{"Haus", std::nullopt, 1, std::nullopt}});
  testing::register_frequency_list(*pool_, "de_list.sqlite", "de");
  EXPECT_EQ(look({"Haus", "de", "en", true}).entries[0].frequency, (db::DictFrequency{1, std::nullopt}));

  // The frequency list deleted outside the app: entries were found, yet the lookup fails.
  conns_.forget_dict_pool(dictionaries() / "freq/de_list.sqlite");
  fs::remove(dictionaries() / "freq/de_list.sqlite");
  const std::string freq = (dictionaries() / "freq/de_list.sqlite").string();
  EXPECT_TRUE(test::error_of([&] {
                look({"Haus", "de", "en", true});
              }).starts_with(fmt::format("Failed to open dictionary {}: ", freq)));
  EXPECT_FALSE(fs::exists(freq));  // never created by the attempt

  // A missing dictionary file fails it too, although the other file has the word. (An open pool
  // would go on reading the unlinked file, so the next start of the app is what meets it.)
  conns_.forget_dict_pool(dictionaries() / "de-en_two.sqlite");
  fs::remove(dictionaries() / "de-en_two.sqlite");
  const std::string two = (dictionaries() / "de-en_two.sqlite").string();
  EXPECT_TRUE(test::error_of([&] {
                look({"Baum", "de", "en", true});
              }).starts_with(fmt::format("Failed to open dictionary {}: ", two)));

  // The whole folder gone: the first registered file fails the lookup, and reading makes no folder.
  conns_.forget_dict_pool(dictionaries() / "de-en_one.sqlite");
  fs::remove_all(dictionaries());
  const std::string one = (dictionaries() / "de-en_one.sqlite").string();
  EXPECT_TRUE(test::error_of([&] {
                look({"Baum", "de", "en", true});
              }).starts_with(fmt::format("Failed to open dictionary {}: ", one)));
  EXPECT_FALSE(fs::exists(dictionaries()));
}

TEST_F(WordLookup, RowsOfOtherTypesAreSkipped) {
  auto conn = db::Connection::open_standalone(dictionaries() / "de-en_one.sqlite");
  conn->execute("INSERT INTO entries (id, lemma, pos, senses) VALUES (9, 'Haus', 'noun', x'00')");
  conn.reset();
  EXPECT_EQ(summary(look({"Haus", "de", "en", true, "de-en_one.sqlite"})), "Haus/noun");
}

// Another process on the same data folder (varnook-invoke, a second instance: here another
// connection to the application database, and files put in place or removed as its imports and
// deletes do) changes the registry while this one keeps its rows and open files. The next lookup
// answers from what is installed now, never from a replaced or unlinked file.
TEST_F(WordLookup, ChangesMadeByAnotherProcessAreSeen) {
  auto other = db::Connection::open_standalone(pool_->file());
  auto glosses = [&] {
    std::string out;
    for (const db::DictEntry& e : look({"chat", "fr", "en", true}).entries) out += e.senses;
    return out;
  };
  auto file = [&](const std::string& gloss) {
    const fs::path built = tmp_ / ("build-" + gloss + ".sqlite");
    testing::write_dictionary(built, {{1, "chat", "noun", std::nullopt, R"([{"glosses":[")" + gloss + R"("]}])"}});
    fs::rename(built, dictionaries() / "fr-en.sqlite");
  };
  EXPECT_EQ(glosses(), "");  // nothing installed: the empty rows are kept

  file("cat");
  other->cached("INSERT INTO installed_dictionaries (source_lang, target_lang, filename, quality) VALUES (?, ?, ?, ?)")
      .run("fr", "en", "fr-en.sqlite", "imported");
  EXPECT_EQ(glosses(), R"([{"glosses":["cat"]}])");

  // A re-import: the new file renamed over the open one, then its row written again.
  file("tomcat");
  other->cached("UPDATE installed_dictionaries SET entry_count = 1 WHERE filename = ?").run("fr-en.sqlite");
  EXPECT_EQ(glosses(), R"([{"glosses":["tomcat"]}])");

  // A delete: the row, then the file. The pool still open on it must not answer.
  other->cached("DELETE FROM installed_dictionaries WHERE filename = ?").run("fr-en.sqlite");
  fs::remove(dictionaries() / "fr-en.sqlite");
  EXPECT_EQ(glosses(), "");
}

// A lookup that read the registry just before a delete finds the file gone: with its row gone
// too, the answer is that of the other dictionaries; a file that is missing while still
// registered fails the lookup as before.
TEST_F(WordLookup, AFileDeletedWhileTheLookupRanIsPassedOver) {
  struct Case {
    const char* name;
    bool registered;
    bool fails;
  };
  const Case cases[] = {{"RowGone", false, false}, {"RowStays", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.registered) testing::register_dictionary(*pool_, "de-en_gone.sqlite", "de", "en");
    look({"casa", "pt", "en", true});  // whatever changed in the database is seen here
    // The rows as they were kept before the delete, which no change has told of yet.
    conns_.language_files("de", [] { return LanguageFiles{{"de-en_one.sqlite", "de-en_gone.sqlite"}, {}}; });
    const std::string error = test::error_of([&] {
      EXPECT_EQ(summary(look({"Baum", "de", "en", true})), "Baum/noun");
    });
    EXPECT_EQ(error.starts_with("Failed to open dictionary"), c.fails) << error;
  }
}

TEST(CapAnswer, KeepsTheEntriesThatFitAndSaysWhatWasLeftOut) {
  auto entry = [](int64_t id, std::string senses) {
    db::DictEntry e;
    e.id = id;
    e.lemma = "big";
    e.pos = "noun";
    e.senses = std::move(senses);
    return e;
  };
  const std::string plain(10'000, 'a');
  const std::string control(3'000, '\x01');  // six bytes each once written out
  struct Case {
    const char* name;
    std::vector<std::string> senses;
    size_t budget;
    size_t kept;
    std::string note;
  };
  const Case cases[] = {
      {"AllFit", {plain, plain, plain}, 40'000, 3, ""},
      {"TwoFit",
       {plain, plain, plain},
       25'000,
       2,
       "1 more article for this word was left out: it holds 10000 bytes of text, more than one answer can show."},
      {"NoneFit",
       {plain, plain},
       5'000,
       0,
       "2 more articles for this word were left out: together they hold 20000 bytes of text, more than one answer can "
       "show."},
      {"EscapesCount",
       {control, control},
       25'000,
       1,
       "1 more article for this word was left out: it holds 3000 bytes of text, more than one answer can show."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::LookupResult result{"big", std::nullopt, {}, "offline"};
    for (size_t i = 0; i < c.senses.size(); ++i)
      result.entries.push_back(entry(static_cast<int64_t>(i + 1), c.senses[i]));
    cap_answer(result, c.budget);
    if (c.note.empty()) {
      EXPECT_EQ(result.entries.size(), c.senses.size());
      continue;
    }
    ASSERT_EQ(result.entries.size(), c.kept + 1);
    for (size_t i = 0; i < c.kept; ++i) EXPECT_EQ(result.entries[i].id, static_cast<int64_t>(i + 1));
    const db::DictEntry& note = result.entries.back();
    EXPECT_EQ(note.id, 0);
    EXPECT_EQ(note.lemma, "big");
    EXPECT_EQ(note.pos, "");
    EXPECT_EQ(note.senses, R"([{"glosses":[")" + c.note + R"("]}])");
  }
}

// Five articles of 8 MiB for one word would be a 40 MiB answer, more than the page's channel
// carries: the lookup answers those that fit and the note.
TEST_F(WordLookup, AnAnswerTooLargeForTheChannelIsCut) {
  // Five articles of the word, each its own (one the same as another would be shown once).
  auto senses = [](int64_t id) {
    return R"([{"glosses":[")" + std::string(8 << 20, 'a') + std::to_string(id) + R"("]}])";
  };
  std::vector<EntryRow> rows;
  for (int64_t id = 1; id <= 5; ++id) rows.push_back({id, "gros", "adj", std::nullopt, senses(id)});
  add("fr-en.sqlite", "fr", "en", rows);
  const db::LookupResult result = look({"gros", "fr", "en", true});
  ASSERT_EQ(result.entries.size(), 4u);
  EXPECT_EQ(result.entries[2].senses, senses(3));
  EXPECT_EQ(result.entries[3].senses,
            R"([{"glosses":["2 more articles for this word were left out: together they hold 16 MiB of text, more )"
            R"(than one answer can show."]}])");
}

}  // namespace
}  // namespace dictionary
