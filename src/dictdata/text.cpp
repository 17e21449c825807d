/*
 * Reads, writes, classifies and cuts UTF-8 text. Byte-level work such as sequence lengths and
 * trimming goes to the shell's helpers, while ICU supplies character properties and the
 * lower-casing of text outside ASCII. next_code_point and is_valid_utf8 both step by
 * utf8_sequence_length, where a length of 0 marks an ill-formed byte. split_lines and
 * cut_at_boundary return views into the caller's bytes, which must outlive them.
 */
#include "dictdata/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "shell/unicode.h"

namespace dictdata {

uint32_t next_code_point(std::string_view s, size_t& i) {
  size_t len = shell::utf8_sequence_length(s, i);
  // Stepping over one byte keeps a caller's loop moving through damaged text.
  if (len == 0) {
    ++i;
    return 0xFFFD;
  }
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
  uint32_t cp = 0;
  // The lead byte gives its low 5, 4 or 3 bits and each following byte its low 6: C3 A9 becomes (3
  // << 6) | 0x29 = 0xE9.
  switch (len) {
    case 1: cp = b(0); break;
    case 2: cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
    case 3: cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
    default: cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F); break;
  }
  i += len;
  return cp;
}

// The size of cp alone picks the form, so the caller must pass a scalar value. U+20AC is below
// 0x10000 and becomes E2 82 AC.
void append_code_point(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string_view trim(std::string_view s) { return shell::trim_white_space(s); }

bool is_white_space(uint32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE); }

std::string lower_case(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // ASCII text, the empty string included, needs no trip through UTF-16.
  if (ascii) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result the same on every machine; Turkish rules would turn "I" into
  // a dotless "ı".
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool is_alphanumeric(uint32_t cp) {
  auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Narrower than is_alphanumeric: "½" and the Roman numeral "Ⅷ" pass there but not here.
bool is_letter_or_digit(uint32_t cp) {
  auto c = static_cast<UChar32>(cp);
  return u_isalpha(c) || u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
}

std::string lossy(std::string_view bytes) { return shell::lossy_utf8(bytes); }

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t len = shell::utf8_sequence_length(bytes, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t end = s.find('\n', start);
    std::string_view line = s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Only a '\r' that stands before a '\n' goes: "a\r\nb\r" gives "a" and "b\r".
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Tested after the push, so there is at least one piece: "" gives one empty line, and "a\n"
    // gives "a" and "".
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string_view cut_at_boundary(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // s[end] is the first byte left out, in range because s is longer than max_bytes. While it is a
  // continuation byte the cut would split a character: "aé" cut at 2 backs up to 1 and gives "a".
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace dictdata
