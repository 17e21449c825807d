// The connection layer: connection settings, concurrent writers, transactions, error texts and
// the decoding of rows.
#include <atomic>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "books/books.h"
#include "db/db.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace {

using test::error_of;

// A pool on a fresh, fully migrated database.
std::shared_ptr<db::Pool> open_migrated(const test::TempDir& folder, db::PoolSettings settings = {}) {
  // Hands the embedded migrations to the opener, so tables such as queue_jobs and books exist
  // before a test runs its first statement. Callers declare the TempDir before the pool: locals
  // are destroyed in reverse order, so the pool handle goes before its folder does.
  return db::open_database(folder.path(), settings, db::embedded_migrations());
}

// SQLite keeps the journal mode in the database file, but foreign key enforcement is a setting of
// each connection. Asking a single connection would therefore not prove that the others were set
// up too.
TEST(DbPool, EveryConnectionRunsWalWithForeignKeys) {
  test::TempDir folder;
  auto pool = open_migrated(folder);
  // Three at once, so three distinct connections answer.
  auto a = pool->get();
  auto b = pool->get();
  auto c = pool->get();
  // Pointers, because a braced list of the leases themselves would have to copy them.
  for (auto* lease : {&a, &b, &c}) {
    EXPECT_EQ((*lease)->cached("PRAGMA journal_mode").one<std::string>(), "wal");
    EXPECT_EQ((*lease)->cached("PRAGMA foreign_keys").one<int64_t>(), 1);
  }
}

TEST(DbPool, TenThreadsWriteAtOnceWithoutLockErrors) {
  test::TempDir folder;
  auto pool = open_migrated(folder);
  constexpr int kThreads = 10;
  constexpr int kWritesEach = 40;
  // The counter is atomic, but first_failure is a plain string, so writes to it happen under
  // failure_mu. The main thread reads both only after joining.
  std::atomic<int> failures{0};
  std::string first_failure;
  std::mutex failure_mu;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads are already
    // running. The rest is captured by reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWritesEach; ++i) {
        try {
          auto conn = pool->get();
          // Reads before it writes: a deferred transaction would fail here with a busy error as
          // soon as another connection commits in between.
          auto tx = conn->begin_immediate();
          int64_t before = conn->cached("SELECT count(*) FROM queue_jobs").one<int64_t>();
          // Thread and iteration numbers make each id unique, for example job-3-17, so two threads
          // cannot collide on an id and any failure comes from somewhere else.
          conn->cached("INSERT INTO queue_jobs (id, payload, updated_at) VALUES (?, ?, ?)")
              .run(fmt::format("job-{}-{}", t, i), "{}", before);
          tx.commit();
        } catch (const std::exception& e) {
          // Catching inside the thread matters: an exception that leaves a thread function
          // terminates the whole process.
          std::lock_guard lock(failure_mu);
          // The post-increment yields the old count, so only the first failure stores its text and
          // later ones just add to the count.
          if (failures++ == 0) first_failure = e.what();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0) << first_failure;
  // 10 threads times 40 writes must leave 400 rows, which also catches a write that was lost
  // without throwing.
  EXPECT_EQ(pool->get()->cached("SELECT count(*) FROM queue_jobs").one<int64_t>(), kThreads * kWritesEach);
}

TEST(DbPool, EleventhHolderTimesOutWithThePoolText) {
  test::TempDir folder;
  db::PoolSettings settings;
  // Keeps the failing request below to a wait of about 20 ms.
  settings.acquire_timeout = std::chrono::milliseconds(20);
  auto pool = open_migrated(folder, settings);
  std::vector<db::Pool::Lease> held;
  held.reserve(10);
  for (int i = 0; i < 10; ++i) held.push_back(pool->get());
  EXPECT_EQ(error_of([&] { pool->get(); }), "pool timed out while waiting for an open connection");
  // Destroying the last lease gives its connection back, leaving nine held.
  held.pop_back();
  EXPECT_NO_THROW(pool->get());  // a returned connection is handed out again
}

