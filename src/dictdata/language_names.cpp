/*
 * Turns language names and codes as people write them into two-letter codes, and guesses a
 * dictionary's source and target language from its name. The guess drops a leading project name,
 * tries a pair in brackets and then splits at separators; both ways pass each side to
 * normalize_language_name, which searches the constant tables below. Text that is not recognised
 * gives an empty optional, not an error.
 */
#include "dictdata/language_names.h"

#include <array>

#include "shell/unicode.h"

namespace dictdata {

namespace {

constexpr std::array<std::string_view, 22> kCodes = {"en", "pt", "fr", "it", "es", "de", "nl", "tr", "sv", "da", "no",
                                                     "fi", "ru", "uk", "pl", "cs", "ro", "el", "hu", "vi", "id", "ja"};

// Names must be in lower case, since they are compared with lower-cased text. Where one name
// begins another ("ger", "german") both carry the same code, so the row order does not affect
// prefix matches; a new name should keep that true.
constexpr std::array<LanguageName, 59> kNames = {{
    {"english", "en"},    {"eng", "en"},      {"portuguese", "pt"}, {"português", "pt"},  {"por", "pt"},
    {"french", "fr"},     {"fra", "fr"},      {"fre", "fr"},        {"german", "de"},     {"deu", "de"},
    {"ger", "de"},        {"spanish", "es"},  {"spa", "es"},        {"italian", "it"},    {"ita", "it"},
    {"dutch", "nl"},      {"nld", "nl"},      {"dut", "nl"},        {"turkish", "tr"},    {"tur", "tr"},
    {"swedish", "sv"},    {"swe", "sv"},      {"danish", "da"},     {"dan", "da"},        {"norwegian", "no"},
    {"nor", "no"},        {"finnish", "fi"},  {"fin", "fi"},        {"russian", "ru"},    {"rus", "ru"},
    {"ukrainian", "uk"},  {"ukr", "uk"},      {"polish", "pl"},     {"pol", "pl"},        {"czech", "cs"},
    {"ces", "cs"},        {"cze", "cs"},      {"romanian", "ro"},   {"ron", "ro"},        {"rum", "ro"},
    {"greek", "el"},      {"ell", "el"},      {"gre", "el"},        {"hungarian", "hu"},  {"hun", "hu"},
    {"vietnamese", "vi"}, {"vie", "vi"},      {"indonesian", "id"}, {"ind", "id"},        {"japanese", "ja"},
    {"jpn", "ja"},        {"jap", "ja"},      {"日本語", "ja"},     {"にほんご", "ja"},   {"español", "es"},
    {"deutsch", "de"},    {"français", "fr"}, {"italiano", "it"},   {"nederlands", "nl"},
}};

// A short initializer list would leave empty names that match every text as a prefix.
static_assert(kNames[58].name == "nederlands");

// Tried in this order, not by position in the name. With "-" first, "French-Canadian - English"
// would split after "French" and lose the target.
constexpr std::array<std::string_view, 7> kSeparators = {" - ", "-", " – ", "–", "→", " to ", "↔"};
constexpr std::array<std::string_view, 3> kPrefixes = {"FreeDict ", "WikDict ", "Wiktionary "};

// "freedict-pol-eng", "FreeDict_deu-eng": the project's name before the pair would otherwise read
// as French ("fre...") on the left of the first hyphen.
std::string_view without_project_name(std::string_view name) {
  for (std::string_view project : {"freedict", "wikdict", "wiktionary"}) {
    // The length test keeps the index below in range; a name that is just "freedict" stays whole.
    if (name.size() <= project.size() || shell::ascii_lower_case(name.substr(0, project.size())) != project) continue;
    char after = name[project.size()];
    if (after == '-' || after == '_' || after == ' ') return shell::trim_white_space(name.substr(project.size() + 1));
  }
  return name;
}

}  // namespace

std::span<const LanguageName> language_names() { return kNames; }

// Expects lower case: "EN" is not found.
bool is_supported_code(std::string_view code) {
  for (std::string_view c : kCodes)
    if (c == code) return true;
  return false;
}

std::optional<std::string> normalize_language_name(std::string_view text) {
  std::string lower = shell::lower_case(shell::trim_white_space(text));
  if (lower.size() == 2 && is_supported_code(lower)) return lower;
  for (const LanguageName& row : kNames)
    if (row.name == lower) return std::string(row.code);
  // Lets more text follow a known name: "German (Austria)" gives "de". Codes match only whole, so
  // "en-US" gives nothing.
  for (const LanguageName& row : kNames)
    if (lower.starts_with(row.name)) return std::string(row.code);
  return std::nullopt;
}

LanguagePair guess_languages_from_name(std::string_view name) {
  std::string_view trimmed = without_project_name(shell::trim_white_space(name));
  size_t open = trimmed.rfind('(');
  size_t close = trimmed.rfind(')');
  // A closing bracket before the opening one would make the unsigned length below wrap.
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    std::string_view inner = trimmed.substr(open + 1, close - open - 1);
    size_t dash = inner.find('-');
    if (dash != std::string_view::npos) {
      auto left = normalize_language_name(inner.substr(0, dash));
      auto right = normalize_language_name(inner.substr(dash + 1));
      // Brackets count only if both sides are known. "German - English (v-2)" falls through to the
      // separators, where "English (v-2)" still matches by its start.
      if (left && right) return {left, right};
    }
  }
  for (std::string_view sep : kSeparators) {
    size_t at = trimmed.find(sep);
    if (at == std::string_view::npos) continue;
    std::string_view left = shell::trim_white_space(trimmed.substr(0, at));
    for (std::string_view prefix : kPrefixes)
      while (left.starts_with(prefix)) left.remove_prefix(prefix.size());
    left = shell::trim_white_space(left);
    std::string_view right = shell::trim_white_space(trimmed.substr(at + sep.size()));
    auto source = normalize_language_name(left);
    auto target = normalize_language_name(right);
    // One known side is enough, and the other stays empty for the caller to handle. If neither is
    // known, the next separator is tried.
    if (source || target) return {source, target};
  }
  return {std::nullopt, std::nullopt};
}

}  // namespace dictdata
