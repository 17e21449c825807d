#include "vocab/vocab.h"

#include "shell/shell.h"
#include "shell/unicode.h"

namespace vocab {

std::string UninstalledLanguageSupport::lemmatize_word(std::string_view word, std::string_view lang) const {
  // Japanese words go to the analyser unchanged and come back unchanged when it cannot run;
  // every other language has no table loaded, so the lower-cased word is its own lemma. Code
  // normalisation (no -> nb, pt-BR -> pt) never yields or removes "ja", so it is not needed here.
  if (lang == "ja") return std::string(word);
  return shell::lower_case(word);
}

std::shared_ptr<const LemmaTable> UninstalledLanguageSupport::get_lemma_table(std::string_view) const {
  return nullptr;
}

std::vector<std::string> UninstalledLanguageSupport::lemma_forms_lookup(const LemmaTable&, std::string_view) const {
  return {};
}

std::vector<JaToken> UninstalledLanguageSupport::tokenize_ja(std::string_view text) const {
  if (text.empty()) return {};
  throw shell::Error("UniDic dictionary not installed yet");
}

std::optional<JaToken> UninstalledLanguageSupport::ja_whole_word(std::string_view text) const {
  if (text.empty()) return std::nullopt;
  throw shell::Error("UniDic dictionary not installed yet");
}

bool UninstalledLanguageSupport::is_function_pos(std::string_view pos) const {
  return pos == "補助記号" || pos == "助動詞" || pos == "助詞" || pos == "記号" || pos == "空白";
}

}  // namespace vocab
