#include <fmt/format.h>

#include "db/db.h"
#include "vocab/vocab.h"
#include "vocab/vocab_filter.h"
#include "vocab/vocab_rows.h"

namespace vocab {

std::vector<VocabRow> get_vocab_page(db::Pool& pool, const VocabFilter& rows, const std::optional<std::string>& sort_by,
                                     const std::optional<std::string>& sort_dir, const std::optional<int64_t>& limit,
                                     const std::optional<int64_t>& offset) {
  VocabFilterClause filter = build_vocab_filter(rows);
  // Only these fixed words reach the SQL text, never the argument texts.
  const char* column = "updated_at";
  if (sort_by == "word") column = "word";
  else if (sort_by == "status") column = "status";
  const char* direction = sort_dir == "asc" ? "ASC" : "DESC";

  // A word stored for several target languages is one entry; with a single MAX() aggregate
  // SQLite takes the bare columns from the row holding the latest updated_at. LIMIT and OFFSET
  // are bound so that paging does not prepare a new statement for every offset; a negative
  // LIMIT means no limit and a negative OFFSET counts as 0, as when written out.
  std::string sql = fmt::format(
      "SELECT id, word, source_lang, target_lang, status, definition, phonetic, lesson_id, created_at,"
      " MAX(updated_at) AS updated_at\n         FROM vocabulary v{} GROUP BY word, source_lang"
      " ORDER BY {} {} LIMIT ? OFFSET ?",
      filter.condition, column, direction);
  auto conn = pool.get();
  auto& statement = conn->cached(sql);
  return with_filter_binds(filter, [&](const auto&... binds) {
    return statement.all<VocabRow>(binds..., limit.value_or(100), offset.value_or(0));
  });
}

int64_t count_vocab_filtered(db::Pool& pool, const VocabFilter& rows) {
  VocabFilterClause filter = build_vocab_filter(rows);
  std::string sql =
      fmt::format("SELECT COUNT(*) FROM (SELECT 1 FROM vocabulary v{} GROUP BY word, source_lang)", filter.condition);
  auto conn = pool.get();
  auto& statement = conn->cached(sql);
  return with_filter_binds(filter, [&](const auto&... binds) { return statement.one<int64_t>(binds...); });
}

}  // namespace vocab
