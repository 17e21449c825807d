// File names built from user and source text, and the language guesses from dictionary names.

#include <gtest/gtest.h>

#include <tuple>

#include "dictdata/dictdata.h"
#include "dictdata/language_names.h"
#include "shell/shell.h"
#include "support/temp_dir.h"

namespace dictdata {
namespace {

TEST(DictFileNames, FromLanguagesAndBookNames) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"Plain", imported_dict_file_name("de", "en", "sample-deu-eng"), "de-en_sample-deu-eng.sqlite"},
      {"Punctuation", imported_dict_file_name("da", "en", "Dansk–Engelsk Ordbog (2024)"),
       "da-en_dansk_engelsk_ordbog__2024_.sqlite"},
      {"EmptyName", imported_dict_file_name("de", "en", ""), "de-en.sqlite"},
      {"FiftyLetters", imported_dict_file_name("de", "en", std::string(50, 'A')),
       "de-en_" + std::string(40, 'a') + ".sqlite"},
      // 14 kanji are 42 bytes: the cut keeps whole characters, 13 of them.
      {"CutAtCharacter", freq_list_file_name("ja", "日本語日本語日本語日本語日本"),
       "ja_日本語日本語日本語日本語日.sqlite"},
      {"FreqPunctuation", freq_list_file_name("ja", "Frequency — Anime & Drama 2024"),
       "ja_frequency___anime___drama_2024.sqlite"},
      {"FreqCut", freq_list_file_name("ja", "Japanese Wikipedia word frequency list (2023 dump)"),
       "ja_japanese_wikipedia_word_frequency_list__.sqlite"},
      {"FreqEmpty", freq_list_file_name("ja", "()"), "ja___.sqlite"},
      {"FreqNothing", freq_list_file_name("ja", ""), "ja_list.sqlite"},
      {"GreekFinalSigma", sanitize_file_stem("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// The folder that keeps a dictionary's sources is named after its book name, which the file
// chooses: a name past what a folder name may hold failed the import with "File name too long".
TEST(DictFileNames, SourceFolderFromBookName) {
  test::TempDir dir;
  shell::Paths paths;
  paths.data_dir = dir / "data";
  auto repeated = [](std::string_view text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
  };
  struct Case {
    const char* name;
    std::string book;
    std::string want;
  };
  const Case cases[] = {
      {"Kept", "Dansk–Engelsk (2024)", "Dansk_Engelsk _2024_"},
      {"Separators", "../a/b", "___a_b"},
      {"LongAscii", std::string(300, 'a'), std::string(255, 'a')},
      // "é" takes two bytes: after "a", 127 of them fill 255 bytes.
      {"LongCutAtCharacter", "a" + repeated("é", 200), "a" + repeated("é", 127)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder = dict_media_dir(paths, c.book);
    EXPECT_EQ(folder.filename().string(), c.want);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
  }
}

TEST(DictFileNames, LanguageCodesAreCheckedBeforeTheyNameAFile) {
  struct Case {
    const char* code;
    const char* want;  // nullptr: refused
  };
  const Case cases[] = {
      {"de", "de"},           {"pt-BR", "pt"}, {"pt-PT", "pt"},   {"PT-br", "PT-br"},
      {"zh-Hant", "zh-Hant"}, {"fil", "fil"},  {"../x", nullptr}, {"de/en", nullptr},
      {"", nullptr},          {"d", nullptr},  {"de-", nullptr},  {"de-abcde", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    if (c.want) {
      EXPECT_EQ(checked_language_code(c.code), c.want);
      continue;
    }
    try {
      checked_language_code(c.code);
      ADD_FAILURE() << "accepted";
    } catch (const shell::Error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("invalid language code: ") + c.code);
    }
  }
}

TEST(LanguageNames, GuessesFromDictionaryNames) {
  struct Case {
    const char* name;
    std::optional<std::string> source, target;
  };
  const Case cases[] = {
      {"English-German", "en", "de"},
      {"Dansk–Engelsk", "da", "en"},
      {"Dictionary (English-German)", "en", "de"},
      {"German (Deutsch) - English", "de", "en"},
      {"FreeDict English-German", "en", "de"},
      {"Wiktionary ru→en", "ru", "en"},
      {"Esperanto - English", std::nullopt, "en"},
      {"English – German-Russian", "en", "ru"},
      {"Big Dictionary", std::nullopt, std::nullopt},
      {"A) odd (English-German", std::nullopt, "de"},  // ')' before the last '(' falls to the separators
      // The project's name before a code pair is no "fre..." (French).
      {"freedict-pol-eng", "pl", "en"},
      {"FreeDict_deu-eng", "de", "en"},
      {"wikdict-fra-deu", "fr", "de"},
      {"French-English", "fr", "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [source, target] = guess_languages_from_name(c.name);
    EXPECT_EQ(source, c.source);
    EXPECT_EQ(target, c.target);
  }
}

// The key of a headword is what dictd's index keeps of it, case-folded.
TEST(HeadwordKeys, FoldCaseAndDropPunctuation) {
  const std::pair<const char*, const char*> cases[] = {
      {"E-Mail", "email"},
      {"hors d'oeuvre", "hors doeuvre"},
      {" Baden-Württemberg ", "badenwürttemberg"},
      {"STRASSE", "strasse"},
      {"straße", "strasse"},
      {"territoires du  nord-ouest", "territoires du nordouest"},
      {"食べる", "食べる"},
      {"+", "+"},
      {"0,062 Milliliter", "0062 milliliter"},
      {"İSİM", "isim"},
      {"GENİŞLİK", "genişlik"},
      {"İ", "i\u0307"},
  };
  for (const auto& [word, key] : cases) EXPECT_EQ(headword_key(word), key) << word;
}

// œ and æ are spelt out in the key, and the capital İ is an i; files imported before that hold
// the other key, which lookup asks for too.
TEST(HeadwordKeys, LigaturesSpeltOut) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"Œil", "oeil", "œil"},
      {"oeil", "oeil", "oeil"},
      {"Æsope", "aesope", "æsope"},
      {"cœur-à-cœur", "coeuràcoeur", "cœuràcœur"},
      {"Œ", "oe", "œ"},
      {"İnek", "inek", "i\u0307nek"},
  };
  for (const auto& [word, key, older] : cases) {
    EXPECT_EQ(headword_key(word), key) << word;
    EXPECT_EQ(headword_key_with_ligatures(word), older) << word;
  }
}

// The key with the apostrophes inside the word kept, of either kind; none when no apostrophe
// stands inside.
TEST(HeadwordKeys, ApostrophesInsideKept) {
  const std::pair<const char*, const char*> cases[] = {
      {"Jack-o'-lantern", "jacko'lantern"},
      {"Jack-o\u2019-lantern", "jacko'lantern"},
      {"rock 'n' roll", "rock 'n' roll"},
      {"'twas", ""},
      {"Achilles'", ""},
      {"id", ""},
  };
  for (const auto& [word, key] : cases) EXPECT_EQ(headword_key_with_apostrophes(word), key) << word;
}

// The spelling against which lookup weighs an entry found by its key: affix marks go, other
// punctuation stays.
TEST(HeadwordKeys, SpellingWithoutAffixMarks) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"Haus…", "haus", true},
      {"Haus...", "haus", true},
      {"Haus-", "haus", true},
      {"huis\u2010", "huis", true},
      {"-heit", "heit", true},
      {"E-Mail", "email", true},
      {"Cal\u2013Tech", "caltech", true},
      {"a.m.", "a.m.", false},
      {"geht's", "geht's", false},
      {" Haus  der\tBegegnung ", "haus der begegnung", false},
      {"Œuvre", "oeuvre", false},
      {"STRASSE", "strasse", false},
      {"-", "-", true},
      {"التّجانس", "التجانس", false},
      {"إِيقاعِيّ", "إيقاعي", false},
  };
  for (const auto& [word, spelling, marked] : cases) {
    EXPECT_EQ(headword_spelling(word), spelling) << word;
    EXPECT_EQ(has_affix_marks(word), marked) << word;
  }
}

TEST(LanguageNames, NormalisesNamesAndCodes) {
  EXPECT_EQ(normalize_language_name("  ENG "), "en");
  EXPECT_EQ(normalize_language_name("engelsk"), "en");
  EXPECT_EQ(normalize_language_name("Deutsch"), "de");
  EXPECT_EQ(normalize_language_name("日本語"), "ja");
  EXPECT_EQ(normalize_language_name("e"), std::nullopt);
  EXPECT_EQ(normalize_language_name("zh"), std::nullopt);
}

}  // namespace
}  // namespace dictdata
