/*
 * Read-only listings of the vocabulary: counts per status, the rows of one language pair, the
 * pairs in use and the example sentences of a word. Each function runs a fixed statement through
 * the connection's cache, and the from_row overload of the result type decodes the rows by column
 * name. The queries on vocabulary skip rows whose deleted_at is set.
 */
#include <fmt/format.h>

#include "db/db.h"
#include "vocab/vocab.h"
#include "vocab/vocab_rows.h"

namespace vocab {

std::vector<VocabStatusCount> get_vocab_stats(db::Pool& pool, const std::string& source_lang,
                                              const std::string& target_lang) {
  // A status that no matching row has is absent, not zero: statuses 1, 1 and 3 give the entries
  // (1, 2) and (3, 1).
  return pool.get()
      ->cached(
          "SELECT status, COUNT(*) as count\n"
          "         FROM vocabulary WHERE source_lang = ? AND target_lang = ? AND deleted_at IS NULL\n"
          "         GROUP BY status")
      .all<VocabStatusCount>(source_lang, target_lang);
}

std::vector<VocabRow> get_vocab_for_lang_pair(db::Pool& pool, const std::string& source_lang,
                                              const std::string& target_lang) {
  return pool.get()
      ->cached(fmt::format("SELECT {}\n"
                           "         FROM vocabulary WHERE source_lang = ? AND target_lang = ? AND deleted_at IS NULL\n"
                           "         ORDER BY updated_at DESC",
                           kVocabRowColumns))
      .all<VocabRow>(source_lang, target_lang);
}

std::vector<VocabLangPair> get_vocab_lang_pairs(db::Pool& pool) {
  return pool.get()
      ->cached(
          "SELECT DISTINCT source_lang, target_lang FROM vocabulary WHERE deleted_at IS NULL"
          " ORDER BY source_lang, target_lang")
      .all<VocabLangPair>();
}

std::vector<VocabExampleRow> get_vocab_examples(db::Pool& pool, int64_t vocab_id) {
  return pool.get()
      ->cached(
          "SELECT sentence, sentence_translation, source_kind, source_id, chapter_idx, segment_idx"
          " FROM vocab_example_sentences WHERE vocab_id = ? ORDER BY id ASC")
      .all<VocabExampleRow>(vocab_id);
}

}  // namespace vocab
