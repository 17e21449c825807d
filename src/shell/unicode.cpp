/*
 * Works on UTF-8 text that may be ill-formed: checking, decoding, trimming, splitting, case
 * mapping, normalizing and kana conversion. One validator, scan, decides what a well-formed
 * sequence is, and the code point functions build on it, so they agree on where a character
 * starts. Where text is decoded or repaired, a byte that starts no sequence is stepped over alone,
 * which keeps the loops advancing. ICU supplies the character properties and the mappings beyond
 * ASCII. Returned string_views point into the caller's text and must not outlive it.
 */
#include "shell/unicode.h"

#include <cstdint>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>

namespace shell {
namespace {

struct Scan {
  size_t length = 0;  // 0: no valid sequence starts here
  bool truncated = false;
};

// One sequence at s[i]. The bounds of the second byte after E0, ED, F0 and F4 are what rule out
// overlong forms, surrogates and values above U+10FFFF, so no decoded value needs checking.
Scan scan(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return {1, false};
  // C0 and C1 could only begin overlong forms and F5 to FF only values past U+10FFFF, so they get
  // length 0, as does a continuation byte in the lead position.
  size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (length == 0) return {0, false};
  unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  for (size_t k = 1; k < length; ++k) {
    // Truncated means that every byte present fits and the text merely ends too soon. E3 81 at the
    // end is truncated; E0 80 at the end is plainly invalid, because 80 is below the A0 that E0
    // requires and is checked before the missing third byte.
    if (i + k >= s.size()) return {0, true};
    unsigned char b = byte(i + k);
    if (k == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) return {0, false};
  }
  return {length, false};
}

}  // namespace

// Zero when no valid sequence starts at `i`. The byte at `i` is read unchecked, so `i` must be
// below s.size().
size_t utf8_sequence_length(std::string_view s, size_t i) { return scan(s, i).length; }

// Reports the offset of the first fault only. "ab" followed by E3 81 gives offset 2 with the
// truncated flag set, so a caller can tell a cut-off tail from bad bytes.
std::optional<Utf8Fault> find_invalid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Scan at = scan(s, i);
    if (at.length == 0) return Utf8Fault{i, at.truncated};
    i += at.length;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view s) { return !find_invalid_utf8(s); }

std::string lossy_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  std::string out(s.substr(0, i));
  if (i == s.size()) return out;  // plain ASCII, the usual case
  while (i < s.size()) {
    size_t len = utf8_sequence_length(s, i);
    // Each bad byte gets its own U+FFFD: a cut-off E3 81 becomes two of them, since 81 is then
    // looked at alone and starts nothing either.
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

// Moves `i` past what it read, or by one byte when nothing decodes, so a loop over ill-formed text
// still ends. `i` must be below s.size() on entry.
std::optional<char32_t> decode_code_point(std::string_view s, size_t& i) {
  size_t length = scan(s, i).length;
  if (length == 0) {
    ++i;
    return std::nullopt;
  }
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  // The shift leaves just the payload bits of the lead byte: 1F, 0F or 07 for lengths 2, 3 and 4.
  // E3 81 8B gives 3, then 1, then 0B, which join to U+304B.
  char32_t cp = length == 1 ? byte(0) : byte(0) & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte(k) & 0x3F);
  i += length;
  return cp;
}

char32_t next_code_point(std::string_view s, size_t& i) {
  return decode_code_point(s, i).value_or(kReplacementCharacter);
}

size_t code_point_count(std::string_view s) {
  size_t count = 0;
  // An ill-formed byte counts as one, matching the number of next_code_point calls needed to walk
  // the same text.
  for (size_t i = 0; i < s.size(); ++count) i += std::max<size_t>(1, utf8_sequence_length(s, i));
  return count;
}

// Walks the whole text from the front, so the cost grows with its length. Empty text gives 0.
char32_t last_code_point(std::string_view s) {
  char32_t last = 0;
  for (size_t i = 0; i < s.size();) last = next_code_point(s, i);
  return last;
}

