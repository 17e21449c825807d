// Opening the application database: the folder and file, the migration runner with its
// bookkeeping table, and the backfill of book content hashes.
//
// The runner's rules:
// 1. Every applied script is recorded in schema_migrations with the SHA-384 of its exact bytes; a
//    released script never changes, so a different checksum stops the start instead of running
//    a schema that no longer matches what the file holds.
// 2. Each script and its bookkeeping row commit together in one BEGIN IMMEDIATE transaction: a
//    failing script leaves no trace and is tried again at the next start.
// 3. A version recorded but unknown to this build (a newer build ran) or a row marked unsuccessful
//    stops the start before anything is applied.
// 4. One process at a time opens and migrates a data folder: two first starts on an empty folder
//    would otherwise both see version 1 missing, and the second would fail recording it.
#include "db/db.h"

#include <fcntl.h>
#include <sys/file.h>

#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "shell/digest.h"
#include "shell/os_error.h"
#include "shell/owned_fd.h"

namespace db {
namespace {

constexpr const char* kDatabaseFile = "tavesh.db";

// The data folder could not be made or locked; `err` is the errno behind it.
struct FolderError : shell::Error {
  FolderError(const std::string& text, int err) : shell::Error(text), err(err) {}
  int err;
};

// The database records a migration this build does not know: a newer build has used it.
struct NewerDatabase : shell::Error {
  using shell::Error::Error;
};

Blob sha384(std::string_view bytes) {
  std::string digest = shell::sha384(bytes);
  return Blob(digest.begin(), digest.end());
}

void create_bookkeeping(Connection& conn) {
  conn.execute(
      "CREATE TABLE IF NOT EXISTS schema_migrations (\n"
      "    version BIGINT PRIMARY KEY,\n"
      "    description TEXT NOT NULL,\n"
      "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
      "    success BOOLEAN NOT NULL,\n"
      "    checksum BLOB NOT NULL,\n"
      "    execution_time BIGINT NOT NULL\n"
      ")");
}

void apply(Connection& conn, const Migration& migration, const Blob& checksum) {
  auto started = std::chrono::steady_clock::now();
  {
    auto tx = conn.begin_immediate();
    started = std::chrono::steady_clock::now();
    conn.execute(migration.sql);
    conn.cached(
            "INSERT INTO schema_migrations (version, description, success, checksum, execution_time) "
            "VALUES (?, ?, TRUE, ?, -1)")
        .run(migration.version, migration.description, checksum);
    tx.commit();
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  conn.cached("UPDATE schema_migrations SET execution_time = ? WHERE version = ?")
      .run(static_cast<int64_t>(elapsed.count()), migration.version);
}

// An exclusive lock on the data folder itself, held while the database is opened and migrated.
// flock on the folder's own descriptor needs no lock file, and the kernel drops the lock when a
// holder dies, so a killed first start never stops the next one.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!fd_) throw FolderError(shell::os_error_text(errno), errno);
    int result;
    do result = ::flock(fd_.get(), LOCK_EX);
    while (result != 0 && errno == EINTR);
    if (result != 0) throw FolderError(shell::os_error_text(errno), errno);
  }

 private:
  shell::OwnedFd fd_;  // closing it releases the lock
};

}  // namespace

void run_migrations(Pool& pool, std::span<const Migration> migrations) {
  auto conn = pool.get();
  create_bookkeeping(*conn);

  if (auto partial =
          conn->cached("SELECT version FROM schema_migrations WHERE success = FALSE ORDER BY version LIMIT 1")
              .maybe_one<int64_t>())
    throw shell::Error(
        fmt::format("migration {} is partially applied; remove its row from schema_migrations", *partial));

  auto applied =
      conn->cached("SELECT version, checksum FROM schema_migrations ORDER BY version").all<std::tuple<int64_t, Blob>>();
  for (const auto& row : applied) {
    int64_t version = std::get<0>(row);
    bool known =
        std::any_of(migrations.begin(), migrations.end(), [&](const Migration& m) { return m.version == version; });
    if (!known) throw NewerDatabase(fmt::format("migration {} is applied but unknown to this build", version));
  }

  for (const Migration& migration : migrations) {
    Blob checksum = sha384(migration.sql);
    auto recorded = std::find_if(applied.begin(), applied.end(),
                                 [&](const auto& row) { return std::get<0>(row) == migration.version; });
    if (recorded != applied.end()) {
      if (std::get<1>(*recorded) != checksum)
        throw shell::Error(fmt::format("migration {} changed since it was applied", migration.version));
      continue;
    }
    try {
      apply(*conn, migration, checksum);
    } catch (const shell::Error& e) {
      throw shell::Error(fmt::format("migration {} failed: {}", migration.version, e.what()));
    }
  }
}

