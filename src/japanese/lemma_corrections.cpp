// The hand-made correction tables: JSON texts compiled into the program (corrections/*.json,
// embedded at build time), each parsed once, the first time a pack of its language opens.

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "japanese/correction_texts.h"
#include "japanese/japanese.h"

namespace japanese {

LemmaCorrections parse_lemma_corrections(std::string_view json_text) {
  nlohmann::json doc;
  try {
    // A repeated key keeps the later value, as the tables rely on.
    doc = nlohmann::json::parse(json_text);
  } catch (const nlohmann::json::exception&) {
    throw shell::Error("lemmatizer corrections JSON is malformed");
  }
  if (!doc.is_object()) throw shell::Error("lemmatizer corrections JSON is malformed");
  LemmaCorrections corrections;
  for (const auto& [key, value] : doc.items()) {
    if (!key.empty() && key[0] == '_') continue;  // comments and section headings
    if (!value.is_string()) continue;
    corrections.emplace(key, value.get<std::string>());
  }
  return corrections;
}

const LemmaCorrections* lemma_corrections(std::string_view code) {
  struct Cell {
    std::once_flag once;
    LemmaCorrections table;
  };
  static const std::span<const CorrectionText> texts = correction_texts();
  static const std::unique_ptr<Cell[]> cells(new Cell[texts.size()]);
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].code != code) continue;
    std::call_once(cells[i].once, [&] { cells[i].table = parse_lemma_corrections(texts[i].json); });
    return &cells[i].table;
  }
  return nullptr;
}

}  // namespace japanese
