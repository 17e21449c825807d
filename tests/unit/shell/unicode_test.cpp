#include "shell/unicode.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(TrimWhiteSpace, OnlyUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space("  Das Haus. \n"), "Das Haus.");
  EXPECT_EQ(trim_white_space("\u00a0\u0085x\u3000"), "x");
  EXPECT_EQ(trim_white_space("\t\xE2\x80\xA8 x y \xC2\x85"), "x y");  // U+2028, U+0085
  // U+200B is not White_Space, so it stays.
  EXPECT_EQ(trim_white_space("\u200bx"), "\u200bx");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
  EXPECT_EQ(trim_white_space(" \t "), "");
  EXPECT_EQ(trim_white_space(""), "");
  // The end is trimmed backwards: a four-byte character stays whole, and an ill-formed byte
  // (a stray continuation, a cut sequence) is text, even right after white space.
  EXPECT_EQ(trim_white_space_end("x\xF0\x9F\x98\x80\u3000 "), "x\xF0\x9F\x98\x80");
  EXPECT_EQ(trim_white_space("\xE2\x80\xA8x \xE2\x80\xA8\x80"), "x \xE2\x80\xA8\x80");
  EXPECT_EQ(trim_white_space_end("x \xE2\x80"), "x \xE2\x80");
  EXPECT_EQ(trim_white_space_end("\x85 \t"), "\x85");
}

struct Validity {
  const char* name;
  std::string text;
  std::optional<size_t> fault_at;  // none: valid
  bool truncated = false;
};

TEST(Utf8Validity, OneStrictRule) {
  const Validity kCases[] = {
      {"Ascii", "plain", std::nullopt},
      {"Empty", "", std::nullopt},
      {"TwoThreeFourBytes", "\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80", std::nullopt},
      {"HighestScalar", "\xF4\x8F\xBF\xBF", std::nullopt},
      {"LastBeforeSurrogates", "\xED\x9F\xBF", std::nullopt},
      {"OverlongSlash", "a\xC0\xAF", 1},
      {"OverlongThreeByteSlash", "\xE0\x80\xAF", 0},
      {"OverlongFourByte", "\xF0\x80\x80\xAF", 0},
      {"Surrogate", "ab\xED\xA0\x80", 2},
      {"AboveMax", "\xF4\x90\x80\x80", 0},
      {"LeadF5", "\xF5\x80\x80\x80", 0},
      {"StrayContinuation", "x\x80", 1},
      {"MissingContinuationMidText", "\xE3\x81(", 0},
      {"TruncatedAtEnd", "ok\xE3\x81", 2, true},
      {"TruncatedLeadAlone", "\xF0", 0, true},
  };
  for (const Validity& c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<Utf8Fault> fault = find_invalid_utf8(c.text);
    EXPECT_EQ(is_valid_utf8(c.text), !c.fault_at);
    ASSERT_EQ(fault.has_value(), c.fault_at.has_value());
    if (!fault) continue;
    EXPECT_EQ(fault->offset, *c.fault_at);
    EXPECT_EQ(fault->truncated, c.truncated);
  }
}

