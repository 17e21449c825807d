#pragma once
// The Unicode operations the dictionary readers need, in one place. They stand in for the shell's
// shared text service until that lands; then these become thin forwards to it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dictdata {

// Decodes the scalar value at s[i] and advances i; an ill-formed byte gives U+FFFD and advances one.
uint32_t next_code_point(std::string_view s, size_t& i);
void append_code_point(std::string& out, uint32_t cp);

// White_Space trim at both ends.
std::string_view trim(std::string_view s);
bool is_white_space(uint32_t cp);
// Full lower-casing of the root locale (final sigma included).
std::string lower_case(std::string_view s);
// Unicode Alphabetic or Numeric (general category N*) property.
bool is_alphanumeric(uint32_t cp);
// Unicode letter (L*) or digit (Nd).
bool is_letter_or_digit(uint32_t cp);
// Invalid UTF-8 replaced by U+FFFD.
std::string lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// The pieces of `s` between the line feeds, with one '\r' before each '\n' removed.
std::vector<std::string_view> split_lines(std::string_view s);
// The leading part of `s` of at most `max_bytes`, cut at a character boundary.
std::string_view cut_at_boundary(std::string_view s, size_t max_bytes);

}  // namespace dictdata