// The caller must pass a real code point: neither surrogates nor values past U+10FFFF are checked
// for. U+20AC takes the three-byte branch and comes out as E2 82 AC, the last byte being added by
// the line all the longer forms share.
void append_code_point(std::string& out, char32_t cp) {
  auto byte = [&](char32_t b) { out += static_cast<char>(b); };
  if (cp < 0x80) return byte(cp);
  if (cp < 0x800) {
    byte(0xC0 | (cp >> 6));
  } else if (cp < 0x10000) {
    byte(0xE0 | (cp >> 12));
    byte(0x80 | ((cp >> 6) & 0x3F));
  } else {
    byte(0xF0 | (cp >> 18));
    byte(0x80 | ((cp >> 12) & 0x3F));
    byte(0x80 | ((cp >> 6) & 0x3F));
  }
  byte(0x80 | (cp & 0x3F));
}

std::string_view utf8_prefix(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // s[end] is the first byte left out. If it continues a character, the cut moves back to that
  // character's lead byte and drops it whole: "aé" (61 C3 A9) cut at 2 gives "a".
  size_t end = max_bytes;
  while (end > 0 && is_utf8_continuation(s[end])) --end;
  return s.substr(0, end);
}

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    size_t end = s.find('\n', start);
    // The rest after the last newline is a line too, even when empty: "a\r\n" gives "a" and "",
    // and empty text gives one empty line. A '\r' here has no newline after it and stays.
    if (end == std::string_view::npos) {
      lines.push_back(s.substr(start));
      return lines;
    }
    std::string_view line = s.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
}

// Broader than is_letter_or_digit: Alphabetic also covers many combining vowel signs, and the
// number types add characters such as ½ and Roman numerals.
bool is_alphanumeric(char32_t cp) {
  auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_letter_or_digit(char32_t cp) {
  auto c = static_cast<UChar32>(cp);
  return u_isalpha(c) || u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
}

bool is_mark(char32_t cp) { return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_M_MASK) != 0; }

bool is_dash(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_DASH); }

bool is_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }

namespace {
// An ill-formed byte decodes to nothing and so is never white space. ASCII is answered without
// ICU: dictionary imports trim hundreds of megabytes of mostly Latin text.
bool white_space_at(std::string_view s, size_t& i) {
  auto byte = static_cast<unsigned char>(s[i]);
  if (byte < 0x80) {
    ++i;
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
  }
  std::optional<char32_t> cp = decode_code_point(s, i);
  return cp && is_white_space(*cp);
}
}  // namespace

std::string_view trim_white_space_start(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    // white_space_at advances its index even over a character that is not white space, so it works
    // on a copy and `start` moves only once the answer is yes.
    size_t next = start;
    if (!white_space_at(s, next)) break;
    start = next;
  }
  return s.substr(start);
}

std::string_view trim_white_space_end(std::string_view s) {
  // Backwards, so that trimming costs what is trimmed rather than the whole text: the last
  // character starts at the nearest byte that is no continuation byte, at most three back. A
  // byte that starts no valid sequence reaching the end is ill-formed, hence kept.
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && is_utf8_continuation(s[start])) --start;
    size_t at = start;
    // The sequence has to end exactly at `end`. With a space followed by a stray 80, `start` lands
    // on the space, whose length 1 is not 2, so both bytes stay.
    if (utf8_sequence_length(s, start) != end - start || !white_space_at(s, at)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim_white_space(std::string_view s) { return trim_white_space_end(trim_white_space_start(s)); }

// Runs of white space count as one separator and no piece is empty: " a  b " gives "a" and "b",
// and blank text gives nothing.
std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> pieces;
  size_t begin = 0;
  bool in_piece = false;
  for (size_t i = 0; i < s.size();) {
    // Keeps the start of the character, since `i` is already past it when a piece is closed; a
    // multi-byte space would otherwise end up in the piece.
    size_t at = i;
    if (white_space_at(s, i)) {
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

bool is_blank(std::string_view s) { return trim_white_space_start(s).empty(); }

std::string lower_case(std::string_view s) {
  // ASCII lower-cases byte for byte under the root mapping; skipping ICU there keeps word
  // tokenizing fast on Latin text.
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
  }
  std::string out;
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale "" gives the untailored mapping: full SpecialCasing, Final_Sigma, no Turkish i.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr, status);
  // A failure in ICU hands the text back unchanged instead of raising an error; case_fold and
  // composed do the same.
  if (U_FAILURE(status)) return std::string(s);
  return out;
}

// For comparing rather than showing: full folding may change the length, as in "Straße" to
// "strasse". For ASCII, folding and lower-casing are the same.
std::string case_fold(std::string_view s) {
  if (is_ascii(s)) return ascii_lower_case(s);
  std::string out;
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr,
                         status);
  if (U_FAILURE(status)) return std::string(s);
  return out;
}

