/*
 * Pure text helpers: the two that only cut return views into the caller's text, which must outlive
 * them; the others build new strings.
 */
#include "lessons/segment_text.h"

#include "shell/unicode.h"

namespace lessons {

std::string_view leading_white_space(std::string_view text) {
  // Sizes are in bytes: for "  hi", 4 - 2 keeps the first 2.
  return text.substr(0, text.size() - shell::trim_white_space_start(text).size());
}

std::string_view strip_terminal_marks(std::string_view text) {
  while (!text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?')) text.remove_suffix(1);
  return text;
}

std::string lower_first_character(std::string_view text) {
  size_t first = text.empty() ? 0 : shell::utf8_sequence_length(text, 0);
  if (first == 0) return std::string(text);
  return shell::lower_case(text.substr(0, first)) + std::string(text.substr(first));
}

std::string join_segment_texts(std::string_view a, std::string_view b) {
  // Trimming comes first, because white space after "late. " would hide the mark from the
  // stripping.
  std::string head(strip_terminal_marks(shell::trim_white_space(a)));
  return head + " " + lower_first_character(shell::trim_white_space(b));
}

}  // namespace lessons
