// Opening the database: first and second start, the runner's refusals, data migrations and the
// content-hash backfill.
#include <sys/stat.h>

#include <fstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/db.h"
#include "support/book_text_index.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace {

// Stands in for an older build: opening with the first n scripts leaves a database at version n,
// which a later open with the full list then upgrades. n must not exceed the number of embedded
// scripts.
std::vector<db::Migration> first_n(size_t n) {
  auto all = db::embedded_migrations();
  return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Tests that discard the returned pool, or hold it in an inner block, do so to let go of it before
// they open the same folder again as the next start.
std::shared_ptr<db::Pool> open_with(const test::TempDir& folder, std::span<const db::Migration> migrations) {
  return db::open_database(folder.path(), db::PoolSettings{}, migrations);
}

// Gives the message of the error that stopped the open, or "no error" if the open succeeded.
std::string open_error(const test::TempDir& folder, std::span<const db::Migration> migrations) {
  return test::error_of([&] { open_with(folder, migrations); });
}

// Writes two lower-case digits per byte, leading zero included, so a 48-byte checksum becomes 96
// characters.
std::string hex(const db::Blob& bytes) {
  std::string out;
  for (uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

using Bookkeeping = std::vector<std::tuple<int64_t, std::string, std::string, int64_t, db::Blob, int64_t>>;
// The tuple follows the column order of the query, and later tests pick fields by position: 0 is
// the version and 4 the checksum. Ordering by version lets row i be compared with entry i of a
// list.
Bookkeeping bookkeeping(db::Pool& pool) {
  return pool.get()
      ->cached(
          "SELECT version, description, installed_on, success, checksum, execution_time "
          "FROM schema_migrations ORDER BY version")
      .all<std::tuple<int64_t, std::string, std::string, int64_t, db::Blob, int64_t>>();
}

TEST(DbMigrations, FirstStartCreatesTheDatabaseWithEighteenRows) {
  test::TempDir folder;
  // None of these three nested folders exists yet, so opening has to create the whole path.
  auto data_dir = folder.path() / "not" / "yet" / "there";
  auto pool = db::open_database(data_dir, db::PoolSettings{}, db::embedded_migrations());
  EXPECT_TRUE(std::filesystem::is_regular_file(data_dir / "tavesh.db"));

  // Each new migration needs a row here, or the size check below fails.
  const std::pair<int64_t, const char*> expected[] = {
      {1, "initial"},
      {2, "audio support"},
      {3, "surface forms"},
      {4, "resync segment text to words"},
      {5, "japanese readings"},
      {6, "frequency lists"},
      {7, "sync tombstones"},
      {8, "sync sentence timestamps"},
      {9, "sync surface form timestamps"},
      {10, "sync books"},
      {11, "books content hash unique"},
      {12, "sync state"},
      {13, "backfill existing book sync state"},
      {14, "sync lessons"},
      {15, "content lemmas"},
      {16, "content tokens"},
      {17, "lesson audio"},
      {18, "queue jobs"},
      {19, "segment counts index"},
      {20, "book search prefix index"},
      {21, "vocabulary page indexes"},
      {22, "bulk book text index"},
      {23, "segment words beside segments"},
      {24, "book image alt and caption"},
      {25, "rebuild book text index"},
      {26, "bulk book text moves"},
      {27, "lesson segment counts"},
  };
  auto rows = bookkeeping(*pool);
  // This has to be an ASSERT: the loop indexes the expected list by row number and would run past
  // its end if there were more rows than entries.
  ASSERT_EQ(rows.size(), std::size(expected));
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& [version, description, installed_on, success, checksum, execution_time] = rows[i];
    SCOPED_TRACE(version);
    EXPECT_EQ(version, expected[i].first);
    EXPECT_EQ(description, expected[i].second);
    EXPECT_EQ(success, 1);
    EXPECT_EQ(checksum.size(), 48u);
    // Timing varies from run to run and may round to zero, so only a negative value is wrong.
    EXPECT_GE(execution_time, 0);
    EXPECT_FALSE(installed_on.empty());
  }
}

// Released scripts never change: every database they were applied to holds these digests, and a
// different byte would stop that database at its next start.
TEST(DbMigrations, ReleasedScriptsKeepTheirChecksums) {
  // Each text is the 48-byte checksum read back from the bookkeeping table, in hex. A new script
  // gets a new row at the end; the existing rows stay as they are.
  const std::pair<int64_t, const char*> released[] = {
      {1, "757e45736f5aedf8833185dbc81ea670841ad761bb48cac6c6c9eb1afba10b8d8e72f72a1d3da5ad212050207c68ae17"},
      {2, "ffa61bf159765a8306eca566f1de09379e2c7f228aebe3c775f8b21f8189cf5a2e87972456b8f3f8003d7381908b8179"},
      {3, "65f83955fdbf725f92faef29552030a06e039aeba6c951f3435cad3f59eacc44bc7168716e46ea40ae8a9eb7748896c7"},
      {4, "90622a8e6a2f82381874b78c52dd92520f047d34915bf8ea1c6dd68b08613cb0652d3a3553fc66dd5c1e61384a202cc2"},
      {5, "68162109c86eeee6c311eb237f63c7952493f0df8e62821384c7e10a5ff0ba0a00fb9d7294a2a27407bf538973c28711"},
      {6, "649f90fe66b7feb9da241aebde8a7d0558c770b0736fcdacac62fa0f97a1c2325e703288c30eb46f67f872652ed54947"},
      {7, "72ecbb7fd23e2361c9cf50df18064ce6765543f652f6fa79686c59226ba92a833759e1a38ccb8689bd1fa9173ae7481f"},
      {8, "f62764980e611bea6b7b3c80028a3d76e8c9d634bee1931644187c6f1ef4418d3b6ee7d56736fedf2439c70a1ac775f9"},
      {9, "1305d85989c7b40788fc7304d7dfbe142ea31614bff9c96484fe7b21fc26e2830ba91b14a3c601965cae0b9c63d22505"},
      {10, "365373e59b4acaf56a23f08ffc28e3e75f1e2385b1fb2eb279aa08c3e308db9ba6f0edebce2fe19437b06a8603eda64f"},
      {11, "291a3c17be027748762459a368cf85257dc0a56facb664b193d030a1416c44e73d5f2e793aba2a1d65afa5572b254db8"},
      {12, "01511e7749a163e4578dc945a5565e284a440c62e262840bfd978191f8b254859d305c96e20fb30b93812c2e4170e863"},
      {13, "66f8e44d6cbb963e2dc3ea7381bafb5f5048220037fc5ce466b71610d35826923a37c57bf0de295dc8c7cfefe2743630"},
      {14, "698fc3cc4b81f0860be2b1270ca232a5a989a339a171b0f3e5f2404c40a9b047a7e825595a3200f1d2ae32acc001bcac"},
      {15, "7f87db1065704583646ee92f0656dc13149c3569be71375f4359b02dccac29740789c257b0c14f55da3eb26484186be8"},
      {16, "345d0eebda6f88704f4cf2d913a1b7f607830a109e43fafea84b6606c3e2f676e4bbf58d0c54b27bde724ca0e0d300b8"},
      {17, "696c000b9d2f0372652d6812d0bb4213d07a8ef95dc3594ff7d79beee2ad91419a6db3b96477b055c240432a8e057e4d"},
      {18, "42ba284e20dd0246044e9e962bd4dc31b8bbc397a9548f7598dd9618c455e6751d335a818cc79466d1ba4e3be57d2273"},
      {19, "4e3605aa7e2c7b4895491fec065763fae8b5340c4a1d7ba18b6e34abd46d0d51f8beb5637ac21476b11c82905e18c914"},
      {20, "e8f033eee8ee7cb8c7fd0a2cf0674fcfdb1fe13090fd5697d9e39cc1823e36484d9255d94b8ef3bd30f1e8d1fa9a4c12"},
      {21, "f7c722f4b701d3df0449b066ca570340bf1ce6c12d28f6445d97493d39a2afd469cd043653e30163c6fb19c28dd73492"},
      {22, "92def7cbedeeedc0179070ac7dc7c7afd5fb2967135b37983d7b6fe50ff5bc0926055dbf11ebfff2de5383c55404b5d2"},
      {23, "d14e2c4129a6fcf7f482232cc797ddd1e3d5e82a139f8ed80649681827d1bdea70419b8bc55ac7e4cdee4904b18fce28"},
      {24, "56a015b1a2e57f3d484b1a6e40801f0105a447962e2db0c78e95d7e01f337bc5de95335011641c3a7523400f5911869a"},
      {25, "46f86403936f8f1603708f6f960c693e9c707451ff9545e858de452e8075785474330a58b2eac99a4dd4ff5eacbab054"},
      {26, "8321f033e14deaeb2fb93cf5e43ee4b043ca83e75e1a12a9f5d8227d45551512ad3a43d325fb1f298d624e47b5cbd2d9"},
      {27, "c7ea30b918e577be99834e7bd23e2207acf32d5f1906825e6c33a53b5500b4075d0119605bf81a41d552709574323cd7"},
  };
  test::TempDir folder;
  auto pool = open_with(folder, db::embedded_migrations());
  auto rows = bookkeeping(*pool);
  ASSERT_EQ(rows.size(), std::size(released));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(released[i].first);
    EXPECT_EQ(hex(std::get<4>(rows[i])), released[i].second);
  }
  // The embedded bytes end every line with CRLF, whatever the checkout holds.
  for (const db::Migration& m : db::embedded_migrations()) {
    // Visits each line feed in the script and looks at the byte before it; the test for at > 0
    // keeps a script that starts with a line feed from being read before its beginning. A bare
    // line feed would mean different bytes and so a different checksum.
    for (size_t at = m.sql.find('\n'); at != std::string_view::npos; at = m.sql.find('\n', at + 1))
      ASSERT_TRUE(at > 0 && m.sql[at - 1] == '\r') << "migration " << m.version;
  }
}

TEST(DbMigrations, SecondStartChangesNothing) {
  test::TempDir folder;
  Bookkeeping first;
  using SchemaRows = std::vector<std::tuple<std::string, std::optional<std::string>>>;
  // The sql column is optional because SQLite stores NULL there for the indexes it creates itself,
  // such as those behind a UNIQUE constraint.
  SchemaRows schema_before;
  const char* schema_sql = "SELECT name, sql FROM sqlite_master ORDER BY type, name";
  {
    auto pool = open_with(folder, db::embedded_migrations());
    first = bookkeeping(*pool);
    schema_before = pool->get()->cached(schema_sql).all<SchemaRows::value_type>();
  }
  auto pool = open_with(folder, db::embedded_migrations());
  // The comparison includes installation time and duration, so a migration that ran again would
  // show even if it left the schema the same.
  EXPECT_EQ(bookkeeping(*pool), first);
  EXPECT_EQ(pool->get()->cached(schema_sql).all<SchemaRows::value_type>(), schema_before);
}

TEST(DbMigrations, DatabaseAtTwelveGetsTheRestInOrder) {
  test::TempDir folder;
  // The pool is dropped at once, which leaves a database at version 12 for the next open.
  open_with(folder, first_n(12));
  auto pool = open_with(folder, db::embedded_migrations());
  auto rows = bookkeeping(*pool);
  ASSERT_EQ(rows.size(), db::embedded_migrations().size());
  // The rows are sorted by version, so the right count together with the right last version shows
  // that the upgrade reached the newest script.
  EXPECT_EQ(std::get<0>(rows.back()), db::embedded_migrations().back().version);
}

TEST(DbMigrations, RefusesBookkeepingItCannotTrust) {
  struct Case {
    const char* name;
    const char* tamper;  // run on a database migrated to 12
    const char* text;
  };
  // Each row damages the bookkeeping in one way. In PartiallyApplied both 3 and 5 are marked as
  // failed and the message names the lower one. In ChangedScript the stored checksum becomes a
  // single zero byte, which cannot equal a 48-byte one.
  const Case cases[] = {
      {"UnknownVersion",
       "INSERT INTO schema_migrations (version, description, success, checksum, execution_time) "
       "VALUES (999, 'from a newer build', TRUE, x'00', 0)",
       "migration 999 is applied but unknown to this build"},
      {"PartiallyApplied", "UPDATE schema_migrations SET success = FALSE WHERE version IN (3, 5)",
       "migration 3 is partially applied; remove its row from schema_migrations"},
      {"ChangedScript", "UPDATE schema_migrations SET checksum = x'00' WHERE version = 7",
       "migration 7 changed since it was applied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    // The pool and its connection are temporaries that last until the end of this statement, so
    // the change is written and both are released before the next open.
    open_with(folder, first_n(12))->get()->execute(c.tamper);
    EXPECT_EQ(open_error(folder, db::embedded_migrations()), c.text);
    // Nothing beyond what was there was applied.
    auto pool = db::Pool::open(folder.path() / "tavesh.db");
    // The filter leaves out the planted version 999, which would otherwise be the maximum. A
    // result of 12 shows that the refusal came before migration 13 was run. The database is opened
    // here through Pool::open with no migration list, so that looking at it does not set off
    // another upgrade.
    EXPECT_EQ(pool->get()->cached("SELECT max(version) FROM schema_migrations WHERE version <= 18").one<int64_t>(), 12);
  }
}

TEST(DbMigrations, EditedScriptStopsTheStart) {
  test::TempDir folder;
  open_with(folder, db::embedded_migrations());
  // The change is made in a copy of the list and of the script's text, so the embedded scripts
  // stay intact for the other tests.
  std::vector<db::Migration> edited(db::embedded_migrations().begin(), db::embedded_migrations().end());
  std::string changed(edited[6].sql);
  changed[changed.size() - 3] = ' ';  // one byte of migration 7
  // The list counts from zero, so entry 6 is migration 7.
  edited[6].sql = changed;
  // All versions are already applied at this point, so there is nothing left to run; the checksums
  // of applied scripts must be compared all the same.
  EXPECT_EQ(open_error(folder, edited), "migration 7 changed since it was applied");
}

TEST(DbMigrations, FailingScriptIsRolledBackAndEarlierOnesStay) {
  test::TempDir folder;
  std::vector<db::Migration> list = first_n(3);
  // The first statement succeeds and the second fails, so the script stops with a table already
  // created inside its transaction.
  list.push_back({4, "broken", "CREATE TABLE half_done (a);\r\nINSERT INTO no_such_table VALUES (1);\r\n"});
  EXPECT_EQ(open_error(folder, list),
            "migration 4 failed: error returned from database: (code: 1) no such table: no_such_table");
  auto pool = db::Pool::open(folder.path() / "tavesh.db");
  auto conn = pool->get();
  // The three earlier migrations were committed on their own and keep their rows; the failed one
  // leaves none.
  EXPECT_EQ(conn->cached("SELECT count(*) FROM schema_migrations").one<int64_t>(), 3);
  // SQLite undoes a CREATE TABLE along with its transaction, so the half-made table must be gone
  // as well.
  EXPECT_EQ(conn->cached("SELECT count(*) FROM sqlite_master WHERE name = 'half_done'").one<int64_t>(), 0);
}

TEST(DbMigrations, UnusableFolderOrFileFailsTheOpen) {
  test::TempDir folder;
  // The stream is a temporary that closes at the end of the statement, so the file's content is on
  // disk before the open is tried.
  std::ofstream(folder.path() / "plain-file") << "x";
  // Stays empty if nothing is thrown, in which case the searches below find nothing and the test
  // fails as it should.
  std::string folder_error;
  try {
    db::init_database(folder.path() / "plain-file" / "data");
  } catch (const shell::Error& e) {
    folder_error = e.what();
  }
  EXPECT_NE(folder_error.find("a file stands where its folder should be"), std::string::npos) << folder_error;
  EXPECT_NE(folder_error.find("Not a directory"), std::string::npos) << folder_error;

  std::filesystem::create_directories(folder.path() / "text");
  // An SQLite file starts with a fixed header, so plain text under the database's name is refused
  // when SQLite first reads it, not when the file is opened.
  std::ofstream(folder.path() / "text" / "tavesh.db") << "this is not a database, just some text in a file\n";
  std::string file_error;
  try {
    db::init_database(folder.path() / "text");
  } catch (const shell::Error& e) {
    file_error = e.what();
  }
  // The learner's words first, the database's own text behind them.
  EXPECT_EQ(file_error.rfind("Varnook cannot open its database, " + (folder.path() / "text" / "tavesh.db").string() +
                                 ": the file is damaged or is not a Varnook database.",
                             0),
            0u)
      << file_error;
  // Code 26 is SQLite's SQLITE_NOTADB. Its text must come last, in brackets on a line of its own.
  EXPECT_TRUE(file_error.ends_with("\n(error returned from database: (code: 26) file is not a database)"))
      << file_error;
}

// Two first starts at once on one empty folder: both open a migrated database.
TEST(DbMigrations, TwoFirstStartsAtOnceBothOpen) {
  // Whether the two starts really collide depends on scheduling, so the race is run twenty times,
  // each time on a new folder so that both threads see a first start.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    test::TempDir folder;
    // Each thread writes only its own slot, and the slots are read after both joins, so no lock is
    // needed.
    std::string errors[2];
    std::thread starts[2];
    for (int i = 0; i < 2; ++i)
      starts[i] = std::thread([&, i] { errors[i] = test::error_of([&] { db::init_database(folder / "data"); }); });
    for (std::thread& t : starts) t.join();
    EXPECT_EQ(errors[0], "no error");
    EXPECT_EQ(errors[1], "no error");
    // A third open must find nothing wrong either. One row per script shows that the two starts
    // did not apply or record a migration twice.
    auto pool = db::init_database(folder / "data");
    EXPECT_EQ(pool->get()->cached("SELECT COUNT(*) FROM schema_migrations").one<int64_t>(),
              static_cast<int64_t>(db::embedded_migrations().size()));
  }
}

// Migration 4 rebuilds a segment's text from its words, and keeps the text where the words say nothing.
TEST(DbMigrations, ResyncOfSegmentTextKeepsTextWithoutWords) {
  struct Case {
    const char* name;
    const char* original;
    std::optional<const char*> words;
    const char* expected;
  };
  // Only the first row has usable words: " Hello" and " world." join to " Hello world.", and the
  // leading space is removed. The full stop comes from the words, which shows that the text was
  // rebuilt and not kept. The other rows give no text to rebuild from (an empty list, NULL,
  // invalid JSON, objects without a "word" key), so the original has to stay.
  const Case cases[] = {
      {"Rebuilt", "Hello world",
       R"([{"word":" Hello","start":0.0,"end":0.5},{"word":" world.","start":0.5,"end":1.0}])", "Hello world."},
      {"EmptyArray", "kept as is", "[]", "kept as is"},
      {"Null", "no words", std::nullopt, "no words"},
      {"NotJson", "broken words", "not json", "broken words"},
      {"NoWordKeys", "old list text", R"([{"text":"a","start":0},{"text":"b","start":1}])", "old list text"},
  };
  test::TempDir folder;
  {
    auto pool = open_with(folder, first_n(3));
    auto conn = pool->get();
    // The segments refer to this lesson, so it has to be inserted before them.
    conn->cached("INSERT INTO lessons (id, url) VALUES ('L', 'https://example.invalid/v')").run();
    // The running idx numbers the segments in table order, so that reading them back by idx lines
    // up with the cases.
    int64_t idx = 0;
    for (const Case& c : cases)
      conn->cached("INSERT INTO segments (video_id, idx, start, end, original, words) VALUES ('L', ?, 0, 1, ?, ?)")
          .run(idx++, c.original, c.words);
  }
  // Stops at version 4, so the texts seen are the work of that migration and not of a later one.
  auto pool = open_with(folder, first_n(4));
  auto texts = pool->get()->cached("SELECT original FROM segments ORDER BY idx").all<std::string>();
  ASSERT_EQ(texts.size(), std::size(cases));
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(texts[i], cases[i].expected);
  }
}

