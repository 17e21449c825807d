#pragma once
// books: EPUB books imported into chapters of blocks, read by chapter, searched, deleted.
//
//   books::BookRow book = books::import_epub(pool, paths, events, "/home/me/novel.epub");  // "books-changed"
//   auto chapters = books::get_book_chapters(pool, book.id);
//   auto hits = books::search_book(pool, {.book_id = book.id, .query = "chateau"});  // snippets marked U+E000/U+E001
//
// A book has two identifiers: `id`, the SHA-256 hex of the path of its first import (or the
// content hash for a book that came by sync), and `content_hash`, the SHA-256 hex of the file's
// bytes, which decides which book an import lands in. Either only becomes part of a path after
// it was checked to be exactly 64 lower-case hex digits.
//
// Every function may run on any runtime worker; the import does its hashing and parsing on the
// blocking pool. Failures throw shell::Error (database failures: the database's own text).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/shell.h"

#include "db/db.h"

namespace books {

// Row records, read by column name (their JSON forms live with the command table).
struct BookRow {
  std::string id;
  std::string source_path;
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> language;
  std::optional<std::string> target_lang;
  std::optional<std::string> cover_path;
  int64_t block_count = 0;
  int64_t last_block_idx = 0;
  int64_t last_chapter_idx = 0;
  int64_t created_at = 0;
};
void from_row(const db::Row& row, BookRow& out);

// kind: "paragraph", "heading" (heading_level 1 to 6), "blockquote" or "image".
struct BookBlockRow {
  int64_t id = 0;
  std::string book_id;
  int64_t idx = 0;
  int64_t chapter_idx = 0;
  std::string kind;
  std::optional<std::string> text;
  std::optional<std::string> translation;
  std::optional<std::string> image_path;
  std::optional<int64_t> heading_level;
  std::optional<std::string> image_alt;
  std::optional<std::string> image_caption;
};
void from_row(const db::Row& row, BookBlockRow& out);

// JSON keys camelCase: blockId, chapterIdx, idx, snippet.
struct BookSearchHit {
  int64_t block_id = 0;
  int64_t chapter_idx = 0;
  int64_t idx = 0;
  std::string snippet;
};
void from_row(const db::Row& row, BookSearchHit& out);

struct BookChapterInfo {
  int64_t idx = 0;
  std::optional<std::string> title;
  int64_t block_count = 0;
  std::optional<int64_t> start_block_idx;
  std::optional<int64_t> translated_at;
};
void from_row(const db::Row& row, BookChapterInfo& out);

// Imports (or refreshes) the book at `path`, its images under the data folder; emits
// "books-changed" with its id. Refuses anything but a regular file ("open epub: not a regular
// file"). A failed import changes nothing the user sees and leaves no images behind; while it
// runs, other writers get the database between its batches.
BookRow import_epub(db::Pool& pool, const shell::Paths& paths, shell::Emitter& events, const std::string& path);

// Removes what imports killed half-way left: their hidden rows and image folders. At start.
void sweep_unfinished_imports(db::Pool& pool, const shell::Paths& paths);

std::vector<BookRow> get_books(db::Pool& pool);
std::optional<BookRow> get_book(db::Pool& pool, const std::string& id);
std::vector<BookChapterInfo> get_book_chapters(db::Pool& pool, const std::string& book_id);
std::vector<BookBlockRow> get_book_blocks(db::Pool& pool, const std::string& book_id);
std::vector<BookBlockRow> get_book_blocks_for_chapter(db::Pool& pool, const std::string& book_id, int64_t chapter_idx);

// The order of the reading-position writes, per book. The reader sends a position at every page
// turn and the calls run side by side, so they reach the database in any order; each write keeps
// the order in which its call arrived, and one older than the book's last stored write is
// dropped. One per process, shared by every call.
class ProgressWrites {
 public:
  ProgressWrites() = default;
  ProgressWrites(const ProgressWrites&) = delete;
  ProgressWrites& operator=(const ProgressWrites&) = delete;

  // Runs `write` for `book` unless a call that arrived after `arrival` has already stored its
  // position; writes of one book run one at a time.
  void write_in_order(const std::string& book, uint64_t arrival, const std::function<void()>& write);

 private:
  struct Book {
    std::mutex writing;
    uint64_t stored = 0;  // arrival of the last stored write
  };
  std::mutex mu_;  // guards books_
  std::unordered_map<std::string, std::shared_ptr<Book>> books_;
};

// A reading position: the block `block_idx` of the chapter `chapter_idx` of the book `id`.
struct BookProgressRequest {
  std::string id;
  int64_t chapter_idx = 0;
  int64_t block_idx = 0;
};
// Stores the reading position, unless a position sent later (a higher `arrival`) is already
// stored; no event.
void update_book_progress(db::Pool& pool, ProgressWrites& writes, uint64_t arrival, const BookProgressRequest& request);
// Sets (or clears) the translation language; emits "books-changed", also for an unknown id.
void update_book_target_lang(db::Pool& pool, shell::Emitter& events, const std::string& id,
                             const std::optional<std::string>& target_lang);

// Marks the book, its chapters and blocks deleted and detaches its example sentences, in one
// transaction; then removes the book's folder (never anything outside "books") and emits
// "books-changed".
void delete_book(db::Pool& pool, const shell::Paths& paths, shell::Emitter& events, const std::string& id);

// A chapter's translations, written by the batch translator on its own connection and inside its
// own transaction: each block id gets its text, and the chapter is stamped translated (also when
// it had nothing to translate).
void store_block_translations(db::Connection& conn, const std::vector<int64_t>& block_ids,
                              const std::vector<std::string>& translations);
void mark_chapter_translated(db::Connection& conn, const std::string& book_id, int64_t chapter_idx);

struct BookSearchRequest {
  std::string book_id;
  std::string query;
  std::optional<int64_t> limit;  // 100 when absent, at least 1
};
// Blocks of one book holding `query`, in reading order, at most `limit`.
std::vector<BookSearchHit> search_book(db::Pool& pool, const BookSearchRequest& request);

// The snippet of the substring search: up to `radius` characters each side of the first
// case-insensitive match, the match between U+E000 and U+E001, "…" where cut.
std::string like_snippet(std::string_view text, std::string_view query, size_t radius);

}  // namespace books
