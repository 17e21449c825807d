#pragma once
// Read-only access to SQLite files the subsystem reads whole (the shipped KANJIDIC database,
// the downloaded JMdict file): opened without creating anything, closed by the owner.

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace japanese {

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using SqliteFile = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Throws shell::Error "open {path}: {driver's text}".
SqliteFile open_sqlite_readonly(const std::filesystem::path& path);
// Throws shell::Error with the driver's text alone.
SqliteStatement prepare(sqlite3* db, const char* sql);

// The text of a TEXT column, or none for any other storage class.
std::optional<std::string> column_text(sqlite3_stmt* stmt, int column);

}  // namespace japanese
