#pragma once
// Unicode white space (the White_Space property) over UTF-8 text, as the book readers need it:
// collapsing runs in chapter text, trimming labels, telling blank titles and queries.

#include <cstdint>
#include <string>
#include <string_view>

namespace books {

bool is_unicode_space(uint32_t cp);

// Decodes the scalar value starting at `s[i]` and advances `i`. The text must be valid UTF-8.
uint32_t next_code_point(std::string_view s, size_t& i);

std::string_view trim_unicode_space(std::string_view s);
bool is_blank(std::string_view s);

// Number of scalar values in valid UTF-8 text.
size_t code_point_count(std::string_view s);

}  // namespace books
