// The lemma-to-forms index of one table: every pack key filed under the lemma lookup_lemma gives
// it (so corrections and suffix rules apply to pack keys too), then the correction forms.
// Built once, on the first question, because it walks the whole pack.

#include <algorithm>

#include "japanese/lemma_table.h"
#include "shell/unicode.h"

namespace japanese {

const LemmaTable::FormsIndex& LemmaTable::forms_index() const {
  std::call_once(forms_once_, [this] {
    FormsIndex index;
    map_.for_each([&](std::string_view key, uint64_t) {
      if (!shell::is_valid_utf8(key)) return true;
      if (auto lemma = lookup_lemma(*this, key)) index[*lemma].emplace_back(key);
      return true;
    });
    if (corrections_) {
      for (const auto& [form, lemma] : *corrections_) {
        auto& forms = index[lemma];
        if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(form);
      }
    }
    forms_ = std::move(index);
  });
  return forms_;
}

std::vector<std::string> lemma_forms_lookup(const LemmaTable& table, std::string_view lemma) {
  const auto& index = table.forms_index();
  auto it = index.find(std::string(lemma));
  if (it == index.end()) return {};
  return it->second;
}

}  // namespace japanese
