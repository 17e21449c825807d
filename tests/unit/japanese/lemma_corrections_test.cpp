// The correction tables: the parser's rules on small texts, and the sixteen embedded tables.

#include <gtest/gtest.h>

#include "japanese/japanese.h"

namespace japanese {
namespace {

TEST(ParseLemmaCorrections, DropsCommentsAndNonStringsLaterKeyWins) {
  // The raw text starts and ends with a space, so white space around the object is accepted, while
  // the next test shows that other text after it is not.
  const LemmaCorrections got = parse_lemma_corrections(R"( {
    "_comment": "x", "_section_3": "y", "_": "z",
    "went": "go", "n": 1, "o": {"a": "b"}, "l": ["a"], "nil": null,
    "ground": "grind", "ground": "ground", "": "empty"
  } )");
  // Three entries are left of eleven members. The three keys that start with an underscore go, and
  // so do the values that are a number, an object, an array or null. The second "ground" replaces
  // "grind", and the empty key is kept like any other.
  const LemmaCorrections want = {{"went", "go"}, {"ground", "ground"}, {"", "empty"}};
  EXPECT_EQ(got, want);
}

TEST(ParseLemmaCorrections, MalformedTextsFailWithOneMessage) {
  // In order: no text, two valid JSON values that are not objects, text after the object, a member
  // without a value, and a trailing comma.
  for (const char* text : {"", "[]", "\"a\"", "{\"a\": \"b\"} x", "{\"a\": }", "{\"a\": \"b\",}"}) {
    SCOPED_TRACE(text);
    try {
      parse_lemma_corrections(text);
      // Reached only if the parser returned. FAIL leaves the whole test, so the texts after this
      // one are then not tried.
      FAIL() << "parsed";
    } catch (const shell::Error& e) {
      // The message is the same for every text and gives no position, so SCOPED_TRACE is what
      // tells which text failed.
      EXPECT_STREQ(e.what(), "lemmatizer corrections JSON is malformed");
    }
  }
}

TEST(EmbeddedCorrections, SixteenTablesWithTheirTellingRows) {
  struct Row {
    const char* code;
    const char* form;
    const char* lemma;
  };
  // Rows whose lemma equals the form matter too: "ground" must be present as itself to override a
  // pack that files it under "grind". Romanian "şi" (cedilla) and "și" (comma below) differ in
  // bytes, so each needs its own row.
  const Row rows[] = {
      {"en", "went", "go"},
      {"en", "worse", "bad"},
      {"en", "wives", "wife"},
      {"en", "ground", "ground"},
      {"es", "son", "ser"},
      {"es", "mejor", "bueno"},
      {"es", "poquito", "poco"},
      {"fr", "sommes", "être"},
      {"fr", "ma", "mon"},
      {"fr", "ouais", "oui"},
      {"it", "era", "essere"},
      {"it", "caffe", "caffè"},
      {"de", "hast", "haben"},
      {"de", "mehr", "viel"},
      {"de", "den", "der"},
      {"de", "das", "das"},
      {"de", "etwas", "etwas"},
      {"de", "backends", "backend"},
      {"da", "filer", "fil"},
      {"da", "så", "så"},
      {"nb", "når", "når"},
      {"sv", "bort", "bort"},
      {"nl", "gegevens", "gegeven"},
      {"nl", "huizen", "huis"},
      {"nl", "wou", "willen"},
      {"el", "ήταν", "είμαι"},
      {"sv", "är", "vara"},
      {"sv", "sak", "sak"},
      {"da", "jer", "I"},
      {"da", "bøger", "bog"},
      {"nb", "meget", "mye"},
      {"nb", "å", "å"},
      {"ro", "şi", "şi"},
      {"ro", "și", "și"},
      {"ro", "roşii", "roşu"},
      {"ro", "roșii", "roșu"},
      {"pt", "rapidamente", "rápido"},
      {"pt", "casinha", "casa"},
      {"ru", "меня", "я"},
      {"ru", "детей", "ребёнок"},
      {"pl", "ludzie", "człowiek"},
      {"uk", "йду", "іти"},
      {"uk", "це", "цей"},
      {"cs", "lepší", "dobrý"},
      {"cs", "řekni", "říci"},
      {"cs", "budu", "být"},
      {"cs", "chci", "chtít"},
      {"el", "είπα", "λέω"},
      {"el", "εμένα", "εγώ"},
      {"es", "una", "uno"},
      {"it", "dei", "dei"},
      {"pt", "nós", "nós"},
      {"ro", "a", "a"},
      {"cs", "je", "být"},
      {"cs", "ale", "ale"},
      {"cs", "těchto", "tento"},
      {"cs", "buď", "buď"},
      {"cs", "kromě", "kromě"},
      {"cs", "tři", "tři"},
      {"ru", "при", "при"},
      {"ru", "стали", "стать"},
      {"ru", "куклами", "кукла"},
      {"uk", "даних", "дані"},
      {"uk", "та", "та"},
      {"uk", "файла", "файл"},
      {"uk", "різні", "різний"},
      {"pl", "ta", "ten"},
      {"pl", "tamtego", "tamten"},
      {"pl", "poleceń", "polecenie"},
      {"el", "εξόδου", "έξοδος"},
      {"el", "ρυθμίσεις", "ρύθμιση"},
      {"fr", "données", "donnée"},
      {"fr", "puis-je", "pouvoir"},
      {"fr", "pendant", "pendant"},
      {"es", "estado", "estado"},
      {"it", "punto", "punto"},
      {"pt", "saída", "saída"},
      {"ro", "linii", "linie"},
      {"fr", "values", "value"},
      {"es", "dura", "durar"},
      {"pt", "partido", "partido"},
      {"it", "be", "be"},
      {"ro", "ultimul", "ultim"},
      {"fr", "secondes", "seconde"},
      {"uk", "неповністю", "неповністю"},
      {"cs", "vzhledem", "vzhledem"},
      {"cs", "přede", "před"},
      {"ru", "сокетов", "сокет"},
      {"ru", "чем", "чем"},
      {"cs", "lži", "lež"},
      {"el", "απέτυχε", "αποτυγχάνω"},
      {"pl", "sie", "się"},
      {"pt", "ama", "amar"},
      {"ro", "doua", "doi"},
      {"es", "sed", "sed"},
      {"it", "tempi", "tempo"},
      {"fr", "bios", "bios"},
      {"it", "politica", "politica"},
      {"pl", "cos", "coś"},
      {"pl", "dwukropkami", "dwukropek"},
      {"cs", "kupte", "koupit"},
      {"ru", "ада", "ад"},
      {"cs", "let", "rok"},
      {"pl", "tez", "też"},
      {"nl", "bits", "bit"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.code) + " " + r.form);
    const LemmaCorrections* table = lemma_corrections(r.code);
    // Stops the test before a null table is dereferenced on the next line.
    ASSERT_NE(table, nullptr);
    auto it = table->find(r.form);
    // A missing row ends the test here, before `it->second` would read past the end; a wrong lemma
    // below is only recorded and the loop goes on.
    ASSERT_NE(it, table->end());
    EXPECT_EQ(it->second, r.lemma);
  }
  // Every table parses; only the sixteen codes have one, and codes are matched exactly.
  for (const char* code :
       {"en", "es", "fr", "it", "de", "nl", "el", "sv", "da", "nb", "ro", "pt", "ru", "pl", "uk", "cs"})
    EXPECT_NE(lemma_corrections(code), nullptr) << code;
  // There is no fallback from "pt-BR" to "pt" or from "no" to "nb" here, although the lemma
  // registry accepts both codes, so a caller has to normalise the code first.
  for (const char* code : {"fi", "no", "pt-BR", "EN", "ja", ""}) EXPECT_EQ(lemma_corrections(code), nullptr) << code;
  // An exact count of distinct forms: adding or removing a Danish one means changing this number.
  EXPECT_EQ(lemma_corrections("da")->size(), 85u);
  // CC 81 is the UTF-8 form of U+0301, the combining acute used as a stress mark. Lookups strip it
  // from Ukrainian pack lemmas, so a correction that carried it would name the same word by a
  // different string.
  for (const auto& [form, lemma] : *lemma_corrections("uk"))
    EXPECT_EQ(lemma.find("\xCC\x81"), std::string::npos) << form;
}

}  // namespace
}  // namespace japanese
