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

VocabFilterClause build_vocab_filter(const std::optional<std::string>& source_lang,
                                     const std::optional<std::string>& target_lang,
                                     const std::optional<int32_t>& status_filter,
                                     const std::optional<std::string>& search,
                                     const std::optional<std::string>& source_kind,
                                     const std::optional<std::string>& source_id) {
  VocabFilterClause clause{" WHERE 1=1 AND v.deleted_at IS NULL", {}};
  if (source_lang) {
    clause.condition += " AND source_lang = ?";
    clause.binds.push_back(*source_lang);
  }
  if (target_lang) {
    clause.condition += " AND target_lang = ?";
    clause.binds.push_back(*target_lang);
  }
  // The status is a parsed integer, so writing it into the text is safe.
  if (status_filter) clause.condition += fmt::format(" AND status = {}", *status_filter);
  else clause.condition += " AND status != 3";
  if (search) {
    clause.condition += " AND word LIKE ? ESCAPE '\\'";
    clause.binds.push_back("%" + escape_like(shell::lower_case(*search)) + "%");
  }
  if (source_kind && source_id && (*source_kind == "book" || *source_kind == "lesson")) {
    // Any sentence of the source counts, a deleted one too.
    clause.condition +=
        " AND EXISTS (SELECT 1 FROM vocab_example_sentences ves"
        " WHERE ves.vocab_id = v.id AND ves.source_kind = ? AND ves.source_id = ?)";
    clause.binds.push_back(*source_kind);
    clause.binds.push_back(*source_id);
  }
  return clause;
}

}  // namespace vocab
