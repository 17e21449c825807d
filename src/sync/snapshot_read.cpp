// The phone's snapshot is outside input in the shape of a whole database file. It is opened
// read-only and immutable (no journal or -wal file is looked at or made, whatever its header
// says), with the schema untrusted and no value longer than db::kUntrustedValueLimit, and must
// pass SQLite's quick check before any row is read: a crafted page then fails here instead of
// somewhere in the b-tree code. A generated column anywhere in the file refuses it before the
// check, which would otherwise compute every such value: a few stored bytes could ask for any
// amount of memory and time. `vocabulary` must be a real table, so a view of that name is never
// queried; every other table is probed as a table too, and each table read must be a plain one.
// Every row is decoded before anything is returned, so a snapshot that fails half-way reaches
// the merge with nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "shell/os_error.h"
#include "shell/owned_fd.h"
#include "shell/unicode.h"
#include "sync/sync.h"
#include "sync/sync_rows.h"

namespace device_sync {
namespace {

namespace fs = std::filesystem;

db::PoolSettings one_connection(db::OpenMode mode) {
  db::PoolSettings settings;
  settings.max_connections = 1;
  settings.mode = mode;
  return settings;
}

// The file lives only as long as the exchange's folder, so it is not flushed to disk.
void write_file(const fs::path& path, std::span<const uint8_t> bytes) {
  shell::OwnedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) throw shell::Error(shell::os_error_text(errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw shell::Error(shell::os_error_text(errno));
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  if (int error = fd.close(); error != 0) throw shell::Error(shell::os_error_text(error));
}

// Whether the snapshot has `table` (the exact name, as a table), refusing one whose rows would
// cost more to read than the bytes stored for them.
bool plain_table_exists(db::Pool& pool, const char* table) {
  if (!table_exists(pool, table)) return false;
  auto conn = pool.get();
  return db::require_plain_table(*conn, table);
}

template <class Row>
std::vector<Row> read_table(db::Pool& pool, const char* table, const char* columns) {
  if (!plain_table_exists(pool, table)) return {};
  return pool.get()->cached(fmt::format("SELECT {} FROM {}", columns, table)).all<Row>();
}

void check_integrity(db::Pool& pool) {
  auto conn = pool.get();
  auto cursor = conn->cached("PRAGMA quick_check").query();
  const db::Row* first = cursor.next();
  std::string verdict = first ? first->at<std::string>(0) : "no answer";
  if (verdict != "ok") throw shell::Error(fmt::format("incoming snapshot failed check: {}", verdict));
}

std::optional<std::string> device_name(db::Pool& pool) {
  if (!plain_table_exists(pool, "sync_device")) return std::nullopt;
  auto conn = pool.get();
  auto cursor = conn->cached("SELECT name FROM sync_device LIMIT 1").query();
  const db::Row* row = cursor.next();
  if (!row) return std::nullopt;
  std::optional<std::string> name = decode_optional_text(*row, "sync_device", "name");
  if (!name) return std::nullopt;
  std::string trimmed(shell::trim_white_space(*name));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

std::shared_ptr<db::Pool> open_sqlite_pool(const fs::path& file, bool create) {
  return db::Pool::open(file, one_connection(create ? db::OpenMode::Create : db::OpenMode::Existing));
}

bool table_exists(db::Pool& pool, std::string_view name) {
  return pool.get()
      ->cached("SELECT 1 FROM sqlite_master WHERE type='table' AND name=? LIMIT 1")
      .maybe_one<int64_t>(name)
      .has_value();
}

std::vector<SyncVocabRow> read_vocabulary_rows(db::Pool& pool) {
  return pool.get()->cached(fmt::format("SELECT {} FROM vocabulary", kVocabColumns)).all<SyncVocabRow>();
}

IncomingSnapshot read_incoming_snapshot(std::span<const uint8_t> bytes, const fs::path& dir) {
  const fs::path path = dir / "incoming.db";
  write_file(path, bytes);
  // Dropped on every way out; no statement or lease outlives this function, so the file is
  // closed when it returns and the caller may remove the folder.
  std::shared_ptr<db::Pool> pool = db::Pool::open(path, one_connection(db::OpenMode::ReadOnlyUntrusted));
  {
    auto conn = pool->get();
    db::require_no_computed_columns(*conn);
  }
  check_integrity(*pool);
  if (!plain_table_exists(*pool, "vocabulary")) throw shell::Error("no such table: vocabulary");

  IncomingSnapshot out;
  out.vocabulary = read_vocabulary_rows(*pool);
  out.example_sentences = read_table<SyncSentenceRow>(*pool, "example_sentences", kSentenceColumns);
  out.surface_forms = read_table<SyncSurfaceFormRow>(*pool, "surface_forms", kSurfaceFormColumns);
  out.books = read_table<SyncBookRow>(*pool, "books", kBookColumns);
  out.book_chapters = read_table<SyncChapterRow>(*pool, "book_chapters", kChapterColumns);
  out.book_blocks = read_table<SyncBlockRow>(*pool, "book_blocks", kBlockColumns);
  out.book_progress = read_table<SyncProgressRow>(*pool, "book_progress", kProgressColumns);
  out.lessons = read_table<SyncLessonRow>(*pool, "lessons", kLessonColumns);
  out.segments = read_table<SyncSegmentRow>(*pool, "segments", kSegmentColumns);
  out.device_name = device_name(*pool);
  return out;
}

}  // namespace device_sync
