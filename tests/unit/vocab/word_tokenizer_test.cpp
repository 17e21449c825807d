/*
 * Checks vocab's word splitting, its choice of content words by language tag, and its lookup of a
 * Japanese reading and part of speech. Word splitting is held first against a fixed table, then
 * against a second implementation built on ICU's regular expressions, fed with random strings. The
 * Japanese tests use a scripted language support instead of a real analyser: each test fills
 * ja_tokens under the exact text it will ask for, and may read tokenize_calls to see whether the
 * analyser was asked at all.
 */
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "scripted_language_support.h"
#include "vocab/vocab.h"

namespace {

using Words = std::vector<std::string>;

struct TokenizeCase {
  const char* name;
  const char* text;
  Words want;
};

TEST(VocabTokenizeWords, MixedScripts) {
  const TokenizeCase kCases[] = {
      {"Empty", "", {}},
      {"CaseFolded", "Don't don't DON'T", {"don't"}},
      {"ApostrophesKeptApart", "l'homme l\u2019homme", {"l'homme", "l\u2019homme"}},
      {"LeftQuoteJoins", "rock\u2018n\u2019roll", {"rock\u2018n\u2019roll"}},
      {"Hyphenated", "mother-in-law rock-'n'-roll", {"mother-in-law", "rock-'n'-roll"}},
      {"TrailingJoiners", "well- dogs'", {"well-", "dogs'"}},
      {"LeadingJoinersDropped", "'tis -ish", {"tis", "ish"}},
      {"JoinerRun", "a--b", {"a--b"}},
      {"DigitsSplit", "abc123def", {"abc", "def"}},
      {"UnderscoreSplits", "snake_case", {"snake", "case"}},
      {"DigitsOnly", "12 345 6.7 ٣٤", {}},
      {"DigitAfterHyphen", "COVID-19", {"covid-"}},
      {"Cyrillic", "Привет, МИР! мир", {"привет", "мир"}},
      {"GreekFinalSigma", "ΟΔΟΣ", {"οδο\u03c2"}},
      {"GreekLoneSigma", "Σ", {"\u03c3"}},
      // Final_Sigma looks only at the match: the hyphen is not case-ignorable, the apostrophe is.
      {"GreekSigmaBeforeHyphen", "ΟΔΟΣ-ΑΒ", {"οδο\u03c2-αβ"}},
      {"GreekSigmaBeforeApostrophe", "ΟΔΟΣ'Α", {"οδο\u03c3'α"}},
      {"GreekSigmaBeforeDigit", "ΟΔΟΣ1", {"οδο\u03c2"}},
      {"DottedCapitalI", "İstanbul", {"i\u0307stanbul"}},
      {"CombiningAccentEndsWord", "cafe\u0301 caf\u00e9", {"cafe", "caf\u00e9"}},
      {"VowelSignsSplit", "हिन्दी", {"ह", "न", "द"}},
      {"CjkRunIsOneWord", "東京タワーへ行く。東京", {"東京タワーへ行く", "東京"}},
      {"CjkBesideLatin", "東京abc", {"東京abc"}},
      {"Emoji", "I\u2764\ufe0fNY \U0001F600cats \U0001F44D\U0001F3FD", {"i", "ny", "cats"}},
      {"FirstOccurrenceOrder", "b a b c a", {"b", "a", "c"}},
      {"IllFormedUtf8Splits",
       "ab\xFF"
       "cd\xC3",
       {"ab", "cd"}},
  };
  // Comparing whole vectors checks order and uniqueness too: "b a b c a" must give exactly b, a,
  // c.
  for (const TokenizeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vocab::tokenize_words(c.text), c.want);
  }
}

