// Database files from elsewhere: which tables pass as plain, and what a computed value may cost.
#include <gtest/gtest.h>

#include "db/db.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace {

using test::error_of;

// Writes `schema` into a new file and opens it the way files from elsewhere are opened.
std::shared_ptr<db::Pool> untrusted_file(const test::TempDir& folder, const std::string& schema) {
  const auto file = folder / "foreign.db";
  {
    auto writer = db::Connection::open_standalone(file);
    writer->execute(schema);
  }
  db::PoolSettings settings;
  settings.max_connections = 1;
  settings.mode = db::OpenMode::ReadOnlyUntrusted;
  return db::Pool::open(file, settings);
}

struct Case {
  const char* name;
  const char* schema;
  const char* want;  // the error text, "" when the table passes
};

const Case kCases[] = {
    {"PlainTable", "CREATE TABLE entries (word TEXT, definition TEXT);", ""},
    {"UpperCaseName", "CREATE TABLE ENTRIES (word TEXT, definition TEXT);", ""},
    {"View", "CREATE TABLE t (word TEXT, definition TEXT); CREATE VIEW entries AS SELECT * FROM t;",
     "entries is a view, not a table"},
    {"RecursiveView",
     "CREATE VIEW entries (word, definition) AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) "
     "SELECT n, n FROM r;",
     "entries is a view, not a table"},
    {"VirtualTable", "CREATE VIRTUAL TABLE entries USING fts5(word, definition);",
     "entries is a virtual table, not a table"},
    {"VirtualGenerated",
     "CREATE TABLE entries (word TEXT, definition TEXT AS (printf('%.*c', 200000000, 'x')) VIRTUAL);",
     "table entries has a computed column definition"},
    {"StoredGenerated", "CREATE TABLE entries (word TEXT, definition TEXT AS (upper(word)) STORED);",
     "table entries has a computed column definition"},
    {"MissingColumn", "CREATE TABLE entries (word TEXT);", "table entries has no column definition"},
};

TEST(UntrustedFile, OnlyPlainTablesWithTheirColumnsPass) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    auto pool = untrusted_file(folder, c.schema);
    auto conn = pool->get();
    const std::string got = error_of([&] { db::require_plain_table(*conn, "entries", {"word", "definition"}); });
    EXPECT_EQ(got, *c.want ? c.want : "no error");
  }
}

TEST(UntrustedFile, AnAbsentTableIsNoError) {
  test::TempDir folder;
  auto pool = untrusted_file(folder, "CREATE TABLE other (x);");
  auto conn = pool->get();
  EXPECT_FALSE(db::require_plain_table(*conn, "entries"));
}

// Even a query the caller writes itself cannot build a value past the limit: SQLite refuses it,
// or (printf) cuts it at the limit.
TEST(UntrustedFile, NoValueGrowsPastTheLimit) {
  test::TempDir folder;
  auto pool = untrusted_file(folder, "CREATE TABLE t (x);");
  auto conn = pool->get();
  EXPECT_EQ(error_of([&] { conn->cached("SELECT length(zeroblob(?))").one<int64_t>(db::kUntrustedValueLimit + 1); }),
            "error returned from database: (code: 18) string or blob too big");
  EXPECT_EQ(conn->cached("SELECT length(zeroblob(?))").one<int64_t>(db::kUntrustedValueLimit),
            db::kUntrustedValueLimit);
  EXPECT_LE(conn->cached("SELECT length(printf('%.*c', 20000000, 'x'))").one<int64_t>(), db::kUntrustedValueLimit);
}

}  // namespace
