#pragma once
// Unicode text helpers of the media code: white space, letters and lower-casing by Unicode
// properties (ICU), over UTF-8 strings.

#include <string>
#include <string_view>
#include <vector>

namespace media::text {

// Trims Unicode White_Space at both ends / the start / the end.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Splits at Unicode White_Space, dropping empty pieces.
std::vector<std::string_view> split_white_space(std::string_view s);

// The letters (Unicode Alphabetic) of a text, fully lower-cased.
std::string letter_form(std::string_view s);

// The last code point of a non-empty UTF-8 text (U+FFFD for a broken sequence).
char32_t last_code_point(std::string_view s);

// Number of code points (a broken byte counts as one).
size_t code_point_count(std::string_view s);

}  // namespace media::text
