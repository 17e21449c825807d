#include "vocab/vocab_filter.h"

#include <fmt/format.h>

#include "shell/unicode.h"
#include "vocab/vocab.h"

namespace vocab {
namespace {

// The search is a text to find, not a pattern: "\" first, so the escapes added for "%" and "_"
// are not escaped again.
std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

VocabFilterClause build_vocab_filter(const VocabFilter& filter, std::string_view table) {
  const auto& [source_lang, target_lang, status_filter, search, source_kind, source_id] = filter;
  VocabFilterClause clause{fmt::format(" WHERE 1=1 AND {}.deleted_at IS NULL", table), {}};
  // Numbered placeholders, so a second copy of the condition in the same statement reads the
  // same values without binding them again.
  auto bind = [&clause](std::string value) {
    clause.binds.push_back(std::move(value));
    return fmt::format("?{}", clause.binds.size());
  };
  if (source_lang) clause.condition += fmt::format(" AND {}.source_lang = {}", table, bind(*source_lang));
  if (target_lang) clause.condition += fmt::format(" AND {}.target_lang = {}", table, bind(*target_lang));
  // The status is a parsed integer, so writing it into the text is safe.
  if (status_filter) clause.condition += fmt::format(" AND {}.status = {}", table, *status_filter);
  else clause.condition += fmt::format(" AND {}.status != 3", table);
  if (search) {
    clause.condition += fmt::format(" AND {}.word LIKE {} ESCAPE '\\'", table,
                                    bind("%" + escape_like(shell::lower_case(*search)) + "%"));
  }
  if (source_kind && source_id && (*source_kind == "book" || *source_kind == "lesson")) {
    // Any sentence of the source counts, a deleted one too.
    std::string kind = bind(*source_kind);
    std::string id = bind(*source_id);
    clause.condition += fmt::format(
        " AND EXISTS (SELECT 1 FROM vocab_example_sentences ves"
        " WHERE ves.vocab_id = {}.id AND ves.source_kind = {} AND ves.source_id = {})",
        table, kind, id);
  }
  return clause;
}

}  // namespace vocab
