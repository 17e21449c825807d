#include "vocab/vocab.h"

#include "shell/unicode.h"

namespace vocab {

std::string primary_lang_subtag(std::string_view tag) {
  std::string lowered = shell::lower_case(tag);
  size_t cut = lowered.find_first_of("-_");
  if (cut != std::string::npos) lowered.resize(cut);
  return lowered;
}

}  // namespace vocab
