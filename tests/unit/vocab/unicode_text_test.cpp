#include <gtest/gtest.h>

#include "vocab/vocab.h"

namespace {

struct LowerCase {
  const char* name;
  const char* text;
  const char* want;
};

TEST(VocabLowerCase, FullUnicodeMapping) {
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
    EXPECT_EQ(vocab::to_lower(c.text), c.want);
  }
}

TEST(VocabPrimaryLangSubtag, CutAndLowered) {
  const LowerCase kCases[] = {
      {"Region", "pt-BR", "pt"}, {"UnderscoreUpper", "EN_us", "en"}, {"Script", "ZH-Hant", "zh"}, {"Plain", "de", "de"},
      {"Empty", "", ""},         {"LeadingHyphen", "-x", ""},
  };
  for (const LowerCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vocab::primary_lang_subtag(c.text), c.want);
  }
}

}  // namespace
