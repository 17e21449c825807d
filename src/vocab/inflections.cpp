#include <tuple>

#include "db/db.h"
#include "vocab/vocab.h"

namespace vocab {

void record_inflections(db::Pool& pool, const LanguageSupport& lang_support, const std::string& lemma,
                        const std::string& source_lang, const std::string& target_lang) {
  // Our own handle keeps the table usable even if the language is released meanwhile.
  std::shared_ptr<const LemmaTable> table = lang_support.get_lemma_table(source_lang);
  if (!table) return;

  auto conn = pool.get();
  auto lemma_id = conn->cached("SELECT id FROM vocabulary WHERE word = ? AND source_lang = ? AND target_lang = ?")
                      .maybe_one<int64_t>(lemma, source_lang, target_lang);
  if (!lemma_id) return;

  std::vector<std::string> forms = lang_support.lemma_forms_lookup(*table, lemma);
  if (forms.empty()) return;

  // One transaction: a failing insert leaves none of this call's forms behind.
  auto tx = conn->begin_immediate();
  auto& insert = conn->cached(
      "INSERT INTO vocab_surface_forms (surface, source_lang, target_lang, lemma_vocab_id)"
      " VALUES (?, ?, ?, ?)"
      // A surface the pair already holds keeps its lemma, split and deletion state.
      " ON CONFLICT(surface, source_lang, target_lang) DO NOTHING");
  for (const std::string& form : forms) {
    if (form == lemma) continue;
    insert.run(form, source_lang, target_lang, *lemma_id);
  }
  tx.commit();
}

int64_t backfill_inflections_for_vocab(db::Pool& pool, const LanguageSupport& lang_support, int64_t vocab_id) {
  using Key = std::tuple<std::string, std::string, std::string>;
  auto row =
      pool.get()->cached("SELECT word, source_lang, target_lang FROM vocabulary WHERE id = ?").maybe_one<Key>(vocab_id);
  if (!row) return 0;
  auto& [word, source_lang, target_lang] = *row;
  record_inflections(pool, lang_support, word, source_lang, target_lang);
  return pool.get()->cached("SELECT COUNT(*) FROM vocab_surface_forms WHERE lemma_vocab_id = ?").one<int64_t>(vocab_id);
}

}  // namespace vocab