// A long writer pausing between its transactions: the pool sees the command's write waiting for
// the lock, and the pause lasts until that write is in, so it never waits out the whole run.
TEST(DbPool, WaitingWriterIsSeenAndLetIn) {
  test::TempDir folder;
  auto pool = open_migrated(folder);
  auto long_writer = pool->get();
  auto tx = long_writer->begin_immediate();
  EXPECT_EQ(pool->waiting_writers(), 0);
  std::atomic<bool> written{false};
  std::string write_error;
  // The thread leases a second connection, since long_writer still holds the first. Its insert
  // cannot proceed while tx owns the write lock.
  std::thread command([&] {
    write_error = error_of(
        [&] { pool->get()->cached("INSERT INTO queue_jobs (id, payload, updated_at) VALUES ('c', '{}', 0)").run(); });
    // Set after write_error and also when the insert failed, so the polling loop below ends in
    // either case.
    written = true;
  });
  while (pool->waiting_writers() == 0 && !written) std::this_thread::yield();
  // An EXPECT rather than an ASSERT: returning early here would destroy a thread that is still
  // joinable, which terminates the process.
  EXPECT_FALSE(written) << "the write was never seen waiting";
  // The commit has to come before the wait. As long as tx is open the other write cannot get the
  // lock, so waiting first would achieve nothing.
  tx.commit();
  pool->let_waiting_writers_in(std::chrono::seconds(5));
  // Read before the join on purpose: the row must be there because of the wait above, not because
  // the thread was waited for.
  EXPECT_EQ(long_writer->cached("SELECT count(*) FROM queue_jobs").one<int64_t>(), 1);
  EXPECT_EQ(pool->waiting_writers(), 0);
  // write_error has no lock of its own, so it may be read only after the join.
  command.join();
  EXPECT_EQ(write_error, "no error");
}

// A write that meets the lock longer than the busy timeout fails with SQLite's text and waits no more.
TEST(DbPool, WriteFailsAfterTheBusyTimeout) {
  test::TempDir folder;
  db::PoolSettings settings;
  settings.busy_timeout = std::chrono::milliseconds(30);
  auto pool = open_migrated(folder, settings);
  auto holder = pool->get();
  auto tx = holder->begin_immediate();
  EXPECT_EQ(
      error_of([&] { pool->get()->execute("INSERT INTO queue_jobs (id, payload, updated_at) VALUES ('c', '{}', 0)"); }),
      "error returned from database: (code: 5) database is locked");
  // The failed write must also leave the count of waiting writers, or the count would stay above
  // zero with nobody waiting.
  EXPECT_EQ(pool->waiting_writers(), 0);
  tx.commit();
  EXPECT_NO_THROW(pool->get()->execute("INSERT INTO queue_jobs (id, payload, updated_at) VALUES ('c', '{}', 0)"));
}

TEST(DbPool, TransactionRollsBackUnlessCommitted) {
  test::TempDir folder;
  auto pool = open_migrated(folder);
  auto conn = pool->get();
  auto insert = [&](const char* id) {
    conn->cached("INSERT INTO queue_jobs (id, payload, updated_at) VALUES (?, '{}', 0)").run(id);
  };
  {
    // No commit in this block, so the destructor of tx has to undo the insert when the scope
    // closes.
    auto tx = conn->begin_immediate();
    insert("dropped");
  }
  {
    auto tx = conn->begin_immediate();
    insert("kept");
    tx.commit();
  }
  EXPECT_EQ(conn->cached("SELECT group_concat(id) FROM queue_jobs").one<std::string>(), "kept");
  // SQLite reports autocommit only while no transaction is open, so this shows that both blocks
  // closed theirs.
  EXPECT_TRUE(conn->autocommit());
}

TEST(DbPool, LeaseReturnedMidTransactionIsRolledBack) {
  test::TempDir folder;
  db::PoolSettings settings;
  settings.max_connections = 1;  // the next lease gets the same connection
  auto pool = open_migrated(folder, settings);
  {
    auto conn = pool->get();
    // Opened with plain SQL, so no transaction object exists that could roll it back. The cleanup
    // has to happen when the lease is returned.
    conn->execute("BEGIN IMMEDIATE");
    conn->cached("INSERT INTO queue_jobs (id, payload, updated_at) VALUES ('left', '{}', 0)").run();
  }
  auto conn = pool->get();
  EXPECT_TRUE(conn->autocommit());
  EXPECT_EQ(conn->cached("SELECT count(*) FROM queue_jobs").one<int64_t>(), 0);
}

