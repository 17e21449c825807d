// Import: open and fingerprint the file, choose the book row, then read the EPUB chapter by
// chapter and write its blocks in batches, each batch one short transaction, so memory holds one
// chapter and other writers get the database between batches.
//
// All or nothing, as the user sees it:
// 1. Blocks are written under a staging row of `books`: hidden (deleted_at set), without content
//    hash (sync only ever sends hashed books) and with block_count -1, which no finished book has.
//    No listing shows it and nothing points at it.
// 2. A book new to the library stages under its own id, and the last transaction turns the
//    staging row into the book. A book that exists (live or deleted) keeps showing its old text:
//    it stages under a fresh id, and the last transaction replaces the book's blocks and
//    chapters with the staged ones, in place, keeping its id, position and language.
// 3. A failed import removes its staging row and its image folder. One killed half-way leaves a
//    staging row that `sweep_unfinished_imports` removes at the next start; every batch stamps
//    the row, so a row still being written is never taken for a leftover.
// 4. Each block enters the full-text index once: in the transaction of the batch that writes it.
//    The last transaction takes the replaced rows out and moves the staged ones to the book's id
//    without touching their index rows; SQLite's check of the index against the block texts must
//    pass after every import.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "books/books.h"
#include "books/epub.h"
#include "books/epub_paths.h"
#include "db/db.h"
#include "shell/digest.h"
#include "shell/events.h"
#include "shell/os_error.h"
#include "shell/owned_fd.h"

