// The read commands of the library and the reader, and the two per-book settings they show.
// Every read filters deleted rows; the settings are single statements without a transaction.

#include <fmt/format.h>

#include "books/books.h"
#include "db/db.h"
#include "shell/events.h"
#include "shell/unicode.h"

namespace books {

std::vector<BookRow> get_books(db::Pool& pool) {
  return pool.get()->cached("SELECT * FROM books WHERE deleted_at IS NULL ORDER BY created_at DESC").all<BookRow>();
}

// An unknown id and a deleted book both give nullopt, so a caller cannot tell them apart.
std::optional<BookRow> get_book(db::Pool& pool, const std::string& id) {
  return pool.get()->cached("SELECT * FROM books WHERE id = ? AND deleted_at IS NULL").maybe_one<BookRow>(id);
}

std::vector<BookChapterInfo> get_book_chapters(db::Pool& pool, const std::string& book_id) {
  using ChapterRow = std::tuple<int64_t, std::optional<std::string>, int64_t, int64_t, std::optional<int64_t>>;
  // The connection is kept for the whole function, because the loop below runs its heading query
  // on it once for each chapter that has no usable title.
  auto conn = pool.get();
  // Chapters are those with live blocks, whether or not a chapter row exists for them.
  std::vector<ChapterRow> rows =
      conn->cached(
              "SELECT bb.chapter_idx AS idx, bc.title AS title, COUNT(bb.id) AS block_count, "
              "MIN(bb.idx) AS start_block_idx, bc.translated_at AS translated_at FROM book_blocks bb "
              "LEFT JOIN book_chapters bc ON bc.book_id = bb.book_id AND bc.idx = bb.chapter_idx "
              "AND bc.deleted_at IS NULL WHERE bb.book_id = ? AND bb.deleted_at IS NULL "
              "GROUP BY bb.chapter_idx, bc.title, bc.translated_at ORDER BY bb.chapter_idx ASC")
          .all<ChapterRow>(book_id);

  std::vector<BookChapterInfo> chapters;
  chapters.reserve(rows.size());
  for (auto& [idx, stored_title, block_count, start_block_idx, translated_at] : rows) {
    std::string title;
    // A stored title of nothing but white space counts as no title. With idx 2, a title of "  "
    // and no heading, the chapter is shown as "Chapter 3".
    if (stored_title && !shell::is_blank(*stored_title)) {
      title = std::move(*stored_title);
    } else {
      auto heading = conn->cached(
                             "SELECT text FROM book_blocks WHERE book_id = ? AND chapter_idx = ? AND kind = 'heading' "
                             "AND deleted_at IS NULL ORDER BY idx ASC LIMIT 1")
                         .maybe_one<std::optional<std::string>>(book_id, idx);
      // The outer optional is empty when the chapter has no heading block, the inner one when the
      // heading's text is NULL. Only the first heading is looked at, so a blank one leads to the
      // number even if a later heading has text.
      if (heading && *heading && !shell::is_blank(**heading)) title = std::move(**heading);
      else title = fmt::format("Chapter {}", idx + 1);
    }
    chapters.push_back({idx, std::move(title), block_count, start_block_idx, translated_at});
  }
  return chapters;
}

std::vector<BookBlockRow> get_book_blocks(db::Pool& pool, const std::string& book_id) {
  return pool.get()
      ->cached("SELECT * FROM book_blocks WHERE book_id = ? AND deleted_at IS NULL ORDER BY idx ASC")
      .all<BookBlockRow>(book_id);
}

std::vector<BookBlockRow> get_book_blocks_for_chapter(db::Pool& pool, const std::string& book_id, int64_t chapter_idx) {
  return pool.get()
      ->cached(
          "SELECT * FROM book_blocks WHERE book_id = ? AND chapter_idx = ? AND deleted_at IS NULL ORDER BY idx ASC")
      .all<BookBlockRow>(book_id, chapter_idx);
}

// Two locks share the work: mu_ covers just the lookup in the map, and the book's own mutex covers
// the database write, so a slow write holds up its own book and no other.
void ProgressWrites::write_in_order(const std::string& book, uint64_t arrival, const std::function<void()>& write) {
  // The shared pointer keeps the entry usable after mu_ is released.
  std::shared_ptr<Book> slot;
  {
    std::lock_guard lock(mu_);
    auto& found = books_[book];
    if (!found) found = std::make_shared<Book>();
    slot = found;
  }
  std::lock_guard writing(slot->writing);
  // With 7 stored, a call with arrival 5 returns here without writing, while 7 or 8 goes on.
  if (arrival < slot->stored) return;  // a newer position is stored already
  write();
  // Set only after the write has returned. If it throws, the old number stays and the failed
  // position blocks nothing.
  slot->stored = arrival;
}

void update_book_progress(db::Pool& pool, ProgressWrites& writes, uint64_t arrival,
                          const BookProgressRequest& request) {
  // The connection is taken inside the callback, so a call that is dropped, or still waits for its
  // turn, holds none from the pool.
  writes.write_in_order(request.id, arrival, [&] {
    // The position has its own clock, so reading never looks like an edit of the book's metadata.
    pool.get()
        ->cached(
            "UPDATE books SET last_chapter_idx = ?, last_block_idx = ?, progress_updated_at = unixepoch() WHERE id = ?")
        .run(request.chapter_idx, request.block_idx, request.id);
  });
}

void update_book_target_lang(db::Pool& pool, shell::Emitter& events, const std::string& id,
                             const std::optional<std::string>& target_lang) {
  pool.get()->cached("UPDATE books SET target_lang = ?, updated_at = unixepoch() WHERE id = ?").run(target_lang, id);
  // Sent after the update, so a listener that reads the book again finds the new language; if the
  // update throws, no event goes out.
  shell::emit_id(events, "books-changed", id);
}

}  // namespace books
