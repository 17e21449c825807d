// The snapshot builder on the desktop's database, and the reader on phone snapshots written in SQL.
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "support/error_text.h"
#include "sync/sync.h"
#include "sync_fixtures.h"

namespace {

using namespace sync_test;

// Reads names of every kind from sqlite_master, not just tables, so comparing the result with a
// full list also shows that the snapshot has no index or view. The ORDER BY makes the result
// independent of the order in which the builder creates its tables.
std::vector<std::string> tables_of(const std::vector<uint8_t>& snapshot) {
  return query_bytes(snapshot, "SELECT name FROM sqlite_master ORDER BY name");
}

// Builds into a folder that already holds a snapshot, then looks at the returned bytes through
// SQL. The expected values come from kDesktopSeed, so a change to a clock or a row there has to be
// followed here.
TEST(BuildSnapshot, CopiesByNaturalKeysWithClocksFilled) {
  DesktopDb desktop;
  desktop.exec(kDesktopSeed);
  test::TempDir dir;
  // A folder name with a quote, and a snapshot left by an earlier build with a table of its own.
  fs::path odd = dir / "it's here";
  fs::create_directories(odd);
  // The old file has a vocabulary table with a single column y. If the builder kept the file, its
  // own vocabulary table would clash with this one, and the table x would show up in the list of
  // names below.
  std::vector<uint8_t> stale = snapshot_from_sql("CREATE TABLE stale (x); CREATE TABLE vocabulary (y);");
  test::write_file(odd / "snapshot.db", std::string(stale.begin(), stale.end()));

  auto pool = device_sync::open_sqlite_pool(desktop.file(), false);
  std::vector<uint8_t> snapshot = device_sync::build_snapshot(*pool, odd);
  EXPECT_EQ(snapshot, read_bytes(odd / "snapshot.db"));
  // A rollback journal left beside the file would mean a write transaction that had not finished,
  // and the bytes read from the main file could not stand alone.
  EXPECT_FALSE(fs::exists(odd / "snapshot.db-journal"));
  EXPECT_EQ(tables_of(snapshot), (std::vector<std::string>{"book_blocks", "book_chapters", "book_progress", "books",
                                                           "content_lemmas", "content_tokens", "example_sentences",
                                                           "lessons", "segments", "surface_forms", "vocabulary"}));

  // The whole result of the query is compared with want, so a missing, extra or reordered row
  // fails as well as a wrong value.
  struct Check {
    const char* what;
    std::string query;
    std::vector<std::string> want;
  };
  // Clocks that are NULL in the seed show the fallbacks: the sentence takes its created_at (50),
  // the surface form its first_seen_at (60), while chapter, block and segment 1 become 0. quote()
  // turns a NULL split column into the text NULL; without it, joining with || would make the whole
  // row NULL and hide the other values. The book without a content hash must not appear, nor its
  // chapter, since the phone's rows refer to a book by that hash.
  const Check kChecks[] = {
      {"VocabularyColumns",
       "SELECT group_concat(name, ', ') FROM pragma_table_info('vocabulary')",
       {std::string(device_sync::kVocabColumns)}},
      {"TombstoneCarried", "SELECT updated_at || '/' || deleted_at FROM vocabulary WHERE word = 'perro'", {"200/200"}},
      {"SentenceClockFromCreation", "SELECT word || ':' || updated_at FROM example_sentences", {"casa:50"}},
      {"SurfaceFormClockAndNoSplit",
       "SELECT lemma_word || ':' || updated_at || ':' || quote(split_word) || quote(split_source_lang) || "
       "quote(split_target_lang) FROM surface_forms",
       {"casa:60:NULLNULLNULL"}},
      {"OnlyHashedBooks", "SELECT content_hash || ':' || updated_at FROM books", {kHashOne + ":10"}},
      {"ChapterClockZero",
       "SELECT book_content_hash = '" + kHashOne + "' AND updated_at = 0 FROM book_chapters",
       {"1"}},
      {"BlockClockZero", "SELECT updated_at FROM book_blocks", {"0"}},
      {"NoPositionWithoutClock", "SELECT count(*) FROM book_progress", {"0"}},
      {"SegmentClockZero", "SELECT idx || ':' || updated_at FROM segments ORDER BY idx", {"0:100", "1:0"}},
      {"NoDeviceLocalColumns",
       "SELECT count(*) FROM pragma_table_info('books') WHERE name IN ('id', 'source_path', 'cover_path')",
       {"0"}},
      {"NoStaleTable", "SELECT count(*) FROM sqlite_master WHERE name = 'stale'", {"0"}},
  };
  for (const Check& c : kChecks) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(query_bytes(snapshot, c.query), c.want);
  }

