// Deletion is soft so that it reaches the phone through sync: a deleted row, its live sentences
// and the live surface forms naming it (as lemma or as split row) get deleted_at and updated_at;
// rows already deleted keep their first stamps.

#include <fmt/format.h>

#include "db/db.h"
#include "shell/unicode.h"
#include "vocab/vocab.h"
#include "vocab/vocab_filter.h"

namespace vocab {

void delete_vocab_word(db::Pool& pool, const LanguageSupport& lang_support, const ClickedWord& clicked) {
  ResolvedWord resolved =
      resolve_vocab_word(pool, lang_support, clicked.word, clicked.source_lang, clicked.target_lang);
  std::string stored = shell::lower_case(resolved.word);
  auto conn = pool.get();
  auto tx = conn->begin_immediate();
  auto id = conn->cached(
                    "SELECT id FROM vocabulary\n"
                    "         WHERE word = ? AND source_lang = ? AND target_lang = ? AND deleted_at IS NULL")
                .maybe_one<int64_t>(stored, clicked.source_lang, clicked.target_lang);
  if (!id) {
    tx.commit();
    return;
  }
  conn->cached(
          "UPDATE vocab_example_sentences SET deleted_at = unixepoch(), updated_at = unixepoch()\n"
          "         WHERE vocab_id = ? AND deleted_at IS NULL")
      .run(*id);
  conn->cached(
          "UPDATE vocab_surface_forms SET deleted_at = unixepoch(), updated_at = unixepoch()\n"
          "         WHERE (lemma_vocab_id = ? OR split_vocab_id = ?) AND deleted_at IS NULL")
      .run(*id, *id);
  conn->cached("UPDATE vocabulary SET deleted_at = unixepoch(), updated_at = unixepoch() WHERE id = ?").run(*id);
  tx.commit();
}

int64_t delete_vocab_filtered(db::Pool& pool, const VocabFilter& rows) {
  VocabFilterClause filter = build_vocab_filter(rows);
  auto conn = pool.get();
  std::vector<int64_t> ids;
  {
    auto& select = conn->cached("SELECT v.id FROM vocabulary v" + filter.condition);
    ids = with_filter_binds(filter, [&](const auto&... binds) { return select.all<int64_t>(binds...); });
  }
  if (ids.empty()) return 0;

  // One bound list, not a "?" per id: a selection of any size fits in one statement.
  db::IdList id_list(ids);
  auto tx = conn->begin_immediate();
  conn->cached(
          "UPDATE vocab_example_sentences SET deleted_at = unixepoch(), updated_at = unixepoch()"
          " WHERE vocab_id IN (SELECT value FROM json_each(?)) AND deleted_at IS NULL")
      .run(id_list);
  conn->cached(
          "UPDATE vocab_surface_forms SET deleted_at = unixepoch(), updated_at = unixepoch()"
          " WHERE (lemma_vocab_id IN (SELECT value FROM json_each(?))"
          " OR split_vocab_id IN (SELECT value FROM json_each(?))) AND deleted_at IS NULL")
      .run(id_list, id_list);
  conn->cached(
          "UPDATE vocabulary SET deleted_at = unixepoch(), updated_at = unixepoch()"
          " WHERE id IN (SELECT value FROM json_each(?))")
      .run(id_list);
  tx.commit();
  return static_cast<int64_t>(ids.size());
}

}  // namespace vocab