// The word pattern, run by ICU's regular-expression engine: the reference the scanner must match.
Words oracle_tokenize(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  // A match starts with a letter and runs on over letters, apostrophes, curly quotes and hyphens.
  // Digits, underscores and combining marks are in neither class, so they end it: "COVID-19"
  // matches "COVID-" and the digits start nothing new.
  static const icu::UnicodeString pattern =
      icu::UnicodeString::fromUTF8("\\p{L}[\\p{L}'\\x{2018}\\x{2019}\\-]*(?:['\\x{2018}\\x{2019}\\-]\\p{L}+)*");
  icu::RegexMatcher matcher(pattern, 0, status);
  // This is EXPECT because gtest's ASSERT macros return without a value, which a function
  // returning Words can't do.
  EXPECT_TRUE(U_SUCCESS(status));
  icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
  // The matcher refers to this string and doesn't copy it, so input must stay alive and unchanged
  // until the loop ends.
  matcher.reset(input);
  Words out;
  std::unordered_set<std::string> seen;
  while (matcher.find(status)) {
    icu::UnicodeString match = matcher.group(status);
    match.toLower(icu::Locale::getRoot());
    std::string word;
    // toUTF8String appends, which is why word is declared afresh for each match.
    match.toUTF8String(word);
    // Duplicates are judged after lower-casing, so "Don't" and "DON'T" count as one. The set only
    // answers "seen before?", while the vector keeps the order of first occurrence.
    if (seen.insert(word).second) out.push_back(word);
  }
  return out;
}

TEST(VocabTokenizeWords, AgreesWithRegexOracle) {
  // Every piece is a whole character, so the joined text is well-formed UTF-8; broken bytes are
  // tried only in the table above.
  const std::vector<std::string> pieces = {
      "a",  "Z", "é",      "É", "ß", "Σ", "σ", "ς", "Ο",      "δ",      "Ж", "ж", "東",         "京",     "か", "ナ",
      "ー", "İ", "\u0301", "1", "٣", "_", " ", "'", "\u2018", "\u2019", "-", ".", "\U0001F600", "\u00a0", "ǅ"};
  // With a fixed seed, one standard library build produces the same texts on every run, so a
  // failure comes back.
  std::mt19937 rng(20261213);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 24);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // The length is drawn once, in the loop's initialiser; 0 gives the empty text.
    for (int i = length(rng); i > 0; --i) text += pieces[pick(rng)];
    SCOPED_TRACE(text);
    ASSERT_EQ(vocab::tokenize_words(text), oracle_tokenize(text));
  }
}

struct TagCase {
  const char* tag;
  bool japanese;
};

TEST(VocabContentWords, JapaneseTagsTakeTheAnalyser) {
  vocab_test::ScriptedLanguageSupport lang;
  lang.analyser_installed = true;
  lang.ja_tokens["Abc"] = {{"Abc", "Abc", "", "名詞", 0, 3}};
  // The tag counts as Japanese when its part before "-" or "_" is exactly "ja" in either case.
  // "jpn" and "ja1" are too long, "j" is too short, and the leading space in " ja" isn't trimmed.
  const TagCase kCases[] = {{"ja", true},    {"JA", true},    {"Ja", true},   {"ja-JP", true},
                            {"ja_JP", true}, {"JA-jp", true}, {"jpn", false}, {"j", false},
                            {"ja1", false},  {" ja", false},  {"", false}};
  for (const TagCase& c : kCases) {
    SCOPED_TRACE(c.tag);
    // The analyser keeps the case of Latin words; the word pattern lower-cases them.
    EXPECT_EQ(vocab::content_words_for_lang(lang, "Abc", c.tag), Words{c.japanese ? "Abc" : "abc"});
  }
}

TEST(VocabContentWords, JapaneseLemmasOfContentTokens) {
  vocab_test::ScriptedLanguageSupport lang;
  lang.analyser_installed = true;
  const std::string text = "iPhoneを買った。また買う";
  // The particle and the full stop drop out. 買った and 買う share the lemma 買う, which is listed once
  // at its first place, and また has an empty lemma, so its surface form stands in. The numbers are
  // byte offsets: を is three bytes, 6 to 9.
  lang.ja_tokens[text] = {
      {"iPhone", "iPhone", "", "名詞", 0, 6},      {"を", "を", "を", "助詞", 6, 9},
      {"買った", "買う", "かった", "動詞", 9, 18}, {"。", "。", "", "補助記号", 18, 21},
      {"また", "", "また", "副詞", 21, 27},        {"買う", "買う", "かう", "動詞", 27, 33},
  };
  EXPECT_EQ(vocab::content_words_for_lang(lang, text, "ja"), (Words{"iPhone", "買う", "また"}));
}

