// The text rules of split and merge.

#include <string>

#include <gtest/gtest.h>

#include "lessons/segment_text.h"

namespace {

// Joining drops the first text's closing marks, puts a space between and lowers the first letter
// of the second.
TEST(SegmentText, JoinsTexts) {
  struct Case {
    const char* a;
    const char* b;
    const char* joined;
  };
  // In the fourth case the outer Unicode spaces go, but the space before the dots stays and meets
  // the joining one, hence two.
  const Case cases[] = {
      {"It was late.", "Then we left", "It was late then we left"},
      {"Really?!", "Yes.", "Really yes."},
      {"Wait", "", "Wait "},
      {"\xE3\x80\x80Hi ...\xC2\xA0",
       "\xE2\x80\x83\xC3\x9C"
       "ber",
       "Hi  \xC3\xBC"
       "ber"},                                                // U+3000, NBSP, EM SPACE
      {"Ende.", "\xC4\xB0stanbul", "Ende i\xCC\x87stanbul"},  // İ -> i + U+0307
      {"a",
       "\xFF"
       "B",
       "a \xFF"
       "B"},  // invalid UTF-8 kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    EXPECT_EQ(lessons::join_segment_texts(c.a, c.b), c.joined);
  }
}

// Stripping stops at the first character from the end that isn't a mark, so the inner dot of "a.
// b" stays.
TEST(SegmentText, LeadingSpaceAndTerminalMarks) {
  EXPECT_EQ(lessons::leading_white_space("  \xC2\xA0word "), "  \xC2\xA0");
  EXPECT_EQ(lessons::strip_terminal_marks("why?!."), "why");
  EXPECT_EQ(lessons::strip_terminal_marks("a. b"), "a. b");
}

}  // namespace
