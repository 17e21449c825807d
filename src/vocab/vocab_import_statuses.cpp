// Statuses imported from another program (an Anki deck): one transaction for the whole list, so
// an import either lands whole or leaves the vocabulary as it was.

#include <fmt/format.h>

#include "shell/unicode.h"
#include "vocab/vocab.h"

namespace vocab {

ImportStatusCounts import_vocab_statuses(db::Pool& pool, const std::vector<std::string>& lemmas,
                                         const std::string& source_lang, const std::string& target_lang,
                                         int32_t status) {
  if (status != kStatusLearning && status != kStatusKnown)
    throw shell::Error(fmt::format("Import target_status must be 1 (Learning) or 2 (Known), got {}", status));
  ImportStatusCounts counts;
  auto conn = pool.get();
  auto tx = conn->begin_immediate();
  for (const std::string& lemma : lemmas) {
    const std::string word = shell::lower_case(lemma);
    std::optional<int64_t> current =
        conn->cached(
                "SELECT status FROM vocabulary WHERE word = ? AND source_lang = ? AND target_lang = ? "
                "AND deleted_at IS NULL")
            .maybe_one<int64_t>(word, source_lang, target_lang);
    if (!current) {
      conn->cached(
              "INSERT INTO vocabulary (word, source_lang, target_lang, status, lesson_id) VALUES (?, ?, ?, ?, NULL)\n"
              " ON CONFLICT(word, source_lang, target_lang) DO UPDATE SET\n"
              "   status = excluded.status, deleted_at = NULL, updated_at = unixepoch()")
          .run(word, source_lang, target_lang, status);
      ++counts.inserted;
      continue;
    }
    // Ignored first: 3 is above both statuses, yet an ignored word stays ignored.
    if (*current == kStatusIgnored) {
      ++counts.ignored_preserved;
      continue;
    }
    if (*current == status) {
      ++counts.already_at_target;
      continue;
    }
    if (*current > status) {
      ++counts.kept_higher;
      continue;
    }
    conn->cached(
            "UPDATE vocabulary SET status = ?, updated_at = unixepoch() "
            "WHERE word = ? AND source_lang = ? AND target_lang = ?")
        .run(status, word, source_lang, target_lang);
    ++counts.upgraded;
  }
  tx.commit();
  return counts;
}

}  // namespace vocab