// Normalizes to NFC, so that e followed by U+0301 becomes the single é. ASCII is already in that
// form.
std::string composed(std::string_view s) {
  if (is_ascii(s)) return std::string(s);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  nfc->normalizeUTF8(0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(s);
  return out;
}

// Folds case, splits letters from their accents (NFD), then keeps only letters and numbers:
// "Élan-Vital" becomes "elanvital". Kana voicing marks go as well, so が becomes か. The result
// stays decomposed, so compare it only with other results of this function.
std::string bare_letters(std::string_view s) {
  std::string folded = case_fold(s);
  std::string decomposed;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_SUCCESS(status) && !is_ascii(folded)) {
    icu::StringByteSink<std::string> sink(&decomposed);
    nfd->normalizeUTF8(0, icu::StringPiece(folded.data(), static_cast<int32_t>(folded.size())), sink, nullptr, status);
  }
  // `decomposed` is empty when the folded text was ASCII and needed no splitting; the folded text
  // then serves as it is.
  std::string_view text = U_SUCCESS(status) && !decomposed.empty() ? std::string_view(decomposed) : folded;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t cp = next_code_point(text, i);
    // The mark test is needed besides the other one, because some combining marks are Alphabetic
    // and would pass is_alphanumeric.
    if (!is_mark(cp) && is_alphanumeric(cp)) out.append(text.substr(start, i - start));
  }
  return out;
}

// Lower-cases both sides, searches there, and maps the hit back to byte offsets in the original
// `text`, as lower-casing can change lengths. An empty needle matches at 0.
std::optional<TextSpan> find_lower_cased(std::string_view text, std::string_view needle) {
  auto lower = [](std::string_view s, std::string& out, icu::Edits* edits) {
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, edits, status);
    return U_SUCCESS(status);
  };
  std::string low_text, low_needle;
  icu::Edits edits;
  if (!lower(text, low_text, &edits) || !lower(needle, low_needle, nullptr)) return std::nullopt;
  size_t k = low_text.find(low_needle);
  if (k == std::string::npos) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  auto it = edits.getFineIterator();
  // An offset inside a changed character maps to that character's end in the source. "İ" (2 bytes)
  // lower-cases to i plus a combining dot (3 bytes), so finding "i" ends at offset 1 there and
  // gives the span 0 to 2, the whole letter.
  int32_t begin = it.sourceIndexFromDestinationIndex(static_cast<int32_t>(k), status);
  int32_t end = it.sourceIndexFromDestinationIndex(static_cast<int32_t>(k + low_needle.size()), status);
  if (U_FAILURE(status)) return std::nullopt;
  return TextSpan{static_cast<size_t>(begin), static_cast<size_t>(std::max(begin, end))};
}

namespace {

// `s` with each code point in [first, last] moved by `shift` code points; every other byte kept.
std::string shift_kana(std::string_view s, char32_t first, char32_t last, int shift) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const std::optional<char32_t> cp = decode_code_point(s, i);
    if (cp && *cp >= first && *cp <= last) append_code_point(out, static_cast<char32_t>(static_cast<int>(*cp) + shift));
    else out.append(s.substr(start, i - start));
  }
  return out;
}

}  // namespace

// The two kana blocks run in parallel 0x60 apart: カ U+30AB becomes か U+304B. Characters outside
// the range, such as the long vowel mark U+30FC, stay.
std::string katakana_to_hiragana(std::string_view s) { return shift_kana(s, 0x30A1, 0x30F6, -0x60); }

std::string hiragana_to_katakana(std::string_view s) { return shift_kana(s, 0x3041, 0x3096, 0x60); }

std::string plain_apostrophes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const std::string_view rest = s.substr(i);
    // U+2019 takes three bytes and U+02BC two. Comparing at every byte cannot match inside another
    // character, because E2 and CA are never continuation bytes.
    const size_t apostrophe = rest.starts_with("\xE2\x80\x99") ? 3 : rest.starts_with("\xCA\xBC") ? 2 : 0;
    if (apostrophe) {
      out.push_back('\'');
      i += apostrophe;
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool is_ascii_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim_ascii_white_space(std::string_view s) {
  while (!s.empty() && is_ascii_white_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_white_space(s.back())) s.remove_suffix(1);
  return s;
}

// Bytes from 80 up are left alone, so UTF-8 stays intact and É is not lowered.
std::string ascii_lower_case(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace shell