// The clocks that migrations 8, 9, 10, 13 and 14 give existing rows must be real times, never 0.
TEST(DbMigrations, SyncClocksOfExistingRows) {
  test::TempDir folder;
  {
    // At version 7 the clock columns do not exist yet, so the rows below are stored as an older
    // build would have left them.
    auto pool = open_with(folder, first_n(7));
    auto conn = pool->get();
    // Each timestamp in this test has a different value, so a clock's value afterwards tells which
    // column it was taken from.
    conn->execute(
        "INSERT INTO vocabulary (id, word, source_lang, target_lang) VALUES (1, 'w', 'fr', 'en');"
        "INSERT INTO vocab_example_sentences (vocab_id, sentence, created_at) VALUES (1, 's', 500);"
        "INSERT INTO vocab_surface_forms (surface, source_lang, target_lang, lemma_vocab_id, first_seen_at) "
        "VALUES ('ws', 'fr', 'en', 1, 600);");
    // The segment of lesson 'gone' has no parent row. Foreign keys are switched off just for that
    // insert, which they would otherwise refuse, and on again for the rest. Book 'B' has a reading
    // position and 'C' has none; one chapter is translated and the other is not.
    conn->execute(
        "INSERT INTO lessons (id, url, created_at) VALUES ('L', 'u', 1000);"
        "INSERT INTO segments (video_id, idx, start, end, original) VALUES ('L', 0, 0, 1, 'a');"
        "PRAGMA foreign_keys=OFF;"
        "INSERT INTO segments (video_id, idx, start, end, original) VALUES ('gone', 0, 0, 1, 'orphan');"
        "PRAGMA foreign_keys=ON;"
        "INSERT INTO books (id, source_path, created_at, last_block_idx) VALUES ('B', '/b', 2000, 5);"
        "INSERT INTO books (id, source_path, created_at) VALUES ('C', '/c', 3000);"
        "INSERT INTO book_blocks (book_id, idx, kind, text) VALUES ('B', 0, 'paragraph', 'x');"
        "INSERT INTO book_chapters (book_id, idx, title, translated_at) VALUES ('B', 0, 't', 1500);"
        "INSERT INTO book_chapters (book_id, idx, title) VALUES ('B', 1, 'u');");
  }
  auto pool = open_with(folder, db::embedded_migrations());
  auto conn = pool->get();
  EXPECT_EQ(conn->cached("SELECT updated_at FROM vocab_example_sentences").one<int64_t>(), 500);
  EXPECT_EQ(conn->cached("SELECT updated_at FROM vocab_surface_forms").one<int64_t>(), 600);
  EXPECT_EQ(conn->cached("SELECT updated_at FROM lessons").one<int64_t>(), 1000);
  // The first segment takes its lesson's creation time, 1000. The orphan has no lesson to take a
  // time from and gets 1, which is still not 0.
  EXPECT_EQ(conn->cached("SELECT group_concat(updated_at) FROM (SELECT updated_at FROM segments ORDER BY id)")
                .one<std::string>(),
            "1000,1");
  // A block has no time of its own in the old rows and takes its book's creation time.
  EXPECT_EQ(conn->cached("SELECT updated_at FROM book_blocks").one<int64_t>(), 2000);
  // The translated chapter takes its translated_at, 1500; the untranslated one is expected at 0.
  EXPECT_EQ(conn->cached("SELECT group_concat(updated_at) FROM (SELECT updated_at FROM book_chapters ORDER BY idx)")
                .one<std::string>(),
            "1500,0");
  // Book 'B' was read up to block 5, so its progress gets a clock, the book's creation time. Book
  // 'C' has no progress to date, and its clock stays NULL.
  EXPECT_EQ(conn->cached("SELECT progress_updated_at FROM books WHERE id = 'B'").one<std::optional<int64_t>>(), 2000);
  EXPECT_EQ(conn->cached("SELECT progress_updated_at FROM books WHERE id = 'C'").one<std::optional<int64_t>>(),
            std::nullopt);
}

