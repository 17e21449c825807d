#include <fmt/format.h>

#include "db/db.h"
#include "shell/shell.h"
#include "shell/unicode.h"
#include "vocab/vocab.h"

namespace vocab {

void upsert_vocab_word(db::Pool& pool, const LanguageSupport& lang_support, const VocabUpsertRequest& request) {
  const std::string& source_lang = request.source_lang;
  const std::string& target_lang = request.target_lang;
  ResolvedWord resolved = resolve_vocab_word(pool, lang_support, request.word, source_lang, target_lang);
  std::string stored = shell::lower_case(resolved.word);
  // The first use of the analyser loads UniDic; that must not happen while this call holds the
  // database's write lock and every other writer waits.
  ReadingAndPos japanese = japanese_reading_and_pos(lang_support, resolved.word, source_lang);

  {
    auto conn = pool.get();
    auto tx = conn->begin_immediate();
    conn->cached(
            "INSERT INTO vocabulary (word, source_lang, target_lang, status, definition, phonetic, lesson_id,"
            " reading, part_of_speech)\n"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
            " ON CONFLICT(word, source_lang, target_lang) DO UPDATE SET\n"
            "   status = excluded.status,\n"
            "   definition = COALESCE(excluded.definition, vocabulary.definition),\n"
            "   phonetic = COALESCE(excluded.phonetic, vocabulary.phonetic),\n"
            // First seen wins: a row saved without a lesson adopts the next lesson it is met in.
            "   lesson_id = COALESCE(vocabulary.lesson_id, excluded.lesson_id),\n"
            "   reading = COALESCE(vocabulary.reading, excluded.reading),\n"
            "   part_of_speech = COALESCE(vocabulary.part_of_speech, excluded.part_of_speech),\n"
            // Saving a deleted word brings the same row back.
            "   deleted_at = NULL,\n"
            "   updated_at = unixepoch()")
        .run(stored, source_lang, target_lang, request.status, request.definition, request.phonetic, request.lesson_id,
             japanese.reading, japanese.part_of_speech);

    if (const std::optional<VocabExampleInput>& example = request.example) {
      if (example->source_kind != "book" && example->source_kind != "lesson")
        throw shell::Error(fmt::format("invalid source_kind '{}' (must be 'book' or 'lesson')", example->source_kind));
      std::string_view sentence = shell::trim_white_space(example->sentence);
      if (!sentence.empty()) {
        int64_t vocab_id =
            conn->cached("SELECT id FROM vocabulary WHERE word = ? AND source_lang = ? AND target_lang = ?")
                .one<int64_t>(stored, source_lang, target_lang);
        // An existing sentence row wins, live or deleted: its translation and source stay.
        conn->cached(
                "INSERT OR IGNORE INTO vocab_example_sentences"
                " (vocab_id, sentence, sentence_translation, source_kind, source_id, chapter_idx, segment_idx)"
                " VALUES (?, ?, ?, ?, ?, ?, ?)")
            .run(vocab_id, sentence, example->sentence_translation, example->source_kind, example->source_id,
                 example->chapter_idx, example->segment_idx);
      }
    }
    tx.commit();
  }

  // A split form has no family of its own. The forms are recorded after the commit: their
  // insert finds the lemma row by a statement of its own.
  if (resolved.split) return;
  try {
    record_inflections(pool, lang_support, resolved.word, source_lang, target_lang);
  } catch (const shell::Error& e) {
    fmt::print(stderr, "[vocab] record_inflections failed after the word was saved: {}\n", e.what());
    throw;
  }
}

void update_vocab_status(db::Pool& pool, const LanguageSupport& lang_support, const ClickedWord& clicked,
                         int32_t status) {
  ResolvedWord resolved =
      resolve_vocab_word(pool, lang_support, clicked.word, clicked.source_lang, clicked.target_lang);
  // No test on deleted_at: a deleted row takes the status and stays deleted.
  pool.get()
      ->cached(
          "UPDATE vocabulary SET status = ?, updated_at = unixepoch()"
          " WHERE word = ? AND source_lang = ? AND target_lang = ?")
      .run(status, shell::lower_case(resolved.word), clicked.source_lang, clicked.target_lang);
}

}  // namespace vocab
