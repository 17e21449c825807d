#pragma once
// The morphological analyser behind tokenize_ja, as an object so tests can hold several (one
// per dictionary folder); the process has one, reached through japanese.h.
//
// Two write-once cells: the dictionary folder and the loaded model. A cell, once filled, is
// never emptied or replaced. The model is loaded outside any lock: two threads that both find
// it missing may both load it, the first to store wins and the other copy is dropped. A failed
// load leaves the cell empty, so a later call tries again (the dictionary may have been
// installed since).

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "japanese/japanese.h"

namespace japanese {

class MecabModel;

class Analyser {
 public:
  Analyser();
  ~Analyser();

  void set_dict_path(const std::filesystem::path& folder);
  // init_tokenizer: `fallback_dir` is used when no folder was set.
  void init(const std::optional<std::filesystem::path>& fallback_dir);
  bool ready() const;
  std::vector<JaToken> tokenize(std::string_view text) const;
  // The tokens of tokenize, each with its conjugation type and lexeme.
  std::vector<JaWord> tokenize_in_full(std::string_view text) const;
  // The token UniDic has for the whole text as one word, if it has one: a dictionary word, not a
  // made-up unknown one. None for an empty text or one with a line break.
  std::optional<JaToken> as_one_word(std::string_view text) const;

 private:
  std::vector<JaToken> tokenize(std::string_view text, std::vector<JaWord>* words) const;
  std::shared_ptr<const MecabModel> model() const;
  // The model, loaded on first use when the folder is set.
  std::shared_ptr<const MecabModel> loaded_model() const;
  std::optional<std::filesystem::path> dict_path() const;
  // Loads and stores the model; `deferred` selects tokenize_ja's texts over init_tokenizer's.
  std::shared_ptr<const MecabModel> build(const std::filesystem::path& folder, bool deferred) const;

  mutable std::mutex mu_;  // guards the two cells below, for copying and storing only
  std::optional<std::filesystem::path> dict_path_;
  mutable std::shared_ptr<const MecabModel> model_;
};

// The process's analyser.
Analyser& process_analyser();

// The word-level entry points of japanese.h on a given analyser.
std::optional<JaWord> analyse_ja_word(const Analyser& analyser, std::string_view word);
std::optional<std::string> lemmatize_ja_word(const Analyser& analyser, std::string_view word);
std::unordered_map<std::string, std::string> batch_lemmatize_ja(const Analyser& analyser,
                                                                const std::vector<std::string>& words);
std::vector<std::vector<JaToken>> batch_tokenize_ja(const Analyser& analyser, const std::vector<std::string>& texts);
void for_each_tokenized(const Analyser& analyser, const std::vector<std::string>& texts,
                        const std::function<void(const std::vector<JaToken>&)>& visit);

// Splits one NUL-terminated CSV line of MeCab features, honouring double quotes ("1,0" stays one
// field); the views point into `csv`.
std::vector<std::string_view> split_features(const char* csv);

}  // namespace japanese