TEST(DbMigrations, FullTextIndexFollowsBlockTexts) {
  test::TempDir folder;
  auto pool = open_with(folder, db::embedded_migrations());
  auto conn = pool->get();
  conn->execute(
      "INSERT INTO books (id, source_path) VALUES ('B', '/b');"
      "INSERT INTO book_blocks (book_id, idx, kind, text) VALUES ('B', 0, 'paragraph', 'Le château est grand');");
  const char* search = "SELECT count(*) FROM book_blocks_fts WHERE book_blocks_fts MATCH ?";
  // The search word has no accent while the stored text reads "château", so the index must ignore
  // diacritics.
  EXPECT_EQ(conn->cached(search).one<int64_t>("chateau"), 1);
  // An update has to take the old words out of the index as well as add the new ones, hence the
  // search for both afterwards.
  conn->cached("UPDATE book_blocks SET text = 'Une maison' WHERE idx = 0").run();
  EXPECT_EQ(conn->cached(search).one<int64_t>("chateau"), 0);
  EXPECT_EQ(conn->cached(search).one<int64_t>("maison"), 1);
  conn->cached("DELETE FROM book_blocks").run();
  EXPECT_EQ(conn->cached(search).one<int64_t>("maison"), 0);
}

// Imports of the build before migration 25 added each block to the text index twice: in its
// batch and again at the end. The next start rebuilds the index: SQLite's check passes, each
// block counts once, a deleted block's terms are gone, and the triggers keep it so.
TEST(DbMigrations, DoubledBookTextIndexIsRebuiltAtStart) {
  test::TempDir folder;
  const char* matches = "SELECT count(*) FROM book_blocks_fts WHERE book_blocks_fts MATCH ?";
  {
    // Version 24 is the last one before the rebuild.
    auto pool = open_with(folder, first_n(24));
    auto conn = pool->get();
    // Repeats the double indexing by hand: one index insert inside the transaction and the same
    // one again after it. While a book is listed in book_blocks_bulk_index, inserting its blocks
    // adds nothing to the index by itself; otherwise the count checked below would be above five.
    // Deleting the blocks of 'C' then removes one of its two entries and leaves the other behind.
    conn->execute(
        "INSERT INTO books (id, source_path) VALUES ('B', '/b'), ('C', '/c');"
        "BEGIN IMMEDIATE;"
        "INSERT INTO book_blocks_bulk_index (book_id) VALUES ('B'), ('C');"
        "INSERT INTO book_blocks (book_id, idx, kind, text) VALUES ('B', 0, 'paragraph', 'Software, so it goes'),"
        "  ('B', 1, 'image', NULL), ('C', 0, 'paragraph', 'Sold software');"
        "INSERT INTO book_blocks_fts (rowid, text) SELECT id, text FROM book_blocks ORDER BY id;"
        "DELETE FROM book_blocks_bulk_index;"
        "COMMIT;"
        "INSERT INTO book_blocks_fts (rowid, text) SELECT id, text FROM book_blocks ORDER BY id;"
        "DELETE FROM book_blocks WHERE book_id = 'C';");
    // Makes sure the index really is damaged; without this, the checks after the upgrade could
    // pass with nothing repaired.
    ASSERT_NE(test::book_text_index_check(*conn), "no error");
    ASSERT_EQ(test::book_text_index_rows(*conn), 5);  // three rows added twice, one deleted
  }
  auto pool = open_with(folder, db::embedded_migrations());
  auto conn = pool->get();
  EXPECT_EQ(test::book_text_index_check(*conn), "no error");
  // Both blocks of 'B' count, the image with its NULL text included; the leftover entry of 'C' is
  // gone.
  EXPECT_EQ(test::book_text_index_rows(*conn), 2);
  EXPECT_EQ(conn->cached(matches).one<int64_t>("software"), 1);
  // The prefix matches both "software" and "so" in the same block, which still counts as one row.
  EXPECT_EQ(conn->cached(matches).one<int64_t>("so*"), 1);
  // The triggers keep the rebuilt index right.
  conn->execute("DELETE FROM book_blocks WHERE idx = 0");
  EXPECT_EQ(test::book_text_index_check(*conn), "no error");
  EXPECT_EQ(conn->cached(matches).one<int64_t>("software"), 0);
}