TEST(DbPool, FailuresCarryTheExtendedCode) {
  test::TempDir folder;
  auto pool = open_migrated(folder);
  auto conn = pool->get();
  conn->cached("INSERT INTO saved_words (word) VALUES ('taken')").run();
  struct Case {
    const char* name;
    const char* sql;
    int code;
    const char* text;
  };
  // An extended SQLite code holds the primary code in its low byte. The three constraint cases
  // share primary code 19: 787 is 19 + 3 * 256, 1299 is 19 + 5 * 256 and 2067 is 19 + 8 * 256. The
  // syntax error is the plain code 1.
  const Case cases[] = {
      {"ForeignKey", "INSERT INTO segments (video_id, idx, start, end, original) VALUES ('none', 0, 0, 1, '')", 787,
       "error returned from database: (code: 787) FOREIGN KEY constraint failed"},
      {"Unique", "INSERT INTO saved_words (word) VALUES ('taken')", 2067,
       "error returned from database: (code: 2067) UNIQUE constraint failed: saved_words.word"},
      {"NotNull", "INSERT INTO lessons (id) VALUES ('x')", 1299,
       "error returned from database: (code: 1299) NOT NULL constraint failed: lessons.url"},
      {"Syntax", "SELEC 1", 1, "error returned from database: (code: 1) near \"SELEC\": syntax error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      conn->cached(c.sql).run();
      ADD_FAILURE() << "no error";
    } catch (const db::DbError& e) {
      EXPECT_EQ(e.code, c.code);
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST(DbRows, DecodingRulesAndMessages) {
  test::TempDir folder;
  auto pool = open_migrated(folder);
  auto conn = pool->get();
  // NULL in a field that is not optional reads as its zero value, never as an error.
  auto nulls = conn->cached("SELECT NULL AS t, NULL AS i, NULL AS b").one<std::tuple<std::string, int64_t, bool>>();
  EXPECT_EQ(nulls, std::make_tuple(std::string(), int64_t{0}, false));

  struct Case {
    const char* name;
    std::function<void()> read;
    const char* text;
  };
  // Builds a deferred read: nothing runs until error_of calls the returned lambda, so the
  // exception is raised where it can be caught. The reader is copied in because the parameter is
  // gone by then, and the cursor stays in scope while its row is read.
  auto row_of = [&](const char* sql, auto reader) {
    return [&conn, sql, reader] {
      auto cursor = conn->cached(sql).query();
      reader(*cursor.next());
    };
  };
  // 4294967296 is 2^32, too large for an int32_t. The cast to TEXT keeps the byte ff, which never
  // occurs in UTF-8, so that value has the right type and fails on its content. Positions count
  // from zero, so index 1 is already past the end of a one-column row.
  const Case cases[] = {
      {"BlobAsText", row_of("SELECT x'00ff' AS title", [](const db::Row& r) { r.get<std::string>("title"); }),
       "error occurred while decoding column \"title\": mismatched types; expected SQL type TEXT, found BLOB"},
      {"TextAsInteger", row_of("SELECT 'x' AS idx", [](const db::Row& r) { r.get<int64_t>("idx"); }),
       "error occurred while decoding column \"idx\": mismatched types; expected SQL type INTEGER, found TEXT"},
      {"StatusOutOfRange", row_of("SELECT 4294967296 AS status", [](const db::Row& r) { r.get<int32_t>("status"); }),
       "error occurred while decoding column \"status\": out of range integral type conversion attempted"},
      {"PositionNamesIndex", row_of("SELECT 1, x'00'", [](const db::Row& r) { r.at<std::string>(1); }),
       "error occurred while decoding column 1: mismatched types; expected SQL type TEXT, found BLOB"},
      {"InvalidUtf8",
       row_of("SELECT CAST(x'ff41' AS TEXT) AS word", [](const db::Row& r) { r.get<std::string>("word"); }),
       "error occurred while decoding column \"word\": invalid utf-8 sequence"},
      {"MissingName", row_of("SELECT 1 AS id", [](const db::Row& r) { r.get<int64_t>("title"); }),
       "no column found for name: title"},
      {"PastLastColumn", row_of("SELECT 1", [](const db::Row& r) { r.at<int64_t>(1); }),
       "column index out of bounds: the len is 1, but the index is 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.read), c.text);
  }
  // A 64-bit read of the same out-of-range value succeeds.
  EXPECT_EQ(conn->cached("SELECT 4294967296").one<int64_t>(), 4294967296);
  EXPECT_EQ(error_of([&] { conn->cached("SELECT 1 WHERE 0").one<int64_t>(); }),
            "no rows returned by a query that expected to return at least one row");
}

TEST(DbRows, NamedRecordIgnoresExtraColumnsAndReadsNulls) {
  test::TempDir folder;
  auto pool = open_migrated(folder);
  auto conn = pool->get();
  conn->cached("INSERT INTO books (id, source_path, title) VALUES ('b1', '/x.epub', NULL)").run();
  auto book = conn->cached("SELECT * FROM books WHERE id = ?").one<books::BookRow>("b1");
  EXPECT_EQ(book.id, "b1");
  EXPECT_EQ(book.source_path, "/x.epub");
  // An optional field keeps NULL apart from an empty string, unlike the plain string in the
  // decoding test.
  EXPECT_EQ(book.title, std::nullopt);
  EXPECT_EQ(book.block_count, 0);
  // The same statement, run again, reads through the names resolved the first time.
  conn->cached("INSERT INTO books (id, source_path, title) VALUES ('b2', '', 'T')").run();
  EXPECT_EQ(conn->cached("SELECT * FROM books WHERE id = ?").one<books::BookRow>("b2").title, "T");
}

}  // namespace

// Rows of one multi-row INSERT bound group after group: each group lands in its own row, a run
// starts the next binding at the first group again, and a value past the last parameter fails.
TEST(DbBinds, GroupsBindOneAfterAnother) {
  test::TempDir folder;
  auto pool = open_migrated(folder);
  auto conn = pool->get();
  conn->execute("CREATE TABLE t (id TEXT, n INTEGER, note TEXT)");
  auto& insert = conn->cached("INSERT INTO t (id, n, note) VALUES (?, ?, ?), (?, ?, ?)");
  for (const char* ids : {"ab", "cd"}) {
    // Starts a new binding. Without it the second round would continue after the sixth parameter,
    // which is the error checked at the end.
    insert.bind();
    insert.bind_more(std::string(1, ids[0]), 1, "x");
    insert.bind_more(std::string(1, ids[1]), 2, std::nullopt);
    EXPECT_EQ(insert.run_bound(), 2);
  }
  // quote() turns NULL into the word NULL. Concatenating a bare NULL would make the whole
  // expression NULL, and group_concat would skip that row.
  EXPECT_EQ(conn->cached("SELECT group_concat(id || n || quote(note), ' ') FROM (SELECT * FROM t ORDER BY id)")
                .one<std::string>(),
            "a1'x' b2NULL c1'x' d2NULL");
  insert.bind();
  // Six values fill all six parameters, so the next one has no place. This binding is never run,
  // so e and f do not reach the table.
  insert.bind_more("e", 1, "x", "f", 2, "y");
  EXPECT_EQ(error_of([&] { insert.bind_more("g"); }),
            "error returned from database: (code: 25) column index out of range");
}

// A bound id list reaches SQL as exactly the values given, whatever their characters, and any
// number of them fits one placeholder.
TEST(DbBinds, IdListMatchesEachIdExactly) {
  test::TempDir folder;
  auto pool = open_migrated(folder);
  auto conn = pool->get();
  // The ids hold characters that JSON must escape, a non-ASCII letter, and one text that looks
  // like a JSON array itself.
  conn->execute(
      "CREATE TABLE t (id TEXT PRIMARY KEY); INSERT INTO t VALUES ('a\"b'), ('c\\d'), ('é\n'), ('x'), ('[1]')");
  const char* in_list =
      "SELECT group_concat(id, '|') FROM (SELECT id FROM t WHERE id IN "
      "(SELECT value FROM json_each(?)) ORDER BY id)";
  // The repeated id must not repeat its row, the unknown one matches nothing, and x is in the
  // table but not asked for, so four rows come back.
  std::vector<std::string> texts{"a\"b", "c\\d", "é\n", "a\"b", "[1]", "missing"};
  EXPECT_EQ(conn->cached(in_list).one<std::string>(db::IdList(texts)), "[1]|a\"b|c\\d|é\n");
  // An empty list matches no row, and group_concat over no rows gives NULL, hence the optional.
  EXPECT_EQ(conn->cached(in_list).one<std::optional<std::string>>(db::IdList(std::vector<std::string>{})),
            std::nullopt);

  std::vector<int64_t> many;
  // 40000 values are more than SQLite's default limit of 32766 parameters, so one placeholder per
  // id would not work here.
  for (int64_t i = 0; i < 40000; ++i) many.push_back(i * 3);
  EXPECT_EQ(conn->cached("SELECT count(*) FROM json_each(?) WHERE value % 3 = 0").one<int64_t>(db::IdList(many)),
            40000);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold. The exact sum ending in 988 shows
  // that the value stayed an integer all the way.
  EXPECT_EQ(conn->cached("SELECT sum(value) FROM json_each(?)")
                .one<int64_t>(db::IdList(std::vector<int64_t>{-5, 9007199254740993})),
            9007199254740988);
}
