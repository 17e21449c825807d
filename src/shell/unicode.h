#pragma once
// UTF-8 checks for text that comes from outside (program output, file names, page requests):
// invalid bytes are replaced, never refused, so one bad byte cannot fail a whole answer.

#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when none starts there
// (stray continuation bytes, truncated, overlong or surrogate sequences).
size_t utf8_sequence_length(std::string_view s, size_t i);

// `s` with each byte that starts no valid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

// `s` without the Unicode White_Space characters (NBSP, U+2028, U+3000 ...) at both ends. An
// ill-formed byte counts as text, so it is never trimmed away.
std::string_view trim_white_space(std::string_view s);

}  // namespace shell