namespace books {
namespace {

// Text a batch writes: a few tens of milliseconds of work with the full-text index. FTS5 writes
// the terms a transaction adds as one new segment of the index and merges segments as they pile
// up; it also writes a segment of its own accord once it holds a megabyte of terms, which a
// batch of a megabyte of prose stays just below. Such batches leave about as many segments as
// one INSERT of the whole book would, and so about the same merging; batches of a fixed number of
// blocks made twice as many segments of a book of long paragraphs, and merging them took a third
// of the fill. Larger batches cost more: FTS5 then writes two segments for one.
constexpr size_t kBatchTextBytes = size_t{1} << 20;
// Blocks a batch writes at most, for books of short paragraphs or of images.
constexpr size_t kBatchBlocks = 5000;
// Blocks a batch of a failed import's deletion removes: each leaves the index one at a time.
constexpr int64_t kDropBatchBlocks = 2000;
// The longest pause between two batches for writes that wait for the lock: a write gets in within
// a few milliseconds, and a wait for a lock held elsewhere must not stall the import for long.
constexpr std::chrono::milliseconds kLongestYield{50};
// Blocks one INSERT writes. A statement that can reach the full-text table, as the insert trigger
// can, makes SQLite open a savepoint of that table and journal the pages the statement changes;
// one statement per block paid for that once per block, more than the rows cost.
constexpr size_t kBlocksPerInsert = 100;
// A staging row untouched this long belongs to no running import.
constexpr int64_t kStaleStagingSeconds = 60;

// The file at `path`, opened once for both the hash and the read. Anything but a regular file
// is refused before a byte is read: /dev/zero would hash for ever, a FIFO would block.
shell::OwnedFd open_book_file(const std::string& path) {
  shell::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) throw shell::Error(fmt::format("open epub: {}", shell::os_error_text(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw shell::Error(fmt::format("open epub: {}", shell::os_error_text(errno)));
  if (!S_ISREG(st.st_mode)) throw shell::Error("open epub: not a regular file");
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::optional<std::string> hash_file_task(int fd) {
  try {
    return shell::run_blocking([fd] { return shell::sha256_open_file_hex(fd); });
  } catch (...) {
    return std::nullopt;  // no hash: the import goes on, keyed by path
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

// "INSERT INTO book_blocks ... VALUES" with a group of parameters for each of `rows` blocks.
std::string block_insert_sql(size_t rows) {
  std::string sql =
      "INSERT INTO book_blocks (book_id, idx, chapter_idx, kind, text, image_path, heading_level, image_alt, "
      "image_caption, updated_at) VALUES ";
  for (size_t row = 0; row < rows; ++row)
    sql += row ? ", (?, ?, ?, ?, ?, ?, ?, ?, ?, unixepoch())" : "(?, ?, ?, ?, ?, ?, ?, ?, ?, unixepoch())";
  return sql;
}

// A connection's settings while it writes one staging batch; the ones it had come back after.
// Nothing staged needs to survive a power cut, since the start-up sweep removes an unfinished
// import, and the import's last transaction is flushed like any other, which makes all it wrote
// durable at once. So a batch's commit skips the flush to disk, and the log is copied into the
// database file once after the import instead of after every batch. The page cache holds a whole
// batch and statement journals stay in memory, so SQLite does not write pages out mid-batch that
// the batch changes again.
class BatchSettings {
 public:
  explicit BatchSettings(db::Connection& conn) : conn_(conn) {
    restore_ = fmt::format(
        "PRAGMA synchronous = {}; PRAGMA wal_autocheckpoint = {}; PRAGMA cache_size = {}; "
        "PRAGMA temp_store = {}",
        setting("synchronous"), setting("wal_autocheckpoint"), setting("cache_size"), setting("temp_store"));
    conn_.execute(
        "PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0; PRAGMA cache_size = -32768; "
        "PRAGMA temp_store = MEMORY");
  }
  ~BatchSettings() {
    try {
      conn_.execute(restore_);
    } catch (const shell::Error& e) {
      fmt::print(stderr, "[books] connection settings after a batch not restored: {}\n", e.what());
    }
  }
  BatchSettings(const BatchSettings&) = delete;
  BatchSettings& operator=(const BatchSettings&) = delete;

 private:
  int64_t setting(const char* name) { return conn_.cached(fmt::format("PRAGMA {}", name)).one<int64_t>(); }

  db::Connection& conn_;
  std::string restore_;
};

// The bytes of a block's text column, the one column the full-text index holds.
size_t indexed_text_bytes(const EpubBlock& block) {
  if (const auto* p = std::get_if<ParagraphBlock>(&block)) return p->text.size();
  if (const auto* h = std::get_if<HeadingBlock>(&block)) return h->text.size();
  if (const auto* q = std::get_if<BlockquoteBlock>(&block)) return q->text.size();
  return 0;  // an image stores no text
}

// Writes staged chapters and blocks, one BEGIN IMMEDIATE transaction per batch of
// kBatchTextBytes of text or kBatchBlocks blocks, whichever comes first. Each batch is one place
// where its rows reach the database, so the full-text rows of a batch can later be filled there
// in bulk. After a batch it lets in the writes that wait for the lock, if any: parsing the next
// chapters leaves the lock free for a while, but the batches of one long chapter follow each
// other at once.
class StagingWriter {
 public:
  StagingWriter(db::Pool& pool, std::string staging_id) : pool_(pool), staging_id_(std::move(staging_id)) {}

  void add(const EpubChapter& chapter, std::vector<EpubBlock>&& blocks) {
    chapters_.push_back(chapter);
    for (EpubBlock& block : blocks) {
      text_bytes_ += indexed_text_bytes(block);
      blocks_.push_back({std::move(block), chapter.index});
      if (blocks_.size() >= kBatchBlocks || text_bytes_ >= kBatchTextBytes) flush();
    }
  }

  void flush() {
    if (chapters_.empty() && blocks_.empty()) return;
    {
      auto conn = pool_.get();
      BatchSettings settings(*conn);
      auto tx = conn->begin_immediate();
      write_chapters(*conn);
      // The batch enters the full-text index with one statement, not one trigger call per row;
      // the listing ends before the commit, so no other write ever sees it.
      conn->cached("INSERT INTO book_blocks_bulk_index (book_id) VALUES (?)").run(staging_id_);
      const int64_t last_id_before = conn->cached("SELECT max(id) FROM book_blocks").one<int64_t>();
      write_blocks(*conn);
      // Row ids only grow and the batch holds the write lock, so its rows are exactly those past
      // the last id before it; read in row id order, without the sort that the book's
      // (book_id, idx) key would need.
      conn->cached("INSERT INTO book_blocks_fts (rowid, text) SELECT id, text FROM book_blocks WHERE id > ?")
          .run(last_id_before);
      conn->cached("DELETE FROM book_blocks_bulk_index WHERE book_id = ?").run(staging_id_);
      conn->cached("UPDATE books SET updated_at = unixepoch() WHERE id = ?").run(staging_id_);
      tx.commit();
    }
    written_ += static_cast<int64_t>(blocks_.size());
    chapters_.clear();
    blocks_.clear();
    text_bytes_ = 0;
    pool_.let_waiting_writers_in(kLongestYield);
  }

  int64_t written() const { return written_; }

 private:
  void write_chapters(db::Connection& conn) {
    auto& insert =
        conn.cached("INSERT INTO book_chapters (book_id, idx, title, updated_at) VALUES (?, ?, ?, unixepoch())");
    for (const EpubChapter& chapter : chapters_)
      insert.run(staging_id_, static_cast<int64_t>(chapter.index), chapter.title);
  }

  void write_blocks(db::Connection& conn) {
    static const std::string many = block_insert_sql(kBlocksPerInsert);
    static const std::string one = block_insert_sql(1);
    int64_t idx = written_;
    for (size_t at = 0; at < blocks_.size();) {
      const size_t rows = blocks_.size() - at >= kBlocksPerInsert ? kBlocksPerInsert : 1;
      db::Statement& insert = conn.cached(rows == 1 ? one : many);
      insert.bind();
      for (const size_t end = at + rows; at < end; ++at) bind_block(insert, idx++, blocks_[at]);
      insert.run_bound();
    }
  }

  void bind_block(db::Statement& insert, int64_t idx, const EpubBlockEntry& entry) const {
    const auto chapter = static_cast<int64_t>(entry.chapter_index);
    const std::optional<int64_t> no_level;
    const std::optional<std::string_view> none;
    // An image without alt text or caption stores NULL there, as every other kind does.
    auto text_or_null = [](const std::string& text) {
      return text.empty() ? std::optional<std::string_view>() : std::optional<std::string_view>(text);
    };
    if (auto* p = std::get_if<ParagraphBlock>(&entry.block))
      insert.bind_more(staging_id_, idx, chapter, "paragraph", std::string_view(p->text), none, no_level, none, none);
    else if (auto* h = std::get_if<HeadingBlock>(&entry.block))
      insert.bind_more(staging_id_, idx, chapter, "heading", std::string_view(h->text), none,
                       std::optional<int64_t>(h->level), none, none);
    else if (auto* i = std::get_if<ImageBlock>(&entry.block))
      insert.bind_more(staging_id_, idx, chapter, "image", none, std::string_view(i->path), no_level,
                       text_or_null(i->alt), text_or_null(i->caption));
    else if (auto* q = std::get_if<BlockquoteBlock>(&entry.block))
      insert.bind_more(staging_id_, idx, chapter, "blockquote", std::string_view(q->text), none, no_level, none, none);
  }

  db::Pool& pool_;
  const std::string staging_id_;
  std::vector<EpubChapter> chapters_;
  std::vector<EpubBlockEntry> blocks_;
  size_t text_bytes_ = 0;  // of blocks_, as the full-text index takes it
  int64_t written_ = 0;
};

// The staging row: hidden, unhashed, block_count -1 (invariant 1).
void create_staging_row(db::Pool& pool, const std::string& staging_id, const std::string& path) {
  auto conn = pool.get();
  auto tx = conn->begin_immediate();
  // A staging row of an earlier import under this id (a new book killed half-way) goes first.
  conn->cached("DELETE FROM book_blocks WHERE book_id = ?").run(staging_id);
  conn->cached("DELETE FROM book_chapters WHERE book_id = ?").run(staging_id);
  conn->cached(
          "INSERT INTO books (id, source_path, block_count, content_hash, updated_at, deleted_at) "
          "VALUES (?, ?, -1, NULL, unixepoch(), unixepoch()) "
          "ON CONFLICT(id) DO UPDATE SET source_path = excluded.source_path, block_count = -1, content_hash = NULL, "
          "updated_at = unixepoch(), deleted_at = unixepoch()")
      .run(staging_id, path);
  tx.commit();
}

// Deletes a staging row with its rows, a batch at a time so no other write waits long.
void drop_staging(db::Pool& pool, const std::string& staging_id) {
  for (;;) {
    auto conn = pool.get();
    auto tx = conn->begin_immediate();
    const bool more =
        conn->cached("DELETE FROM book_blocks WHERE id IN (SELECT id FROM book_blocks WHERE book_id = ? LIMIT ?)")
            .run(staging_id, kDropBatchBlocks) > 0;
    if (!more) {
      conn->cached("DELETE FROM book_chapters WHERE book_id = ?").run(staging_id);
      conn->cached("DELETE FROM books WHERE id = ? AND block_count = -1 AND content_hash IS NULL").run(staging_id);
    }
    tx.commit();
    if (!more) return;
  }
}

void remove_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (ec) fmt::print(stderr, "[books] could not remove {}: {}\n", folder.string(), shell::os_error_text(ec));
}

// Moves the staged images into the book's folder, replacing files of the same name.
void move_images(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::create_directories(to, ec);
  if (ec) throw shell::Error(fmt::format("mkdir image_dir: {}", shell::os_error_text(ec)));
  for (const auto& entry : std::filesystem::directory_iterator(from, ec)) {
    std::filesystem::rename(entry.path(), to / entry.path().filename(), ec);
    if (ec)
      throw shell::Error(fmt::format("move image {}: {}", entry.path().filename().string(), shell::os_error_text(ec)));
  }
}

struct BookFacts {
  std::string path;
  std::optional<std::string> content_hash;
  EpubMetadata meta;
  int64_t block_count = 0;
};

// Replaces the book's chapters and blocks with the staged ones. While both ids are listed the
// triggers leave their rows alone: the old rows leave the index with one statement, and the staged
// rows, indexed by their batches, keep their ids and texts as they move.
void move_staged_rows(db::Connection& conn, const std::string& book_id, const std::string& staging_id) {
  conn.cached("INSERT INTO book_blocks_bulk_index (book_id) VALUES (?), (?)").run(book_id, staging_id);
  conn.cached(
          "INSERT INTO book_blocks_fts (book_blocks_fts, rowid, text) "
          "SELECT 'delete', id, text FROM book_blocks WHERE book_id = ? ORDER BY id")
      .run(book_id);
  conn.cached("DELETE FROM book_blocks WHERE book_id = ?").run(book_id);
  conn.cached("DELETE FROM book_chapters WHERE book_id = ?").run(book_id);
  conn.cached("UPDATE book_chapters SET book_id = ? WHERE book_id = ?").run(book_id, staging_id);
  conn.cached("UPDATE book_blocks SET book_id = ? WHERE book_id = ?").run(book_id, staging_id);
  conn.cached("DELETE FROM book_blocks_bulk_index WHERE book_id IN (?, ?)").run(book_id, staging_id);
}

// The last transaction of an import (invariant 2).
void finish_import(db::Pool& pool, const std::string& book_id, const std::string& staging_id, const BookFacts& book) {
  auto conn = pool.get();
  auto tx = conn->begin_immediate();
  conn->cached(
          "INSERT INTO books (id, source_path, title, author, language, cover_path, block_count, content_hash, "
          "updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, unixepoch(), NULL) "
          "ON CONFLICT(id) DO UPDATE SET source_path = excluded.source_path, title = excluded.title, "
          "author = excluded.author, language = excluded.language, cover_path = excluded.cover_path, "
          "block_count = excluded.block_count, content_hash = excluded.content_hash, updated_at = unixepoch(), "
          "deleted_at = NULL")
      .run(book_id, book.path, book.meta.title, book.meta.author, book.meta.language, book.meta.cover_path,
           book.block_count, book.content_hash);
  if (staging_id != book_id) {
    move_staged_rows(*conn, book_id, staging_id);
    conn->cached("DELETE FROM books WHERE id = ?").run(staging_id);
  }
  tx.commit();
}

// A digest, so the staging id is a valid book folder name, and never the id of a real book.
std::string fresh_staging_id(const std::string& book_id) {
  static std::atomic<uint64_t> counter{0};
  return shell::sha256_hex(fmt::format("staging {} {} {} {}", book_id, ::getpid(), counter++,
                                       std::chrono::steady_clock::now().time_since_epoch().count()));
}

bool book_row_exists(db::Pool& pool, const std::string& book_id) {
  return pool.get()->cached("SELECT COUNT(*) FROM books WHERE id = ?").one<int64_t>(book_id) > 0;
}

// Reads the book into the staging row and finishes the import; on any failure removes what the
// import wrote and rethrows.
void stage_and_finish(db::Pool& pool, const shell::Paths& paths, shell::OwnedFd file, const std::string& book_id,
                      BookFacts& facts) {
  const std::filesystem::path images = book_dir(paths, book_id) / "images";
  const bool replaces = book_row_exists(pool, book_id);
  const std::string staging_id = replaces ? fresh_staging_id(book_id) : book_id;
  const std::filesystem::path staging_folder = book_dir(paths, staging_id);
  create_staging_row(pool, staging_id, facts.path);
  try {
    StagingWriter writer(pool, staging_id);
    const EpubImageFolders folders{staging_folder / "images", images};
    facts.meta = read_epub_chapters(
        std::move(file), folders,
        [&](const EpubChapter& chapter, std::vector<EpubBlock>&& blocks) { writer.add(chapter, std::move(blocks)); });
    writer.flush();
    facts.block_count = writer.written();
    if (replaces) move_images(folders.write_dir, images);
    finish_import(pool, book_id, staging_id, facts);
  } catch (...) {
    try {
      drop_staging(pool, staging_id);
    } catch (const shell::Error& e) {
      fmt::print(stderr, "[books] staged import {} left for the next start: {}\n", staging_id, e.what());
    }
    remove_folder(staging_folder);
    throw;
  }
  if (replaces) remove_folder(staging_folder);
}

}  // namespace

BookRow import_epub(db::Pool& pool, const shell::Paths& paths, shell::Emitter& events, const std::string& path) {
  shell::OwnedFd file = open_book_file(path);
  BookFacts facts{path, hash_file_task(file.get()), {}, 0};
  std::string book_id = choose_book_id(pool, path, facts.content_hash);
  // A synced book's id came from another device: book_dir refuses any id that is no hex digest
  // before it becomes a folder name.
  book_dir(paths, book_id);
  try {
    shell::run_blocking([&] { stage_and_finish(pool, paths, std::move(file), book_id, facts); });
  } catch (const shell::Error&) {
    throw;
  } catch (const std::exception& e) {
    throw shell::Error(fmt::format("import task panicked: {}", e.what()));
  } catch (...) {
    throw shell::Error("import task panicked: unknown exception");
  }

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

void sweep_unfinished_imports(db::Pool& pool, const shell::Paths& paths) {
  std::vector<std::string> staged =
      pool.get()
          ->cached(
              "SELECT id FROM books WHERE block_count = -1 AND content_hash IS NULL AND deleted_at IS NOT NULL "
              "AND COALESCE(updated_at, 0) < unixepoch() - ?")
          .all<std::string>(kStaleStagingSeconds);
  for (const std::string& id : staged) {
    try {
      std::filesystem::path folder = book_dir(paths, id);  // refuses an id that is no digest
      drop_staging(pool, id);
      remove_folder(folder);
    } catch (const shell::Error& e) {
      fmt::print(stderr, "[books] unfinished import {} not removed: {}\n", id, e.what());
    }
  }
}

}  // namespace books
