#pragma once
// Lower-casing for lemma lookups: the Unicode default full lower-case mapping in the root
// locale, with final sigma.
// TODO: replace with shell/unicode.h's lower case once the shell offers it.

#include <string>
#include <string_view>

namespace japanese {

std::string lower_case(std::string_view text);
// True when `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

}  // namespace japanese
