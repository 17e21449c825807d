#include <fmt/format.h>

#include "db/db.h"
#include "vocab/vocab.h"
#include "vocab/vocab_filter.h"
#include "vocab/vocab_rows.h"

namespace vocab {

std::vector<VocabRow> get_vocab_page(db::Pool& pool, const VocabPageRequest& request) {
  VocabFilterClause filter = build_vocab_filter(request.filter);
  // The same condition over a second alias; it reads the same numbered placeholders.
  VocabFilterClause later = build_vocab_filter(request.filter, "w");
  // Only these fixed words reach the SQL text, never the argument texts.
  const char* column = "updated_at";
  if (request.sort_by == "word") column = "word";
  else if (request.sort_by == "status") column = "status";
  const char* direction = request.sort_dir == "asc" ? "ASC" : "DESC";

  // A word stored for several target languages is one entry, shown by its latest matching row
  // (the lowest id among rows equally late). That row is the one no other matching row of its
  // word outranks, so the rows can be read in the page's order through an index and the page
  // stops after LIMIT entries, instead of grouping every row and sorting the groups. LIMIT and
  // OFFSET are bound so that paging does not prepare a new statement for every offset; a
  // negative LIMIT means no limit and a negative OFFSET counts as 0, as when written out.
  std::string sql = fmt::format(
      "SELECT v.id, v.word, v.source_lang, v.target_lang, v.status, {} AS definition, v.phonetic, v.lesson_id,"
      " v.created_at, v.updated_at\n         FROM vocabulary v{}"
      " AND NOT EXISTS (SELECT 1 FROM vocabulary w{} AND w.word = v.word AND w.source_lang = v.source_lang"
      " AND (w.updated_at > v.updated_at OR (w.updated_at = v.updated_at AND w.id < v.id)))"
      " ORDER BY v.{} {} LIMIT ? OFFSET ?",
      request.with_definitions ? "v.definition" : "NULL", filter.condition, later.condition, column, direction);
  auto conn = pool.get();
  auto& statement = conn->cached(sql);
  return with_filter_binds(
      filter, [&](const auto&... binds) { return statement.all<VocabRow>(binds..., request.limit, request.offset); });
}

std::optional<std::string> get_vocab_definition(db::Pool& pool, int64_t vocab_id) {
  auto conn = pool.get();
  std::optional<std::optional<std::string>> found =
      conn->cached("SELECT definition FROM vocabulary WHERE id = ? AND deleted_at IS NULL")
          .maybe_one<std::optional<std::string>>(vocab_id);
  return found ? *found : std::nullopt;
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
