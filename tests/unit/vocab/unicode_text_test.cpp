/*
 * Checks that vocab::primary_lang_subtag keeps what stands before a hyphen or underscore, lowered:
 * EN_us gives en, and -x gives an empty text.
 */
#include <gtest/gtest.h>

#include "vocab/vocab.h"

namespace {

struct LangTag {
  const char* name;
  const char* text;
  const char* want;
};

TEST(VocabPrimaryLangSubtag, CutAndLowered) {
  const LangTag kCases[] = {
      {"Region", "pt-BR", "pt"}, {"UnderscoreUpper", "EN_us", "en"}, {"Script", "ZH-Hant", "zh"}, {"Plain", "de", "de"},
      {"Empty", "", ""},         {"LeadingHyphen", "-x", ""},
  };
  for (const LangTag& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vocab::primary_lang_subtag(c.text), c.want);
  }
}

}  // namespace