void backfill_content_hash(Pool& pool) {
  std::vector<std::tuple<std::string, std::string>> books;
  {
    auto conn = pool.get();
    books = conn->cached("SELECT id, source_path FROM books WHERE content_hash IS NULL AND deleted_at IS NULL")
                .all<std::tuple<std::string, std::string>>();
  }
  for (const auto& [id, source_path] : books) {
    std::optional<std::string> hash;
    try {
      hash = shell::run_blocking([path = source_path] { return shell::sha256_file_hex(path); });
    } catch (const std::exception&) {
      continue;  // the hashing task itself failed: try again at the next start
    }
    if (!hash) continue;
    try {
      // Two books with identical files collide on the unique index; the second keeps no hash.
      pool.get()->cached("UPDATE books SET content_hash = ? WHERE id = ?").run(*hash, id);
    } catch (const DbError&) {
    }
  }
}

std::shared_ptr<Pool> open_database(const std::filesystem::path& data_dir, PoolSettings settings,
                                    std::span<const Migration> migrations) {
  try {
    std::filesystem::create_directories(data_dir);
  } catch (const std::filesystem::filesystem_error& e) {
    throw FolderError(e.what(), e.code().value());
  }
  std::shared_ptr<Pool> pool;
  {
    FolderLock lock(data_dir);
    pool = Pool::open(data_dir / kDatabaseFile, settings);
    run_migrations(*pool, migrations);
  }
  try {
    backfill_content_hash(*pool);
  } catch (const DbError& e) {
    fmt::print(stderr, "book content_hash backfill: {}\n", e.what());
  }
  return pool;
}

namespace {

// Why the start-up open failed and what the learner can do about it, from the failure.
struct OpenFailure {
  const char* reason;
  const char* remedy;
  const char* after = "";  // what the start is like after the remedy, when it differs
};

OpenFailure folder_failure(int err) {
  if (err == ENOSPC || err == EDQUOT) return {"the disk it is on is full", "Free some space on that disk"};
  if (err == EACCES || err == EPERM || err == EROFS)
    return {"Varnook is not allowed to write in its folder",
            "Give your user read and write access to that folder and the file in it"};
  if (err == ENOTDIR || err == EEXIST)
    return {"a file stands where its folder should be", "Move that file out of the way"};
  return {"its folder cannot be used", "Check that the disk is there and works"};
}

OpenFailure database_failure(int code) {
  switch (code & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return {"the file is damaged or is not a Varnook database",
              "Move the file out of that folder (keep it: it may still hold your lessons and words)",
              " Varnook then begins with a new, empty database."};
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
      return {"Varnook is not allowed to read and write it",
              "Give your user read and write access to the file and to its folder"};
    case SQLITE_FULL:
      return {"the disk it is on is full", "Free some space on that disk"};
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return {"another program keeps it locked (a copy of Varnook that is busy with it, or a database tool)",
              "Wait for that program to finish or close it"};
    case SQLITE_IOERR:
      return {"the disk could not read or write it", "Check that the disk is there and works"};
    default:
      return {"it cannot be used", "Move the file out of that folder",
              " Varnook then begins with a new, empty database."};
  }
}

OpenFailure open_failure(const std::exception& e) {
  if (const auto* folder = dynamic_cast<const FolderError*>(&e)) return folder_failure(folder->err);
  if (dynamic_cast<const NewerDatabase*>(&e))
    return {"a newer version of Varnook has changed it", "Start that newer version of Varnook instead"};
  if (const auto* db = dynamic_cast<const DbError*>(&e)) return database_failure(db->code);
  return {"it cannot be used", "Move the file out of that folder", " Varnook then begins with a new, empty database."};
}

}  // namespace

std::shared_ptr<Pool> init_database(const std::filesystem::path& data_dir) {
  try {
    return open_database(data_dir, PoolSettings{}, embedded_migrations());
  } catch (const std::exception& e) {
    std::error_code ec;
    const auto kind = std::filesystem::status(data_dir / kDatabaseFile, ec).type();
    const bool not_a_file = kind != std::filesystem::file_type::not_found &&
                            kind != std::filesystem::file_type::regular && kind != std::filesystem::file_type::none;
    const OpenFailure failure = not_a_file ? OpenFailure{"it is not a file (a folder or a device stands in its place)",
                                                         "Move it out of that folder"}
                                           : open_failure(e);
    throw shell::Error(fmt::format("Varnook cannot open its database, {}: {}. {}, then start Varnook again.{}\n({})",
                                   (data_dir / kDatabaseFile).string(), failure.reason, failure.remedy, failure.after,
                                   e.what()));
  }
}

}  // namespace db
