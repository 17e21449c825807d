// Translations of a chapter's blocks. The translator owns the work (what to send, in which
// batches); the book's tables are written here.
#include "books/books.h"

namespace books {

void store_block_translations(db::Connection& conn, const std::vector<int64_t>& block_ids,
                              const std::vector<std::string>& translations) {
  db::Statement& store = conn.cached("UPDATE book_blocks SET translation = ?, updated_at = unixepoch() WHERE id = ?");
  for (size_t i = 0; i < block_ids.size() && i < translations.size(); ++i) store.run(translations[i], block_ids[i]);
}

void mark_chapter_translated(db::Connection& conn, const std::string& book_id, int64_t chapter_idx) {
  conn.cached(
          "UPDATE book_chapters SET translated_at = unixepoch(), updated_at = unixepoch() WHERE book_id = ? AND idx "
          "= ?")
      .run(book_id, chapter_idx);
}

}  // namespace books
