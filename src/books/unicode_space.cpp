/*
 * Classifies, trims and counts UTF-8 text by scalar value, with next_code_point as the shared
 * forward decoder under the trimming.
 */
#include "books/unicode_space.h"

namespace books {

bool is_unicode_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

uint32_t next_code_point(std::string_view s, size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  // Drops the length bits of the lead byte; each further byte adds six bits, so C3 A9 gives (3 <<
  // 6) | 0x29 = 0xE9.
  uint32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

std::string_view trim_unicode_space(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t next = start;
    if (!is_unicode_space(next_code_point(s, next))) break;
    start = next;
  }
  s.remove_prefix(start);
  // Walk forward remembering the end of the last non-space scalar: UTF-8 is awkward backwards.
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = next_code_point(s, i);
    // Spaces between words survive because the next word moves `end` past them: "a b " ends at 3.
    if (!is_unicode_space(cp)) end = i;
  }
  return s.substr(0, end);
}

bool is_blank(std::string_view s) { return trim_unicode_space(s).empty(); }

size_t code_point_count(std::string_view s) {
  size_t n = 0;
  // Continuation bytes look like 10xxxxxx, so counting the others counts scalars.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace books