  // The same database gives the same rows again.
  std::vector<uint8_t> again = device_sync::build_snapshot(*pool, odd);
  // Compares rows and their order, not file bytes. The second build writes over the file of the
  // first, so this also covers replacing a snapshot of the builder's own.
  for (const char* table : {"vocabulary", "books", "segments"}) {
    std::string q = std::string("SELECT * FROM ") + table;
    EXPECT_EQ(query_bytes(again, q), query_bytes(snapshot, q)) << table;
  }
}

// Takes tables away from a migrated database to stand for an older one. No seed is run, so the
// outcome depends on the schema alone, and the errors arise even with no rows to copy.
TEST(BuildSnapshot, OlderSchemas) {
  struct Case {
    const char* name;
    const char* drop;
    std::vector<std::string> missing;
    std::string error;
  };
  // Tables that hold a vocab_id or book_id are dropped before the table those ids name. NoBooks
  // also expects book_progress to be missing, although no such table is dropped: the snapshot's
  // positions depend on books.
  const Case kCases[] = {
      {"NoSurfaceForms", "DROP TABLE vocab_surface_forms;", {"surface_forms"}, "no error"},
      {"NoBooks",
       "DROP TABLE book_blocks; DROP TABLE book_chapters; DROP TABLE books;",
       {"book_blocks", "book_chapters", "book_progress", "books"},
       "no error"},
      // The books probe guards its four tables; a database with books but no blocks cannot be copied.
      {"NoBlocks",
       "DROP TABLE book_blocks;",
       {},
       "error returned from database: (code: 1) no such table: main.book_blocks"},
      {"NoVocabulary",
       "DROP TABLE vocab_surface_forms; DROP TABLE vocab_example_sentences; DROP TABLE vocabulary;",
       {},
       "error returned from database: (code: 1) no such table: main.vocabulary"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DesktopDb desktop;
    desktop.exec(c.drop);
    auto pool = device_sync::open_sqlite_pool(desktop.file(), false);
    test::TempDir dir;
    std::vector<uint8_t> snapshot;
    // error_of gives "no error" when the call returns normally, so one comparison serves both
    // outcomes. After a throw the assignment has not happened and snapshot is still empty, which
    // is why the table checks are skipped for those cases.
    EXPECT_EQ(test::error_of([&] { snapshot = device_sync::build_snapshot(*pool, dir.path()); }), c.error);
    EXPECT_TRUE(fs::exists(dir / "snapshot.db"));  // left for the caller on either outcome
    if (c.error != "no error") continue;
    std::vector<std::string> tables = tables_of(snapshot);
    // For example 11 - 1 = 10 tables without surface forms and 11 - 4 = 7 without books. The loop
    // below checks the names too, because the right count could come from the wrong table being
    // absent.
    EXPECT_EQ(tables.size(), 11 - c.missing.size());
    for (const std::string& gone : c.missing) EXPECT_EQ(std::count(tables.begin(), tables.end(), gone), 0) << gone;
  }
}

TEST(ReadIncomingSnapshot, OptionalTablesAndDeviceName) {
  // Cuts kPhoneTables after its first semicolon, which leaves just the CREATE TABLE of vocabulary.
  // This relies on that statement staying first in the fixture.
  const std::string kVocab = std::string(kPhoneTables).substr(0, std::string(kPhoneTables).find(';') + 1);
  struct Case {
    const char* name;
    std::string sql;
    std::optional<std::string> device;
  };
  // Trimming has to cover the ideographic space U+3000 and the no-break space U+00A0 as well as
  // ASCII blanks, while the space inside "Pixel 9" stays. A name that is blank, empty, NULL or
  // without a row counts as no name, and so does a view called sync_device.
  const Case kCases[] = {
      {"OnlyVocabulary", kVocab, std::nullopt},
      {"NameTrimmed",
       kVocab + "CREATE TABLE sync_device (name TEXT); INSERT INTO sync_device VALUES "
                "(' \t\u3000Pixel 9\r\n\u00a0');",
       "Pixel 9"},
      {"OnlyBlanks", kVocab + "CREATE TABLE sync_device (name TEXT); INSERT INTO sync_device VALUES (' \t\n');",
       std::nullopt},
      {"Empty", kVocab + "CREATE TABLE sync_device (name TEXT); INSERT INTO sync_device VALUES ('');", std::nullopt},
      {"Null", kVocab + "CREATE TABLE sync_device (name TEXT); INSERT INTO sync_device VALUES (NULL);", std::nullopt},
      {"NoRow", kVocab + "CREATE TABLE sync_device (name TEXT);", std::nullopt},
      {"FirstOfSeveral",
       kVocab + "CREATE TABLE sync_device (name TEXT); INSERT INTO sync_device VALUES ('One'), ('Two');", "One"},
      {"ViewIsNoTable", kVocab + "CREATE VIEW sync_device AS SELECT 'Ghost' AS name;", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    device_sync::IncomingSnapshot in = device_sync::read_incoming_snapshot(snapshot_from_sql(c.sql), dir.path());
    EXPECT_EQ(in.device_name, c.device);
    // Tables absent from the snapshot give empty lists, not an error.
    EXPECT_TRUE(in.vocabulary.empty() && in.example_sentences.empty() && in.surface_forms.empty() && in.books.empty() &&
                in.book_chapters.empty() && in.book_blocks.empty() && in.book_progress.empty() && in.lessons.empty() &&
                in.segments.empty());
  }
}

TEST(ReadIncomingSnapshot, ReadsRowsByColumnName) {
  // Columns in another order, an extra column, a NULL where a value is required, tables the
  // reader does not know, and a header that says WAL with no -wal file beside it.
  std::vector<uint8_t> bytes = snapshot_from_sql(
      "CREATE TABLE vocabulary (extra TEXT, deleted_at INTEGER, updated_at INTEGER, created_at INTEGER, "
      "image_url TEXT, lesson_id TEXT, part_of_speech TEXT, reading TEXT, phonetic TEXT, definition TEXT, "
      "status INTEGER, target_lang TEXT, source_lang TEXT, word TEXT);"
      "INSERT INTO vocabulary VALUES ('x', NULL, NULL, 7, NULL, 'l1', 'noun', NULL, NULL, 'house', 2, 'en', 'es', "
      "'casa');"
      "CREATE TABLE content_tokens (a); CREATE TABLE mystery (b);"
      "PRAGMA journal_mode=WAL;");
  bytes.at(18) = 2;
  bytes.at(19) = 2;
  test::TempDir dir;
  // Longer than the new snapshot of a few pages, so writing without truncating would leave a tail
  // of x that the byte comparison below would find.
  test::write_file(dir / "incoming.db", std::string(100000, 'x'));  // an earlier read's file is replaced
  device_sync::IncomingSnapshot in = device_sync::read_incoming_snapshot(bytes, dir.path());
  // Fields not set here keep their defaults and are compared too, so the NULL columns phonetic,
  // reading, image_url and deleted_at are checked as well.
  device_sync::SyncVocabRow want;
  want.word = "casa";
  want.source_lang = "es";
  want.target_lang = "en";
  want.status = 2;
  want.definition = "house";
  want.part_of_speech = "noun";
  want.lesson_id = "l1";
  want.created_at = 7;
  // The row's updated_at is NULL and must read as 0, not as its created_at of 7.
  want.updated_at = 0;
  ASSERT_EQ(in.vocabulary.size(), 1u);
  EXPECT_EQ(in.vocabulary[0], want);
  // The file stays in place after the read and still has its WAL header, so the reader must not
  // switch the journal mode or write to it. An ordinary connection to a WAL database would create
  // the two side files checked next.
  EXPECT_EQ(read_bytes(dir / "incoming.db"), bytes);
  EXPECT_FALSE(fs::exists(dir / "incoming.db-wal"));
  EXPECT_FALSE(fs::exists(dir / "incoming.db-shm"));
}

}  // namespace