TEST(Utf8Validity, LossyFormReplacesEachRefusedByte) {
  EXPECT_EQ(lossy_utf8("a\xC0\xAF"
                       "b"),
            "a\uFFFD\uFFFD"
            "b");
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(lossy_utf8("\xE3\x81\x82\xE3\x81"), "\u3042\uFFFD\uFFFD");
  EXPECT_EQ(lossy_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(CodePoints, IllFormedBytesCountOneEach) {
  size_t i = 0;
  std::string text =
      "\xF0\x9F\x98\x80\xFF"
      "a";
  EXPECT_EQ(decode_code_point(text, i), U'\U0001F600');
  EXPECT_EQ(i, 4u);
  EXPECT_EQ(decode_code_point(text, i), std::nullopt);
  EXPECT_EQ(i, 5u);
  EXPECT_EQ(code_point_count(text), 3u);
  EXPECT_EQ(code_point_count("\xE3\x81"), 2u);
  EXPECT_EQ(last_code_point("Ende\xE3\x80\x82"), U'\u3002');
  EXPECT_EQ(last_code_point("x\xE3\x80"), kReplacementCharacter);
}

TEST(CodePoints, EncodeRoundTripsEveryLength) {
  const char32_t kPoints[] = {U'A',      U'\u00e9',     U'\u07ff',     U'\u0800',    U'\u3042',
                              U'\uffff', U'\U00010000', U'\U0001F600', U'\U0010FFFF'};
  const char* kBytes[] = {"A",
                          "\xC3\xA9",
                          "\xDF\xBF",
                          "\xE0\xA0\x80",
                          "\xE3\x81\x82",
                          "\xEF\xBF\xBF",
                          "\xF0\x90\x80\x80",
                          "\xF0\x9F\x98\x80",
                          "\xF4\x8F\xBF\xBF"};
  for (size_t k = 0; k < std::size(kPoints); ++k) {
    SCOPED_TRACE(kBytes[k]);
    std::string out = "x";
    append_code_point(out, kPoints[k]);
    EXPECT_EQ(out, std::string("x") + kBytes[k]);
  }
}

TEST(CodePoints, PrefixNeverSplitsACharacter) {
  struct Case {
    const char* name;
    std::string text;
    size_t max;
    std::string want;
  };
  const std::string kanji14 = "\u65e5\u672c\u8a9e\u306e\u8f9e\u66f8\u6f22\u5b57\u8f9e\u66f8\u65e5\u672c\u8a9e\u66f8";
  const Case kCases[] = {
      {"Fits", "abc", 3, "abc"},
      {"AsciiCut", "abcdef", 4, "abcd"},
      {"FourteenKanjiKeepThirteen", kanji14, 40, kanji14.substr(0, 39)},
      {"CutInsideTheFirst", "\u3042", 2, ""},
      {"CutAfterWholeCharacter", "a\u00e9b", 3, "a\u00e9"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_prefix(c.text, c.max), c.want);
  }
}

TEST(Lines, CarriageReturnsBeforeLineFeedsGo) {
  EXPECT_EQ(split_lines("a\r\nb\nc"), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_EQ(split_lines("one\r"), (std::vector<std::string_view>{"one\r"}));  // no line feed after it
  EXPECT_EQ(split_lines("x\n"), (std::vector<std::string_view>{"x", ""}));
  EXPECT_EQ(split_lines("\r\r\n"), (std::vector<std::string_view>{"\r", ""}));
  EXPECT_EQ(split_lines(""), (std::vector<std::string_view>{""}));
}

TEST(LettersAndDigits, PropertiesOfFileNameCharacters) {
  struct Case {
    const char* name;
    char32_t cp;
    bool alphanumeric;
    bool letter_or_digit;
  };
  const Case kCases[] = {
      {"AsciiLetter", U'a', true, true},
      {"Digit", U'7', true, true},
      {"Kanji", U'\u65e5', true, true},
      {"Hyphen", U'-', false, false},
      {"Space", U' ', false, false},
      {"RomanNumeral", U'\u2163', true, false},    // Nl, Alphabetic
      {"SuperscriptTwo", U'\u00b2', true, false},  // No
      {"CombiningAcute", U'\u0301', false, false},
      {"DevanagariVowelSign", U'\u093e', true, false},  // Mc but Alphabetic
      {"EnDash", U'\u2013', false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_alphanumeric(c.cp), c.alphanumeric);
    EXPECT_EQ(is_letter_or_digit(c.cp), c.letter_or_digit);
  }
}

TEST(WhiteSpace, SplitAndBlank) {
  EXPECT_EQ(split_white_space("\u3000 um\u00a0so\n\tgut "), (std::vector<std::string_view>{"um", "so", "gut"}));
  EXPECT_EQ(split_white_space("a\xFF b"), (std::vector<std::string_view>{"a\xFF", "b"}));
  EXPECT_TRUE(split_white_space(" \u2028 ").empty());
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank("\u00a0\u3000\n"));
  EXPECT_FALSE(is_blank(" \u200b "));
  EXPECT_FALSE(is_blank(" \xFF "));  // an ill-formed byte is text
}

struct LowerCase {
  const char* name;
  const char* text;
  const char* want;
};

TEST(LowerCase, FullMappingOfTheRootLocale) {
  const LowerCase kCases[] = {
      {"Ascii", "HAUS Haus", "haus haus"},
      {"SharpS", "Straße", "straße"},
      {"Accents", "ÉTÉ", "été"},
      // İ has a full mapping to two code points; there is no Turkish tailoring of plain I.
      {"DottedCapitalI", "İstanbul", "i\u0307stanbul"},
      {"PlainCapitalI", "ISTANBUL", "istanbul"},
      {"FinalSigma", "ΟΔΟΣ", "οδο\u03c2"},
      {"LoneSigma", "Σ", "\u03c3"},
      {"SigmaInsideWord", "ΣΟΦΟΣ ΣΟΦΟΣ", "\u03c3οφο\u03c2 \u03c3οφο\u03c2"},
      {"Cyrillic", "МОСКВА", "москва"},
      {"Deseret", "\U00010400", "\U00010428"},
      {"IllFormedPassesThrough",
       "A\xFF"
       "B",
       "a\xFF"
       "b"},
  };
  for (const LowerCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lower_case(c.text), c.want);
  }
}

// Case folding makes both spellings of a word one text, where lower-casing alone does not.
TEST(UnicodeCase, FoldingAndComposition) {
  EXPECT_EQ(case_fold("STRASSE"), case_fold("straße"));
  EXPECT_EQ(case_fold("ŁABA"), "łaba");
  EXPECT_EQ(case_fold("ΣΟΦΟΣ"), case_fold("σοφος"));  // no final sigma once folded
  EXPECT_EQ(case_fold("A\xFF"), "a\xFF");
  EXPECT_EQ(composed("a\u0304 c\u0327 r\u0323"), "ā ç ṛ");
  EXPECT_EQ(composed("A\xFF"), "A\xFF");
}

// Machine text: only ASCII counts, so a non-ASCII blank or capital is kept as it is.
TEST(AsciiText, TrimAndLowerCaseLeaveOtherBytesAlone) {
  EXPECT_EQ(trim_ascii_white_space(" \t\v\f\r\n on \n"), "on");
  EXPECT_EQ(trim_ascii_white_space("\u00a0on\u3000"), "\u00a0on\u3000");
  EXPECT_EQ(trim_ascii_white_space(" \t "), "");
  EXPECT_EQ(ascii_lower_case("Out Of MEMORY"), "out of memory");
  EXPECT_EQ(ascii_lower_case("ÉTÉ İ"), "ÉtÉ İ");
  EXPECT_EQ(ascii_lower_case("@[`{"), "@[`{");  // the neighbours of A-Z and a-z
}

// The typographic and letter apostrophes become the plain one; quotation marks and the bytes
// around them stay.
TEST(Apostrophes, TypographicAndLetterOnesBecomePlain) {
  EXPECT_EQ(plain_apostrophes("l’uomo"), "l'uomo");
  EXPECT_EQ(plain_apostrophes("мʼяса м’яса м'яса"), "м'яса м'яса м'яса");
  EXPECT_EQ(plain_apostrophes("’’"), "''");
  EXPECT_EQ(plain_apostrophes("‘quoted’ «x» ʻokina"), "‘quoted' «x» ʻokina");
  EXPECT_EQ(plain_apostrophes("\xE2\x80"), "\xE2\x80");  // a cut sequence is no apostrophe
}

struct Find {
  const char* name;
  const char* text;
  const char* needle;
  std::optional<TextSpan> want;
};

TEST(LowerCase, FindAnswersTheRangeInTheOriginal) {
  const Find kCases[] = {
      {"Plain", "Das HAUS am See", "haus", TextSpan{4, 8}},
      // U+0130 (2 bytes) lower-cases to 3 bytes: the match after it must not shift.
      {"GrowingBefore", "\u0130x Ball", "ball", TextSpan{4, 8}},
      {"GrowingInside", "Z\u0130X", "i\u0307x", TextSpan{1, 4}},
      // The Kelvin sign (3 bytes) lower-cases to a 1-byte "k".
      {"ShrinkingInside", "\u212Aelvin", "kel", TextSpan{0, 5}},
      {"Missing", "Haus", "maus", std::nullopt},
  };
  for (const Find& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_lower_cased(c.text, c.needle), c.want);
  }
}

