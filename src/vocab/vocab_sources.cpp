/*
 * Lists the books and lessons that example sentences of vocabulary words were taken from,
 * optionally for one source language, one target language or both. The statement text depends only
 * on which filters are present, so the cache sees at most four variants, and the languages
 * themselves are bound as values.
 */
#include <string>

#include "db/db.h"
#include "vocab/vocab.h"
#include "vocab/vocab_rows.h"

namespace vocab {

std::vector<VocabSourceRow> list_vocab_sources(db::Pool& pool, const std::optional<std::string>& source_lang,
                                               const std::optional<std::string>& target_lang) {
  std::string languages;
  // Source goes before target here, and the binds below must keep that order.
  if (source_lang) languages += " AND v.source_lang = ?";
  if (target_lang) languages += " AND v.target_lang = ?";
  // EXISTS yields a source once however many sentences cite it. The final ORDER BY sorts the whole
  // union: books before lessons, then by title without regard to ASCII case.
  std::string sql =
      "SELECT 'book' AS kind, b.id AS id, b.title AS title FROM books b WHERE EXISTS ("
      " SELECT 1 FROM vocab_example_sentences ves JOIN vocabulary v ON v.id = ves.vocab_id"
      " WHERE ves.source_kind = 'book' AND ves.source_id = b.id" +
      languages +
      ") UNION ALL SELECT 'lesson' AS kind, l.id AS id, l.title AS title FROM lessons l WHERE EXISTS ("
      " SELECT 1 FROM vocab_example_sentences ves JOIN vocabulary v ON v.id = ves.vocab_id"
      " WHERE ves.source_kind = 'lesson' AND ves.source_id = l.id" +
      languages + ") ORDER BY kind, title COLLATE NOCASE";

  auto conn = pool.get();
  auto& statement = conn->cached(sql);
  // The same language conditions stand in both halves, so their values are bound twice.
  if (source_lang && target_lang)
    return statement.all<VocabSourceRow>(*source_lang, *target_lang, *source_lang, *target_lang);
  if (source_lang) return statement.all<VocabSourceRow>(*source_lang, *source_lang);
  if (target_lang) return statement.all<VocabSourceRow>(*target_lang, *target_lang);
  return statement.all<VocabSourceRow>();
}

}  // namespace vocab
