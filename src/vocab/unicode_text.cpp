/*
 * Reads the primary part of language tags, the text before a hyphen or underscore.
 */
#include "vocab/vocab.h"

#include "shell/unicode.h"

namespace vocab {

std::string primary_lang_subtag(std::string_view tag) {
  std::string lowered = shell::lower_case(tag);
  size_t cut = lowered.find_first_of("-_");
  if (cut != std::string::npos) lowered.resize(cut);
  return lowered;
}

bool is_japanese_tag(std::string_view tag) {
  // Without a separator the cut is npos, so substr keeps the whole tag.
  std::string_view primary = tag.substr(0, tag.find_first_of("-_"));
  if (primary.size() != 2) return false;
  return (primary[0] == 'j' || primary[0] == 'J') && (primary[1] == 'a' || primary[1] == 'A');
}

}  // namespace vocab
