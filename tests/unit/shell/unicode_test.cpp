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

}  // namespace
}  // namespace shell