// Migration 23 moves the word lists beside the segment rows: every row keeps its id and values,
// each list follows its row (a row without a lesson included), the AUTOINCREMENT high mark
// stays, and the narrow rows are packed instead of left spread over the wide rows' pages.
TEST(DbMigrations, WordListsMoveBesideTheirSegments) {
  constexpr int kRows = 600;
  const std::string words(700, 'w');  // a wide row: about five fit a page
  test::TempDir folder;
  // (id, video_id, idx, start, end, speech_start, offsets, original, translation, clocks) of every row.
  const char* kRowsQuery =
      "SELECT group_concat(quote(id) || quote(video_id) || quote(idx) || quote(start) || quote(end) || "
      "quote(speech_start) || quote(start_offset_ms) || quote(end_offset_ms) || quote(original) || "
      "quote(translation) || quote(updated_at) || quote(deleted_at), ' ') FROM (SELECT * FROM segments ORDER BY id)";
  std::string rows_before;
  {
    auto pool = open_with(folder, first_n(22));
    auto conn = pool->get();
    conn->execute("INSERT INTO lessons (id, url) VALUES ('L', 'u'), ('M', 'v')");
    // One transaction around all the inserts avoids a separate commit for each of the 600 rows.
    auto tx = conn->begin_immediate();
    // The different divisors mix the cases: every fourth row has no translation, every fifth no
    // word list and every seventh a deletion time, so NULLs and values meet in many combinations.
    for (int i = 0; i < kRows; ++i)
      conn->cached(
              "INSERT INTO segments (video_id, idx, start, end, speech_start, start_offset_ms, original, translation, "
              "words, updated_at, deleted_at) VALUES (?, ?, ?, 2.5, NULL, ?, ?, ?, ?, ?, ?)")
          .run(i % 2 ? "L" : "M", i, i * 0.5, i % 3, fmt::format("line {}", i),
               i % 4 ? std::optional<std::string>("tr") : std::nullopt,
               i % 5 ? std::optional<std::string>(fmt::format("{}{}", i, words)) : std::nullopt, 100 + i,
               i % 7 ? std::optional<int64_t>() : 9);
    tx.commit();
    // The orphan becomes id 601. The row with idx 9999 takes id 602 and is deleted again, so the
    // AUTOINCREMENT mark stands above the highest id still in the table.
    conn->execute(
        "PRAGMA foreign_keys=OFF;"
        "INSERT INTO segments (video_id, idx, start, end, original, words) VALUES ('gone', 0, 0, 1, 'orphan', 'ow');"
        "PRAGMA foreign_keys=ON;"
        "INSERT INTO segments (video_id, idx, start, end, original) VALUES ('L', 9999, 0, 1, 'last');"
        "DELETE FROM segments WHERE idx = 9999;");
    // quote() writes NULL differently from an empty text, so a value lost on the way would show.
    // The word list is left out of the comparison because it moves to another table.
    rows_before = conn->cached(kRowsQuery).one<std::string>();
  }
  auto pool = open_with(folder, db::embedded_migrations());
  auto conn = pool->get();
  EXPECT_EQ(conn->cached(kRowsQuery).one<std::string>(), rows_before);
  // Of 600 rows, 600 / 5 = 120 have no list, which leaves 480, and the orphan's list makes 481.
  // Rows without a list get no row in the new table.
  EXPECT_EQ(conn->cached("SELECT count(*) FROM segment_words").one<int64_t>(), kRows - kRows / 5 + 1);
  // Counts the lists that ended up beside the wrong segment. Each list starts with its own row's
  // idx, so a swap between two rows would be noticed.
  EXPECT_EQ(conn->cached("SELECT count(*) FROM segment_words w JOIN segments s ON s.id = w.segment_id "
                         "WHERE w.words <> (CASE WHEN s.video_id = 'gone' THEN 'ow' ELSE s.idx || ? END)")
                .one<int64_t>(words),
            0);
  // The next row id is past the removed last row's.
  conn->execute("INSERT INTO segments (video_id, idx, start, end, original) VALUES ('L', 9999, 0, 1, 'new')");
  // Ids 1 to 600, the orphan's 601 and the deleted 602 are used up, so the next is 603. Had the
  // mark been lost in the move, 602 would be given out again.
  EXPECT_EQ(conn->last_insert_rowid(), kRows + 3);
  // A narrow row takes some 60 bytes, so the rows fit in about 10 pages; left where the wide rows
  // stood they would still spread over 120.
  EXPECT_LT(conn->cached("SELECT count(*) FROM dbstat WHERE name = 'segments'").one<int64_t>(), 20);
  // A removed segment takes its list along.
  conn->execute("DELETE FROM segments WHERE video_id = 'gone'");
  EXPECT_EQ(conn->cached("SELECT count(*) FROM segment_words").one<int64_t>(), kRows - kRows / 5);
}

