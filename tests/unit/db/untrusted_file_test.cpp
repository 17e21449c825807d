// Database files from elsewhere: which tables pass as plain, and what a computed value may cost.
#include <gtest/gtest.h>

#include "db/db.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace {

using test::error_of;

// Writes `schema` into a new file and opens it the way files from elsewhere are opened.
std::shared_ptr<db::Pool> untrusted_file(const test::TempDir& folder, const std::string& schema,
                                         uint64_t statement_steps = db::kUntrustedStatementSteps) {
  const auto file = folder / "foreign.db";
  {
    auto writer = db::Connection::open_standalone(file);
    writer->execute(schema);
  }
  db::PoolSettings settings;
  settings.max_connections = 1;
  settings.mode = db::OpenMode::ReadOnlyUntrusted;
  settings.untrusted_statement_steps = statement_steps;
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

// Plain tables pass, yet a query can still be made to work without end; each statement has an
// allowance, and the next statement on the connection a whole one again.
TEST(UntrustedFile, EveryStatementHasAnAllowanceOfWork) {
  test::TempDir folder;
  auto pool = untrusted_file(folder, "CREATE TABLE t (x); INSERT INTO t VALUES (1), (2), (3);", 1'000'000);
  auto conn = pool->get();
  const std::string stopped = "query stopped after 1000000 steps on a file from elsewhere";
  const char* endless = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n FROM r";
  EXPECT_EQ(error_of([&] { conn->cached(endless).all<int64_t>(); }), stopped);
  EXPECT_EQ(conn->cached("SELECT count(*) FROM t").one<int64_t>(), 3);
  // Row by row: the rows of one run share its allowance.
  size_t rows = 0;
  EXPECT_EQ(error_of([&] {
              auto cursor = conn->cached(endless).query();
              while (cursor.next()) ++rows;
            }),
            stopped);
  EXPECT_GT(rows, 1000u);
  EXPECT_EQ(conn->cached("SELECT count(*) FROM t").one<int64_t>(), 3);
}

}  // namespace
