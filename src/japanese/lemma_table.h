#pragma once
// One opened lemma pack: the memory-mapped .fst and .lemmas files, the language's correction
// table and the lemma-to-forms index built on first use.
//
// Immutable after opening except for the forms index, which a once-flag guards; any number of
// threads may look up in one table at once. The files stay mapped until the last handle goes.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "japanese/fst_map.h"
#include "japanese/japanese.h"

namespace japanese {

// A read-only private mapping of a whole file; an empty file maps to an empty range.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(void* base, size_t size) : base_(base), size_(size) {}
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  ~MappedFile();
  std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t*>(base_), size_}; }

 private:
  void* base_ = nullptr;
  size_t size_ = 0;
};

class LemmaTable {
 public:
  LemmaTable(MappedFile fst_file, MappedFile lemmas_file, FstMap map, std::string lang,
             const LemmaCorrections* corrections, std::unordered_set<std::string> case_pairs = {})
      : fst_file_(std::move(fst_file)),
        lemmas_file_(std::move(lemmas_file)),
        map_(map),
        lang_(std::move(lang)),
        corrections_(corrections),
        case_pairs_(std::move(case_pairs)) {}

  const std::string& lang() const { return lang_; }
  const LemmaCorrections* corrections() const { return corrections_; }
  const FstMap& map() const { return map_; }

  // The lemma bytes the pack stores for `form`: none when it is no key or its value points
  // past the end of the blob. Not checked for UTF-8.
  std::optional<std::string_view> pack_lemma(std::string_view form) const;
  bool is_key(std::string_view form) const { return map_.get(form).has_value(); }
  // Whether the pack's word list holds the word in small letters and, as another word, with
  // capitals (the pack's .case-pairs file).
  bool capitals_spell_another_word(const std::string& small) const { return case_pairs_.contains(small); }

  using FormsIndex = std::unordered_map<std::string, std::vector<std::string>>;
  const FormsIndex& forms_index() const;

 private:
  MappedFile fst_file_;
  MappedFile lemmas_file_;
  FstMap map_;  // reads fst_file_'s bytes in place
  std::string lang_;
  const LemmaCorrections* corrections_;
  std::unordered_set<std::string> case_pairs_;
  mutable std::once_flag forms_once_;
  mutable FormsIndex forms_;
};

}  // namespace japanese
