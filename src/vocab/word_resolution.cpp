#include "db/db.h"
#include "shell/unicode.h"
#include "vocab/vocab.h"

namespace vocab {

ResolvedWord resolve_vocab_word(db::Pool& pool, const LanguageSupport& lang_support, std::string_view word,
                                const std::string& source_lang, const std::string& target_lang) {
  std::string probe = shell::lower_case(word);
  // A split form is a word of its own and must not be folded into its lemma. deleted_at is not
  // tested: a form whose split row was deleted still resolves as split.
  auto split = pool.get()
                   ->cached(
                       "SELECT split_vocab_id FROM vocab_surface_forms"
                       " WHERE surface = ? AND source_lang = ? AND target_lang = ?"
                       " AND split_vocab_id IS NOT NULL")
                   .maybe_one<int64_t>(probe, source_lang, target_lang);
  if (split) return {std::move(probe), true};
  // As written: a capital may change the lemma (German "Weiche" is the noun, "weiche" of weich).
  return {lang_support.lemmatize_word(word, source_lang), false};
}

}  // namespace vocab