TEST(Kana, FoldsOnlyTheKanaRangeEitherWay) {
  struct Case {
    const char* name;
    const char* katakana;
    const char* hiragana;
  };
  // Each pair maps both ways.
  const Case kBothWays[] = {
      {"Word", "カタカナ", "かたかな"},
      {"SmallA", "ァ", "ぁ"},
      {"SmallTsuAndKe", "ッヶ", "っゖ"},
      {"Vu", "ヴ", "ゔ"},
      {"LongMarkKept", "ラーメン", "らーめん"},
      {"MiddleDotKept", "・", "・"},
      {"MixedText", "abcテスト漢字", "abcてすと漢字"},
  };
  for (const Case& c : kBothWays) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(katakana_to_hiragana(c.katakana), c.hiragana);
    EXPECT_EQ(hiragana_to_katakana(c.hiragana), c.katakana);
  }
  // Outside the two ranges: ヷ and ヽ have no hiragana, ゝ and ゟ no katakana here.
  for (const char* kept : {"ヷ", "ヽ", "ゝ", "ゟ", "\xFF"}) {
    EXPECT_EQ(katakana_to_hiragana(kept), kept);
    EXPECT_EQ(hiragana_to_katakana(kept), kept);
  }
  EXPECT_EQ(katakana_to_hiragana("\xFFテ"), "\xFFて");
}

}  // namespace
}  // namespace shell
