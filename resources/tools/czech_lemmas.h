// Czech lemmas from hunspell's own analysis of a form. The Czech dictionary's stems are mostly
// lemmas, but it lists some words' forms as stems of their own: irregular nouns form by form
// ("stůl", "stolu", "stole" bare), a verb's present and past stems ("jedu/BN", "musel/ON") and its
// first person ("musím/N"), and the comparatives in -ší and -čí ("hezčí/YW"). Such a stem is
// led back to the word it belongs to by the endings of Czech inflection, and only to a word the
// dictionary has as a lemma of its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace czech {

class Lemmas {
 public:
  // The .dic's entries, lower-cased, with their affix flags ("" for a bare entry).
  explicit Lemmas(std::unordered_map<std::string, std::string> flags_of_entry) : flags_(std::move(flags_of_entry)) {}

  // The lemma of `form` (lower-cased) from `stems`, hunspell's stems of it in its order;
  // `is_lemma(w)` answers whether hunspell accepts w and gives w itself among its stems. A stem
  // that is a lemma of its own comes first, then a stem led back to one; the form itself when
  // none is a word of the dictionary.
  // `led_back` keeps what each stem was led back to, for the other forms of the same stem.
  std::string choose(const std::string& form, const std::vector<std::string>& stems,
                     const std::function<bool(const std::string&)>& is_lemma,
                     std::unordered_map<std::string, std::string>& led_back) const;

 private:
  // The lemma a stem of another word's form belongs to, or "" when it is none or none is found.
  std::string lead_back(const std::string& stem, const std::function<bool(const std::string&)>& is_lemma,
                        int depth) const;
  // Whether a stem is another word's form rather than a lemma with a paradigm of its own.
  bool another_words_stem(const std::string& s) const;
  bool is_entry(const std::string& w) const { return flags_.count(w) > 0; }
  const std::string* flags(const std::string& w) const {
    const auto it = flags_.find(w);
    return it == flags_.end() ? nullptr : &it->second;
  }

  std::unordered_map<std::string, std::string> flags_;
};

}  // namespace czech
