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

}  // namespace
}  // namespace shell
