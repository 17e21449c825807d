#pragma once
// The Unicode text rules every subsystem shares, over UTF-8 strings:
//   - validity: one strict rule (no overlong forms, no surrogates, nothing above U+10FFFF, no
//     truncated sequence), and the lossy form that replaces what the rule refuses by U+FFFD;
//   - code points: decoding one at a time, encoding, counting, the last one, cutting a text
//     to a byte budget without splitting one;
//   - lines: split at line feeds, a carriage return before one dropped;
//   - white space: the White_Space property (NBSP, U+2028, U+3000 ...), trimming, splitting,
//     the blank test;
//   - letters and digits: the Unicode properties that decide which characters a file name keeps;
//   - lower case: the full mapping of the root locale (SpecialCasing and Final_Sigma, never a
//     Turkish or Lithuanian tailoring);
//   - ASCII: the test for it, trimming and lower case for machine text (switches, prices, protocol words), where
//     a non-ASCII blank or capital must not count.
// An ill-formed byte is text to every function but the validators: it is neither white space
// nor a letter, it counts as one code point, and the case mapping passes it through unchanged.
//
//   if (!shell::is_valid_utf8(bytes)) throw shell::Error("not utf-8");
//   for (std::string_view word : shell::split_white_space(line)) words.push_back(shell::lower_case(word));
//
// Every function is pure and may run on any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// ---- validity ----

// Length of the valid UTF-8 sequence starting at s[i], or 0 when none starts there
// (stray continuation bytes, truncated, overlong or surrogate sequences, above U+10FFFF).
size_t utf8_sequence_length(std::string_view s, size_t i);

// Whether `c` continues a UTF-8 sequence (10xxxxxx) rather than starting one.
inline bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool is_valid_utf8(std::string_view s);

// Where the first ill-formed sequence of `s` starts, and whether the text merely ends in the
// middle of an otherwise well-started sequence; none when `s` is valid.
struct Utf8Fault {
  size_t offset = 0;
  bool truncated = false;
};
std::optional<Utf8Fault> find_invalid_utf8(std::string_view s);

// `s` with each byte that starts no valid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

// ---- code points ----

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the code point at s[i] and moves `i` past it. A byte that starts no valid sequence
// gives none and moves `i` by that one byte. `i` must be below s.size().
std::optional<char32_t> decode_code_point(std::string_view s, size_t& i);

// decode_code_point with an ill-formed byte read as U+FFFD.
char32_t next_code_point(std::string_view s, size_t& i);

// Number of code points (an ill-formed byte counts as one).
size_t code_point_count(std::string_view s);

// The last code point of a non-empty text (U+FFFD for an ill-formed end); 0 for "".
char32_t last_code_point(std::string_view s);

// Appends the UTF-8 form of `cp`, a scalar value (no surrogate, at most U+10FFFF).
void append_code_point(std::string& out, char32_t cp);

// The longest start of `s` of at most `max_bytes` bytes that ends on a character boundary
// (a 14-kanji text of 42 bytes cut to 40 keeps 13 kanji).
std::string_view utf8_prefix(std::string_view s, size_t max_bytes);

// ---- lines ----

// The pieces of `s` between line feeds, each without one carriage return that ended it; a text
// without a line feed is one line, and a final line feed leaves an empty last line.
std::vector<std::string_view> split_lines(std::string_view s);

// ---- letters and digits ----

// The Alphabetic property, or a number of any kind (Nd, Nl, No).
bool is_alphanumeric(char32_t cp);

// A letter (general category L*) or a decimal digit (Nd).
bool is_letter_or_digit(char32_t cp);

// A combining mark (general category M*): the accents and vowel signs that belong to a letter.
bool is_mark(char32_t cp);

// The Dash property: hyphen-minus, the hyphens of U+2010-U+2015, the minus sign, the wave dash.
bool is_dash(char32_t cp);

// ---- white space ----

bool is_white_space(char32_t cp);

// `s` without White_Space at both ends / the start / the end.
std::string_view trim_white_space(std::string_view s);
std::string_view trim_white_space_start(std::string_view s);
std::string_view trim_white_space_end(std::string_view s);

// The pieces of `s` between runs of White_Space; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view s);

// True when `s` holds nothing but White_Space (or nothing at all).
bool is_blank(std::string_view s);

// ---- case ----

// The full lower-case mapping of the root locale: "İ" gives "i̇" (two code points), a final
// capital sigma gives "ς". Ill-formed bytes pass through unchanged.
std::string lower_case(std::string_view s);

// Full Unicode case folding, for comparing words without regard to case: "STRASSE" and "straße"
// both give "strasse", "Łaba" gives "łaba". Ill-formed bytes pass through unchanged.
std::string case_fold(std::string_view s);

// Canonical composition (NFC): "a" followed by a combining macron gives "ā". Ill-formed bytes
// pass through unchanged.
std::string composed(std::string_view s);

// The letters and digits of a text, case-folded, without their accents and without anything
// else (spaces, punctuation): "Côte-d'Ivoire" gives "cotedivoire". For telling whether one text
// names the same word as another, written with other accents or punctuation.
std::string bare_letters(std::string_view s);

// Finds `needle` in `text` comparing both lower-cased, and answers the byte range of `text`
// that the match covers. Lower-casing may change a character's length (U+0130 grows, U+212A
// shrinks), so the range is mapped back to the original text, never taken from the copy.
struct TextSpan {
  size_t begin = 0;
  size_t end = 0;
  bool operator==(const TextSpan&) const = default;
};
std::optional<TextSpan> find_lower_cased(std::string_view text, std::string_view needle);

// `s` with the typographic apostrophe ’ (U+2019) and the modifier letter apostrophe ʼ (U+02BC)
// written as the typewriter's ' (U+0027), the one dictionaries and word lists use: "l’uomo"
// gives "l'uomo", "мʼяса" "м'яса". Every other byte is kept.
std::string plain_apostrophes(std::string_view s);

// Katakana U+30A1..U+30F6 (the small ones and ヴ, ヵ, ヶ too) moved to their hiragana; everything
// else kept, ー, ・ and ヷ..ヺ among it: "ラーメン" gives "らーめん". Ill-formed bytes pass as they are.
std::string katakana_to_hiragana(std::string_view s);
// The reverse: hiragana U+3041..U+3096 moved to katakana, everything else kept.
std::string hiragana_to_katakana(std::string_view s);

// ---- ASCII ----

// Every byte below 0x80 (an empty text too).
bool is_ascii(std::string_view s);

// Space, tab, line feed, vertical tab, form feed, carriage return.
bool is_ascii_white_space(char c);
// a-z and A-Z.
inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// `s` without ASCII white space at both ends.
std::string_view trim_ascii_white_space(std::string_view s);

// `s` with A-Z mapped to a-z and every other byte kept.
std::string ascii_lower_case(std::string_view s);

}  // namespace shell
