#pragma once
// A scripted stand-in for the Japanese language support: lemma tables built from maps, and
// Japanese token lists given per text (or an analyser that is not installed).

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "shell/unicode.h"
#include "vocab/vocab.h"

namespace vocab_test {

// One language's table: form -> lemma, and the lemma -> forms index as the real table would
// build it (the test writes it out by hand, in the order the index would hold).
struct ScriptedLemmaTable final : vocab::LemmaTable {
  std::map<std::string, std::string> lemma_of;
  std::map<std::string, std::vector<std::string>> forms_of;
};

class ScriptedLanguageSupport final : public vocab::LanguageSupport {
 public:
  // Tables are keyed by normalised code ("pt", "nb").
  std::map<std::string, std::shared_ptr<ScriptedLemmaTable>> tables;
  // Japanese: tokens per exact text; an unknown text fails like an analyser without UniDic.
  bool analyser_installed = false;
  std::map<std::string, std::vector<vocab::JaToken>> ja_tokens;
  std::map<std::string, std::string> ja_lemmas;
  mutable std::atomic<int> tokenize_calls{0};
  // Words whose lemma their case settles, as written ("Weiche" -> "weiche" beside "weiche" -> "weich").
  std::map<std::string, std::string> lemma_as_written;

  static std::string normalise(std::string_view lang) {
    if (lang == "no") return "nb";
    if (lang == "pt-BR" || lang == "pt-PT") return "pt";
    return std::string(lang);
  }

  std::string lemmatize_word(std::string_view word, std::string_view lang) const override {
    std::string code = normalise(lang);
    if (code == "ja") {
      auto it = ja_lemmas.find(std::string(word));
      return it == ja_lemmas.end() ? std::string(word) : it->second;
    }
    if (auto written = lemma_as_written.find(std::string(word)); written != lemma_as_written.end())
      return written->second;
    std::string lowered = shell::lower_case(word);
    auto table = tables.find(code);
    if (table == tables.end()) return lowered;
    auto lemma = table->second->lemma_of.find(lowered);
    return lemma == table->second->lemma_of.end() ? lowered : lemma->second;
  }

  std::shared_ptr<const vocab::LemmaTable> get_lemma_table(std::string_view lang) const override {
    auto table = tables.find(normalise(lang));
    if (table == tables.end()) return nullptr;
    return table->second;
  }

  std::vector<std::string> lemma_forms_lookup(const vocab::LemmaTable& table, std::string_view lemma) const override {
    const auto& scripted = static_cast<const ScriptedLemmaTable&>(table);
    auto it = scripted.forms_of.find(std::string(lemma));
    return it == scripted.forms_of.end() ? std::vector<std::string>{} : it->second;
  }

  std::vector<vocab::JaToken> tokenize_ja(std::string_view text) const override {
    if (text.empty()) return {};
    ++tokenize_calls;
    if (!analyser_installed) throw shell::Error("UniDic dictionary not installed yet");
    auto it = ja_tokens.find(std::string(text));
    if (it == ja_tokens.end()) throw shell::Error("tokenize: no script for this text");
    return it->second;
  }
  // Japanese: the one word the analyser has for a whole text, per exact text.
  std::map<std::string, vocab::JaToken> ja_whole_words;
  std::optional<vocab::JaToken> ja_whole_word(std::string_view text) const override {
    if (!analyser_installed) throw shell::Error("UniDic dictionary not installed yet");
    auto it = ja_whole_words.find(std::string(text));
    if (it == ja_whole_words.end()) return std::nullopt;
    return it->second;
  }

  bool is_function_pos(std::string_view pos) const override {
    return pos == "補助記号" || pos == "助動詞" || pos == "助詞" || pos == "記号" || pos == "空白";
  }
};

}  // namespace vocab_test