// Lessons listed before the counts were kept get theirs from the segments already stored.
TEST(DbMigrations, SegmentCountsOfExistingLessons) {
  test::TempDir folder;
  {
    auto pool = open_with(folder, first_n(24));
    // Lesson 'L' has three live segments and a deleted one. Of the live ones only the first counts
    // as translated, since an empty translation and NULL both count as none; the deleted segment's
    // translation must not count either. Lesson 'E' has no segments.
    pool->get()->execute(
        "INSERT INTO lessons (id, url) VALUES ('L', 'u'), ('M', 'v'), ('E', 'w');"
        "INSERT INTO segments (video_id, idx, start, end, original, translation, deleted_at) VALUES "
        "('L', 0, 0, 1, 'a', 'x', NULL), ('L', 1, 1, 2, 'b', '', NULL), ('L', 2, 2, 3, 'c', NULL, NULL), "
        "('L', 3, 3, 4, 'd', 'y', 7), ('M', 0, 0, 1, 'e', 'z', NULL)");
  }
  auto pool = open_with(folder, db::embedded_migrations());
  // Each entry reads lesson, live count and translated count. 'E' is expected to have no row at
  // all, not a row of zeros.
  EXPECT_EQ(pool->get()
                ->cached("SELECT group_concat(video_id || ':' || live || '/' || translated, ' ') "
                         "FROM (SELECT * FROM lesson_segment_counts ORDER BY video_id)")
                .one<std::string>(),
            "L:3/1 M:1/1");
}

