/*
 * Walks UTF-8 text forward one code point at a time to trim, split, count and extract letters.
 * Every walk steps through one decoder that moves at least one byte even on broken input, so the
 * loops end. The trimmed and split results are views into the caller's bytes, which must outlive
 * them.
 */
#include "media/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace media::text {

namespace {
// Code point at s[i] and the index after it; a broken sequence reads as U+FFFD of one byte.
UChar32 next_cp(std::string_view s, size_t& i) {
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  if (c < 0) {
    // Steps from i, not from pos, which U8_NEXT may have moved further: a cut-off E3 81 gives two
    // U+FFFD.
    i += 1;
    return 0xFFFD;
  }
  i = static_cast<size_t>(pos);
  return c;
}

bool is_space(UChar32 c) { return u_isUWhiteSpace(c); }
}  // namespace

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Decodes on a copy, so i still points at the first non-space code point when the loop breaks.
    size_t next = i;
    if (!is_space(next_cp(s, next))) break;
    i = next;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  // Walk forward, remembering where the last non-space code point ended.
  size_t i = 0, keep = 0;
  while (i < s.size()) {
    UChar32 c = next_cp(s, i);
    // For "a b " keep goes 1, then 3; all white space leaves it 0, an empty result.
    if (!is_space(c)) keep = i;
  }
  return s.substr(0, keep);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> pieces;
  size_t i = 0, begin = 0;
  bool in_piece = false;
  while (i < s.size()) {
    size_t at = i;
    UChar32 c = next_cp(s, i);
    if (is_space(c)) {
      if (in_piece) pieces.push_back(s.substr(begin, at - begin));
      in_piece = false;
    } else if (!in_piece) {
      begin = at;
      in_piece = true;
    }
  }
  if (in_piece) pieces.push_back(s.substr(begin));
  return pieces;
}

std::string letter_form(std::string_view s) {
  icu::UnicodeString letters;
  for (size_t i = 0; i < s.size();) {
    UChar32 c = next_cp(s, i);
    if (u_isUAlphabetic(c)) letters.append(c);
  }
  // The root locale keeps the result independent of the user's: Turkish rules would turn "I" into
  // a dotless i.
  letters.toLower(icu::Locale::getRoot());
  std::string out;
  letters.toUTF8String(out);
  return out;
}

char32_t last_code_point(std::string_view s) {
  size_t i = 0;
  // Stays 0 for empty text.
  UChar32 last = 0;
  while (i < s.size()) last = next_cp(s, i);
  return static_cast<char32_t>(last);
}

size_t code_point_count(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) next_cp(s, i);
  return count;
}

}  // namespace media::text
