#pragma once
// Language codes from language names and dictionary names: the normaliser and the guesser that
// propose a dictionary's language pair before the user confirms it.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace dictdata {

struct LanguageName {
  std::string_view name;  // lower case
  std::string_view code;
};

// The name table in its fixed order (first match wins).
std::span<const LanguageName> language_names();
bool is_supported_code(std::string_view code);

// Trimmed and lower-cased text -> a supported code, a table name, or a table name it begins with.
std::optional<std::string> normalize_language_name(std::string_view text);

using LanguagePair = std::pair<std::optional<std::string>, std::optional<std::string>>;
// "English-German", "Dictionary (English-German)", "FreeDict English-German", "Wiktionary ru→en" ...
LanguagePair guess_languages_from_name(std::string_view name);

}  // namespace dictdata