TEST(VocabContentWords, FallsBackWithoutAnalyser) {
  vocab_test::ScriptedLanguageSupport lang;  // UniDic not installed
  // The lower-cased "tower" shows that the word pattern did the work after the analyser failed.
  EXPECT_EQ(vocab::content_words_for_lang(lang, "東京 Tower へ", "ja"), (Words{"東京", "tower", "へ"}));
  EXPECT_EQ(vocab::content_words_for_lang(lang, "", "ja"), Words{});
  EXPECT_EQ(lang.tokenize_calls, 1);  // the empty text never reached the analyser

  vocab::UninstalledLanguageSupport uninstalled;
  EXPECT_EQ(vocab::content_words_for_lang(uninstalled, "Die Katze", "ja"), (Words{"die", "katze"}));
}

TEST(VocabJapaneseReading, LongestContentTokenDecides) {
  vocab_test::ScriptedLanguageSupport lang;
  lang.analyser_installed = true;
  lang.ja_tokens["の本"] = {{"の", "の", "の", "助詞", 0, 3}, {"本", "本", "ほん", "名詞", 3, 6}};
  lang.ja_tokens["東京駅"] = {{"東京", "東京", "とうきょう", "名詞", 0, 6}, {"駅", "駅", "えき", "名詞", 6, 9}};
  // 日本 and 本日 both span 6 bytes against 3 for 語, so the tie is between those two.
  lang.ja_tokens["日本語"] = {{"日本", "日本", "にほん", "名詞", 0, 6},
                              {"語", "語", "ご", "接尾辞", 6, 9},
                              {"本日", "本日", "ほんじつ", "名詞", 9, 15}};
  lang.ja_tokens["をに"] = {{"を", "を", "を", "助詞", 0, 3}, {"に", "に", "に", "助詞", 3, 6}};
  lang.ja_tokens["x"] = {{"x", "x", "", "", 0, 1}};
  // Cut alone, had whole: the whole word's reading, as its lemma is the whole word.
  lang.ja_tokens["関する"] = {{"関", "関", "せき", "名詞", 0, 3}, {"する", "する", "する", "動詞", 3, 9}};
  // Going by the longest token, する with 6 bytes would win over 関 with 3 and give the wrong
  // reading; the whole-word entry must come before it.
  lang.ja_whole_words["関する"] = {"関する", "関する", "かんする", "動詞", 0, 9};

  auto noun = vocab::japanese_reading_and_pos(lang, "の本", "ja");
  EXPECT_EQ(noun.reading, "ほん");
  EXPECT_EQ(noun.part_of_speech, "名詞");
  EXPECT_EQ(vocab::japanese_reading_and_pos(lang, "東京駅", "ja-JP").reading, "とうきょう");
  EXPECT_EQ(vocab::japanese_reading_and_pos(lang, "日本語", "JA").reading, "ほんじつ");  // a tie: the last wins
  EXPECT_EQ(vocab::japanese_reading_and_pos(lang, "をに", "ja").reading, "を");          // particles only: the first
  EXPECT_EQ(vocab::japanese_reading_and_pos(lang, "関する", "ja").reading, "かんする");
  auto bare = vocab::japanese_reading_and_pos(lang, "x", "ja");
  // Empty strings from the analyser come out as nullopt, not as empty values.
  EXPECT_EQ(bare.reading, std::nullopt);
  EXPECT_EQ(bare.part_of_speech, std::nullopt);
}

TEST(VocabJapaneseReading, OtherLanguagesAndFailuresGiveNothing) {
  vocab_test::ScriptedLanguageSupport lang;
  auto english = vocab::japanese_reading_and_pos(lang, "book", "en");
  EXPECT_EQ(english.reading, std::nullopt);
  EXPECT_EQ(lang.tokenize_calls, 0);  // the analyser is not started for other languages
  auto missing = vocab::japanese_reading_and_pos(lang, "本", "jpn");
  EXPECT_EQ(missing.reading, std::nullopt);
  auto not_installed = vocab::japanese_reading_and_pos(lang, "本", "ja");
  EXPECT_EQ(not_installed.reading, std::nullopt);
  EXPECT_EQ(not_installed.part_of_speech, std::nullopt);
  // Of the three lookups only the one tagged "ja" reached the analyser, and its failure gave empty
  // fields rather than an error.
  EXPECT_EQ(lang.tokenize_calls, 1);
}

}  // namespace
