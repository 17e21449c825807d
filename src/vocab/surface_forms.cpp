// Split and restore switch a recorded surface form between its lemma and a word of its own.
// `vocab_surface_forms.split_vocab_id` is the only record of a split; neither command tests
// deleted_at, so a form whose split row was deleted still counts as split until restored.

#include <tuple>

#include <fmt/format.h>

#include "db/db.h"
#include "shell/shell.h"
#include "shell/unicode.h"
#include "vocab/vocab.h"
#include "vocab/vocab_rows.h"

namespace vocab {

VocabRow split_surface_form(db::Pool& pool, const ClickedWord& surface) {
  std::string split_word = shell::lower_case(surface.word);
  auto conn = pool.get();
  auto tx = conn->begin_immediate();
  using Form = std::tuple<int64_t, std::optional<int64_t>, int32_t>;
  auto form = conn->cached(
                      "SELECT sf.id, sf.split_vocab_id, v.status"
                      " FROM vocab_surface_forms sf JOIN vocabulary v ON v.id = sf.lemma_vocab_id"
                      " WHERE sf.surface = ? AND sf.source_lang = ? AND sf.target_lang = ?")
                  .maybe_one<Form>(split_word, surface.source_lang, surface.target_lang);
  if (!form) throw shell::Error("surface form has not been encountered yet");
  auto& [form_id, split_vocab_id, lemma_status] = *form;
  if (split_vocab_id) throw shell::Error("surface form is already split");

  // An existing row for the word (saved on its own earlier, or split and restored before) is
  // adopted with its definition and sentences; only the status follows the lemma.
  int64_t split_id = conn->cached(
                             "INSERT INTO vocabulary (word, source_lang, target_lang, status) VALUES (?, ?, ?, ?)"
                             " ON CONFLICT(word, source_lang, target_lang) DO UPDATE SET"
                             " status = excluded.status, deleted_at = NULL, updated_at = unixepoch()"
                             " RETURNING id")
                         .one<int64_t>(split_word, surface.source_lang, surface.target_lang, lemma_status);
  conn->cached("UPDATE vocab_surface_forms SET split_vocab_id = ?, updated_at = unixepoch() WHERE id = ?")
      .run(split_id, form_id);
  VocabRow row =
      conn->cached(fmt::format("SELECT {} FROM vocabulary WHERE id = ?", kVocabRowColumns)).one<VocabRow>(split_id);
  tx.commit();
  return row;
}

void restore_surface_form(db::Pool& pool, const ClickedWord& surface) {
  std::string lowered = shell::lower_case(surface.word);
  auto conn = pool.get();
  // Both updates in one transaction: a failure between them must not leave the form unsplit
  // while its split row stays live.
  auto tx = conn->begin_immediate();
  auto split_id = conn->cached(
                          "SELECT split_vocab_id FROM vocab_surface_forms"
                          " WHERE surface = ? AND source_lang = ? AND target_lang = ?"
                          " AND split_vocab_id IS NOT NULL")
                      .maybe_one<int64_t>(lowered, surface.source_lang, surface.target_lang);
  if (!split_id) return;  // not recorded, or not split: nothing to undo
  conn->cached(
          "UPDATE vocab_surface_forms SET split_vocab_id = NULL, updated_at = unixepoch()"
          " WHERE split_vocab_id = ?")
      .run(*split_id);
  // The split row's sentences stay live, so a later split of the form gets them back.
  conn->cached("UPDATE vocabulary SET deleted_at = unixepoch(), updated_at = unixepoch() WHERE id = ?").run(*split_id);
  tx.commit();
}

SplitOrigin get_vocab_split_origin(db::Pool& pool, int64_t vocab_id) {
  auto word = pool.get()
                  ->cached(
                      "SELECT v.word FROM vocab_surface_forms sf"
                      " JOIN vocabulary v ON v.id = sf.lemma_vocab_id"
                      " WHERE sf.split_vocab_id = ?")
                  .maybe_one<std::string>(vocab_id);
  return {std::move(word)};
}

std::vector<SurfaceFormRow> list_surface_forms_for_vocab(db::Pool& pool, int64_t vocab_id) {
  return pool.get()
      ->cached(
          "SELECT surface, split_vocab_id IS NOT NULL AS is_split, split_vocab_id"
          " FROM vocab_surface_forms WHERE lemma_vocab_id = ?"
          " ORDER BY first_seen_at ASC, id ASC")
      .all<SurfaceFormRow>(vocab_id);
}

std::vector<SplitSurfaceRow> list_split_surface_forms(db::Pool& pool, const std::string& source_lang,
                                                      const std::string& target_lang) {
  return pool.get()
      ->cached(
          "SELECT sf.surface AS surface, v.status AS status"
          " FROM vocab_surface_forms sf JOIN vocabulary v ON v.id = sf.split_vocab_id"
          " WHERE sf.source_lang = ? AND sf.target_lang = ?")
      .all<SplitSurfaceRow>(source_lang, target_lang);
}

}  // namespace vocab
