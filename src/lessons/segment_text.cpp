#include "lessons/segment_text.h"

#include "shell/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace lessons {
namespace {

// Decodes the code point at `i`; returns -1 for a byte that starts no valid sequence.
UChar32 code_point_at(std::string_view text, int32_t& i) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  return c;
}

bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

std::string_view leading_white_space(std::string_view text) {
  int32_t i = 0;
  int32_t end = 0;
  while (i < static_cast<int32_t>(text.size())) {
    if (!is_white_space(code_point_at(text, i))) break;
    end = i;
  }
  return text.substr(0, static_cast<size_t>(end));
}

std::string_view strip_terminal_marks(std::string_view text) {
  while (!text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?')) text.remove_suffix(1);
  return text;
}

std::string lower_first_character(std::string_view text) {
  if (text.empty()) return std::string(text);
  int32_t i = 0;
  UChar32 c = code_point_at(text, i);
  if (c < 0) return std::string(text);

  UChar source[2];
  int32_t source_len = 0;
  U16_APPEND_UNSAFE(source, source_len, c);
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t lowered_len = u_strToLower(lowered, 8, source, source_len, "", &status);
  if (U_FAILURE(status)) return std::string(text);

  char utf8[32];
  int32_t utf8_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(utf8, sizeof utf8, &utf8_len, lowered, lowered_len, &status);
  if (U_FAILURE(status)) return std::string(text);
  return std::string(utf8, static_cast<size_t>(utf8_len)) + std::string(text.substr(static_cast<size_t>(i)));
}

std::string join_segment_texts(std::string_view a, std::string_view b) {
  std::string head(strip_terminal_marks(shell::trim_white_space(a)));
  return head + " " + lower_first_character(shell::trim_white_space(b));
}

}  // namespace lessons
