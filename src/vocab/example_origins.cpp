// Example sentences follow the lesson segments and book chapters they were taken from. The
// owners of those places call in here, on their own connection, so that one transaction moves
// the place and the sentences' pointers together.
#include "vocab/vocab.h"

namespace vocab {

// The card audio cuts its clip by the segment idx, so the pointer moves with the segments.
void shift_lesson_sentences(db::Connection& conn, const std::string& lesson_id, int64_t after_idx, int64_t shift,
                            int64_t now) {
  conn.cached(
          "UPDATE vocab_example_sentences SET segment_idx = segment_idx + ?, updated_at = ? "
          "WHERE source_kind = 'lesson' AND source_id = ? AND segment_idx > ?")
      .run(shift, now, lesson_id, after_idx);
}

void point_sentence_at_segment(db::Connection& conn, int64_t sentence_id, int64_t segment_idx, int64_t now) {
  conn.cached("UPDATE vocab_example_sentences SET segment_idx = ?, updated_at = ? WHERE id = ?")
      .run(segment_idx, now, sentence_id);
}

void detach_lesson_sentences(db::Connection& conn, const std::string& lesson_id) {
  conn.cached(
          "UPDATE vocab_example_sentences SET source_kind = NULL, source_id = NULL, segment_idx = NULL "
          "WHERE source_kind = 'lesson' AND source_id = ?")
      .run(lesson_id);
}

void detach_book_sentences(db::Connection& conn, const std::string& book_id) {
  conn.cached(
          "UPDATE vocab_example_sentences SET source_kind = NULL, source_id = NULL, chapter_idx = NULL "
          "WHERE source_kind = 'book' AND source_id = ?")
      .run(book_id);
}

}  // namespace vocab