TEST(DbBackfill, HashesLiveBooksOnceAndSkipsWhatItCannot) {
  test::TempDir folder;
  auto same_a = folder.path() / "a.epub";
  auto same_b = folder.path() / "b.epub";
  std::ofstream(same_a) << "hello\n";
  std::ofstream(same_b) << "hello\n";
  {
    // The books table is still empty at this start, so there is nothing to hash yet; the rows
    // added below have no content hash and wait for the next one.
    auto pool = open_with(folder, db::embedded_migrations());
    auto insert = pool->get();
    const char* sql = "INSERT INTO books (id, source_path, deleted_at) VALUES (?, ?, ?)";
    // The number at the front of each id fixes the order of the final listing.
    insert->cached(sql).run("1-first", same_a.string(), std::nullopt);
    insert->cached(sql).run("2-same-bytes", same_b.string(), std::nullopt);
    insert->cached(sql).run("3-missing", (folder.path() / "gone.epub").string(), std::nullopt);
    // Points to the same readable file as the first book, so only its deletion time can be the
    // reason for leaving it without a hash.
    insert->cached(sql).run("4-deleted", same_a.string(), 5);
    // The original file the user picked may since have become anything: the start must not
    // wait on a FIFO or read a device without end.
    ASSERT_EQ(::mkfifo((folder.path() / "fifo.epub").c_str(), 0600), 0);
    insert->cached(sql).run("5-fifo", (folder.path() / "fifo.epub").string(), std::nullopt);
    insert->cached(sql).run("6-device", "/dev/zero", std::nullopt);
  }
  auto pool = open_with(folder, db::embedded_migrations());  // the next start backfills
  auto hashes = pool->get()
                    ->cached("SELECT id, content_hash FROM books ORDER BY id")
                    .all<std::tuple<std::string, std::optional<std::string>>>();
  using Hash = std::tuple<std::string, std::optional<std::string>>;
  // The hash is the SHA-256 of "hello" and a line feed. The other five books stay without one, and
  // none of them keeps the database from opening.
  const std::vector<Hash> expected = {
      {"1-first", "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03"},
      {"2-same-bytes", std::nullopt},  // refused by the unique index, tried again next start
      {"3-missing", std::nullopt},
      {"4-deleted", std::nullopt},
      {"5-fifo", std::nullopt},
      {"6-device", std::nullopt},
  };
  EXPECT_EQ(hashes, expected);
}

}  // namespace
