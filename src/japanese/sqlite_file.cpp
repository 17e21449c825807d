/*
 * Wraps SQLite handles in owning pointers and turns failure codes into shell::Error; statements
 * must go before their database, as sqlite3_close refuses while one is unfinalized.
 */
#include "japanese/sqlite_file.h"

#include <fmt/format.h>

#include "shell/shell.h"

namespace japanese {

SqliteFile open_sqlite_readonly(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  SqliteFile db(raw);  // owns the handle even when the open failed
  // SQLite leaves the handle null when it cannot allocate one, so the text then comes from the
  // code.
  if (rc != SQLITE_OK)
    throw shell::Error(fmt::format("open {}: {}", path.string(), raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  return db;
}

SqliteStatement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  SqliteStatement stmt(raw);
  if (rc != SQLITE_OK) throw shell::Error(sqlite3_errmsg(db));
  return stmt;
}

std::optional<std::string> column_text(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  // Taking the length from SQLite keeps text past an embedded NUL.
  return std::string(text ? text : "", size_t(sqlite3_column_bytes(stmt, column)));
}

}  // namespace japanese
