// Import: fingerprint, choose the book row, parse, then replace the book's rows in one
// transaction. Nothing reaches the database before the parse succeeded, so a failed import
// leaves the library as it was (image files already written stay in the book's folder).

#include <cstdio>

#include <fmt/format.h>

#include "books/books.h"
#include "books/epub.h"
#include "books/epub_paths.h"
#include "db/db.h"
#include "shell/events.h"
#include "shell/digest.h"

namespace books {
namespace {

std::optional<std::string> hash_file_task(const std::string& path) {
  try {
    return shell::run_blocking([path] { return shell::sha256_file_hex(path); });
  } catch (...) {
    return std::nullopt;  // no hash: the import goes on, keyed by path
  }
}

ParsedEpub read_epub_task(const std::string& path, const std::filesystem::path& image_dir) {
  try {
    return shell::run_blocking([path, image_dir] { return read_epub(path, image_dir); });
  } catch (const shell::Error&) {
    throw;
  } catch (const std::exception& e) {
    throw shell::Error(fmt::format("import task panicked: {}", e.what()));
  } catch (...) {
    throw shell::Error("import task panicked: unknown exception");
  }
}

std::string choose_book_id(db::Pool& pool, const std::string& path, const std::optional<std::string>& content_hash) {
  if (content_hash) {
    auto conn = pool.get();
    auto existing = conn->cached("SELECT id FROM books WHERE content_hash = ?").maybe_one<std::string>(*content_hash);
    if (existing) return *existing;
  }
  return shell::sha256_hex(path);
}

void store_book(db::Pool& pool, const std::string& book_id, const std::string& path,
                const std::optional<std::string>& content_hash, const ParsedEpub& book) {
  auto conn = pool.get();
  auto tx = conn->begin_immediate();
  conn->cached(
          "INSERT INTO books (id, source_path, title, author, language, cover_path, block_count, content_hash, "
          "updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, unixepoch(), NULL) "
          "ON CONFLICT(id) DO UPDATE SET source_path = excluded.source_path, title = excluded.title, "
          "author = excluded.author, language = excluded.language, cover_path = excluded.cover_path, "
          "block_count = excluded.block_count, content_hash = excluded.content_hash, updated_at = unixepoch(), "
          "deleted_at = NULL")
      .run(book_id, path, book.title, book.author, book.language, book.cover_path,
           static_cast<int64_t>(book.blocks.size()), content_hash);
  // The book's rows leave and enter the full-text index in bulk, not one trigger call per row;
  // the listing ends before the commit, so no other write ever sees it.
  conn->cached("INSERT INTO book_blocks_bulk_index (book_id) VALUES (?)").run(book_id);
  conn->cached(
          "INSERT INTO book_blocks_fts (book_blocks_fts, rowid, text) "
          "SELECT 'delete', id, text FROM book_blocks WHERE book_id = ? ORDER BY id")
      .run(book_id);
  conn->cached("DELETE FROM book_blocks WHERE book_id = ?").run(book_id);
  conn->cached("DELETE FROM book_chapters WHERE book_id = ?").run(book_id);

  auto& insert_chapter =
      conn->cached("INSERT INTO book_chapters (book_id, idx, title, updated_at) VALUES (?, ?, ?, unixepoch())");
  for (const EpubChapter& chapter : book.chapters)
    insert_chapter.run(book_id, static_cast<int64_t>(chapter.index), chapter.title);

  auto& insert_block = conn->cached(
      "INSERT INTO book_blocks (book_id, idx, chapter_idx, kind, text, image_path, heading_level, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, unixepoch())");
  int64_t idx = 0;
  for (const EpubBlockEntry& entry : book.blocks) {
    const auto chapter = static_cast<int64_t>(entry.chapter_index);
    const std::optional<int64_t> no_level;
    const std::optional<std::string_view> none;
    if (auto* p = std::get_if<ParagraphBlock>(&entry.block))
      insert_block.run(book_id, idx, chapter, "paragraph", std::string_view(p->text), none, no_level);
    else if (auto* h = std::get_if<HeadingBlock>(&entry.block))
      insert_block.run(book_id, idx, chapter, "heading", std::string_view(h->text), none,
                       std::optional<int64_t>(h->level));
    else if (auto* i = std::get_if<ImageBlock>(&entry.block))
      insert_block.run(book_id, idx, chapter, "image", none, std::string_view(i->path), no_level);
    else if (auto* q = std::get_if<BlockquoteBlock>(&entry.block))
      insert_block.run(book_id, idx, chapter, "blockquote", std::string_view(q->text), none, no_level);
    ++idx;
  }
  conn->cached("INSERT INTO book_blocks_fts (rowid, text) SELECT id, text FROM book_blocks WHERE book_id = ? ORDER BY id")
      .run(book_id);
  conn->cached("DELETE FROM book_blocks_bulk_index WHERE book_id = ?").run(book_id);
  tx.commit();
}

}  // namespace

BookRow import_epub(db::Pool& pool, const shell::Paths& paths, shell::Emitter& events, const std::string& path) {
  std::optional<std::string> content_hash = hash_file_task(path);
  std::string book_id = choose_book_id(pool, path, content_hash);
  // A synced book's id came from another device: book_dir refuses any id that is no hex digest
  // before it becomes a folder name.
  std::filesystem::path image_dir = book_dir(paths, book_id) / "images";
  ParsedEpub book = read_epub_task(path, image_dir);
  store_book(pool, book_id, path, content_hash, book);

  BookRow stored;
  try {
    stored = pool.get()->cached("SELECT * FROM books WHERE id = ?").one<BookRow>(book_id);
  } catch (const shell::Error& e) {
    fmt::print(stderr, "[books] import committed but read-back failed: {}\n", e.what());
    throw;
  }
  shell::emit_id(events, "books-changed", book_id);
  return stored;
}

}  // namespace books
