/*
 * Lower-cases through ICU's UTF-16 strings and checks UTF-8 by stepping over one sequence at a
 * time.
 */
#include "japanese/text_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "shell/unicode.h"

namespace japanese {

std::string lower_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool is_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t len = shell::utf8_sequence_length(text, i);
    // Zero means no sequence could be read at i, and adding it would loop forever.
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace japanese
