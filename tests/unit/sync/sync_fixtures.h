/*
 * Supplies both sides of a sync and the means to look at the result. DesktopDb opens a migrated
 * database that a test can fill with kDesktopSeed, while phone_snapshot turns kPhoneTables and
 * kPhoneRows into the bytes of a database file. The clocks of the two seeds are set against each
 * other, so changing one side can change which row wins on the other. The query and dump helpers
 * open a separate read-only connection and give rows back as text, so they see what has been
 * committed and can be compared with plain strings.
 */
#pragma once
// Fixtures of the sync tests: a migrated desktop database with a seed written in SQL, and phone
// snapshots made from plain SQL through SQLite's C API (never through our own builder, so the
// reader is not checked against the writer).

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/db.h"
#include "support/temp_dir.h"

namespace sync_test {

namespace fs = std::filesystem;

// Goes through a string that carries its own length, so the zero bytes common in a database file
// are kept.
inline std::vector<uint8_t> read_bytes(const fs::path& file) {
  std::string text = test::read_file(file);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Runs `sql` on a new SQLite file (rollback journal, as a phone writes it) and returns its bytes.
inline std::vector<uint8_t> snapshot_from_sql(const std::string& sql) {
  // Declared before db, so on a throw the connection is closed before the destructor of the folder
  // runs.
  test::TempDir dir;
  fs::path file = dir / "phone.db";
  sqlite3* raw = nullptr;
  if (sqlite3_open(file.c_str(), &raw) != SQLITE_OK) throw std::runtime_error("open phone.db");
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  char* message = nullptr;
  // Runs the statements in order and stops at the first that fails. The tests rely on the
  // exception, since a mistake in a fixture would otherwise show up as a puzzling merge result.
  if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The message is allocated by SQLite and has to be released with sqlite3_free, so it is copied
    // first. The pointer can be null, hence the fallback text.
    std::string text = message ? message : "?";
    sqlite3_free(message);
    throw std::runtime_error("phone snapshot SQL: " + text);
  }
  // Closes the connection before the file is read. If the SQL switched to WAL, as one reader test
  // does, the last close moves the rows from the -wal file into the main file; reading earlier
  // could miss them.
  db.reset();
  return read_bytes(file);
}

// Runs `query` on a database file and returns every row as text, its columns joined by "|"
// ("NULL" for NULL), through a connection of its own (the file may be open elsewhere, in WAL mode).
inline std::vector<std::string> query_file(const fs::path& file, const std::string& query) {
  sqlite3* raw = nullptr;
  // Read-only, so a wrong path does not create an empty database and a query cannot change the one
  // under test.
  sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  sqlite3_stmt* stmt = nullptr;
  // The -1 makes SQLite read the text up to its terminating zero. One statement is compiled, so
  // anything after the first semicolon of the query is not run. When preparing fails, stmt stays
  // null and there is nothing to finalize before the throw.
  if (sqlite3_prepare_v2(db.get(), query.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("query: ") + sqlite3_errmsg(db.get()));
  std::vector<std::string> out;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      // SQLite converts numbers to text here and gives a null pointer for NULL, so a row (7, NULL)
      // becomes "7|NULL". The text 'NULL' would look the same; use quote() in the query where that
      // matters. The pointer is valid just until the next step or conversion, which is why the
      // text is copied into row at once.
      const unsigned char* text = sqlite3_column_text(stmt, i);
      if (i > 0) row += "|";
      row += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    out.push_back(row);
  }
  // Must come before db goes out of scope, because sqlite3_close refuses to close a connection
  // that still has an unfinalized statement.
  sqlite3_finalize(stmt);
  return out;
}

// The same on a database file given as bytes.
inline std::vector<std::string> query_bytes(const std::vector<uint8_t>& bytes, const std::string& query) {
  // A new folder for this call, so queries on different snapshots do not disturb each other or the
  // file the bytes came from.
  test::TempDir dir;
  fs::path file = dir / "look.db";
  test::write_file(file, std::string(bytes.begin(), bytes.end()));
  return query_file(file, query);
}

// These are the desktop's names, which differ from the snapshot's: vocab_example_sentences here is
// example_sentences there, and vocab_surface_forms is surface_forms. segment_words is not listed,
// so a dump over this list does not show changes to it.
inline const std::vector<std::string> kSyncedTables = {"vocabulary",
                                                       "vocab_example_sentences",
                                                       "vocab_surface_forms",
                                                       "books",
                                                       "book_chapters",
                                                       "book_blocks",
                                                       "lessons",
                                                       "segments",
                                                       "sync_state"};

// Every row of `tables` in the database file, one text per row ("table|v1|v2|..."), read through a
// connection of its own (the file may be in WAL mode and open elsewhere).
inline std::vector<std::string> dump_tables(const fs::path& file, const std::vector<std::string>& tables) {
  // One connection serves the whole list, but each table is read by a statement of its own. If
  // another connection commits between two of them, the dump can mix both states, so take it when
  // no writer is running.
  sqlite3* raw = nullptr;
  sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  std::vector<std::string> out;
  for (const std::string& table : tables) {
    sqlite3_stmt* stmt = nullptr;
    // A table name cannot be a bound parameter, so it is joined into the SQL; pass fixed names
    // such as those of kSyncedTables. Ordering by rowid keeps two dumps of unchanged data equal,
    // and it needs tables that have a rowid.
    if (sqlite3_prepare_v2(db.get(), ("SELECT * FROM " + table + " ORDER BY rowid").c_str(), -1, &stmt, nullptr) !=
        SQLITE_OK)
      throw std::runtime_error(std::string("dump: ") + sqlite3_errmsg(db.get()));
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // Starting with the table name keeps rows of different tables apart in the one list: a row
      // (1, NULL) of a table t becomes "t|1|NULL".
      std::string row = table;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        row += "|" + (text ? std::string(reinterpret_cast<const char*>(text)) : std::string("NULL"));
      }
      out.push_back(row);
    }
    // Done inside the loop, since stmt is a new variable for the next table and the handle would
    // be lost.
    sqlite3_finalize(stmt);
  }
  return out;
}

// The SQL texts below spell these hashes out letter by letter instead of using the constants. A
// change of length or letter has to be made in both places, or the desktop and phone rows no
// longer meet on the same book.
inline const std::string kHashOne(64, 'a');    // a book on both devices
inline const std::string kHashTwo(64, 'b');    // a book only the phone has
inline const std::string kHashThree(64, 'c');  // progress for a book nobody has

// The desktop: a live and a tombstoned word, clocks left NULL where the schema allows it, a book
// with and one without a content hash, a live and a tombstoned lesson, one sync_state row.
inline const char* kDesktopSeed = R"sql(
INSERT INTO lessons (id, url, title, created_at, updated_at) VALUES ('l1', 'https://v.example/1', 'One', 100, 100);
INSERT INTO lessons (id, url, title, created_at, updated_at, deleted_at)
  VALUES ('l2', 'https://v.example/2', 'Two', 100, 150, 150);
INSERT INTO segments (video_id, idx, start, end, original, updated_at) VALUES ('l1', 0, 0.0, 1.0, 'hello', 100);
INSERT INTO segment_words (segment_id, words) VALUES (last_insert_rowid(), '[]');
INSERT INTO segments (video_id, idx, start, end, original, updated_at) VALUES ('l1', 1, 1.0, 2.0, 'world', NULL);
INSERT INTO vocabulary (word, source_lang, target_lang, status, definition, created_at, updated_at)
  VALUES ('casa', 'es', 'en', 1, 'house', 50, 200);
INSERT INTO vocabulary (word, source_lang, target_lang, created_at, updated_at, deleted_at)
  VALUES ('perro', 'es', 'en', 50, 200, 200);
INSERT INTO vocabulary (word, source_lang, target_lang, definition, created_at, updated_at)
  VALUES ('gato', 'es', 'en', 'cat', 50, 300);
INSERT INTO vocabulary (word, source_lang, target_lang, created_at, updated_at) VALUES ('libro', 'es', 'en', 50, 100);
INSERT INTO vocab_example_sentences (vocab_id, sentence, created_at, updated_at)
  VALUES ((SELECT id FROM vocabulary WHERE word = 'casa'), 'Mi casa es grande.', 50, NULL);
INSERT INTO vocab_surface_forms (surface, source_lang, target_lang, lemma_vocab_id, split_vocab_id, first_seen_at,
  updated_at) VALUES ('casas', 'es', 'en', (SELECT id FROM vocabulary WHERE word = 'casa'), NULL, 60, NULL);
INSERT INTO books (id, source_path, content_hash, title, created_at, updated_at)
  VALUES ('desk-1', '/books/one.epub', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 'Book One', 10, 10);
INSERT INTO books (id, source_path, content_hash, title, created_at) VALUES ('nohash', '/books/two.epub', NULL, 'No Hash', 10);
INSERT INTO book_chapters (book_id, idx, title, translated_at, updated_at) VALUES ('desk-1', 0, 'Ch 1', NULL, NULL);
INSERT INTO book_chapters (book_id, idx, title) VALUES ('nohash', 0, 'Hidden');
INSERT INTO book_blocks (book_id, idx, chapter_idx, kind, text, updated_at) VALUES ('desk-1', 0, 0, 'paragraph', 'Hello', NULL);
INSERT INTO sync_state (peer_id, blocks_watermark, segments_watermark) VALUES ('phone', 7, 9);
)sql";

// The phone's snapshot tables, typed so that REAL columns hold REAL values.
inline const char* kPhoneTables = R"sql(
CREATE TABLE vocabulary (word TEXT, source_lang TEXT, target_lang TEXT, status INTEGER, definition TEXT,
  phonetic TEXT, reading TEXT, part_of_speech TEXT, lesson_id TEXT, image_url TEXT, created_at INTEGER,
  updated_at INTEGER, deleted_at INTEGER);
CREATE TABLE example_sentences (word TEXT, source_lang TEXT, target_lang TEXT, sentence TEXT,
  sentence_translation TEXT, source_kind TEXT, source_id TEXT, chapter_idx INTEGER, segment_idx INTEGER,
  created_at INTEGER, updated_at INTEGER, deleted_at INTEGER);
CREATE TABLE surface_forms (surface TEXT, source_lang TEXT, target_lang TEXT, lemma_word TEXT,
  lemma_source_lang TEXT, lemma_target_lang TEXT, split_word TEXT, split_source_lang TEXT, split_target_lang TEXT,
  first_seen_at INTEGER, reading TEXT, updated_at INTEGER, deleted_at INTEGER);
CREATE TABLE books (content_hash TEXT, title TEXT, author TEXT, language TEXT, target_lang TEXT,
  block_count INTEGER, created_at INTEGER, updated_at INTEGER, deleted_at INTEGER);
CREATE TABLE book_chapters (book_content_hash TEXT, idx INTEGER, title TEXT, translated_at INTEGER,
  updated_at INTEGER, deleted_at INTEGER);
CREATE TABLE book_blocks (book_content_hash TEXT, idx INTEGER, chapter_idx INTEGER, kind TEXT, text TEXT,
  translation TEXT, heading_level INTEGER, updated_at INTEGER, deleted_at INTEGER);
CREATE TABLE book_progress (content_hash TEXT, last_block_idx INTEGER, last_chapter_idx INTEGER,
  progress_updated_at INTEGER);
CREATE TABLE lessons (id TEXT, url TEXT, title TEXT, uploader TEXT, duration REAL, thumbnail TEXT,
  target_lang TEXT, source_lang TEXT, media_type TEXT, waveform_peaks TEXT, created_at INTEGER,
  updated_at INTEGER, deleted_at INTEGER);
CREATE TABLE segments (video_id TEXT, idx INTEGER, start REAL, end REAL, speech_start REAL,
  start_offset_ms INTEGER, end_offset_ms INTEGER, original TEXT, translation TEXT, words TEXT,
  updated_at INTEGER, deleted_at INTEGER);
CREATE TABLE content_lemmas (surface TEXT, source_lang TEXT, lemma TEXT);
CREATE TABLE sync_device (name TEXT);
)sql";

// Rows of the phone against kDesktopSeed. Each line says whether it wins; the counts per table
// are in kPhoneCounts of the tests.
inline const char* kPhoneRows = R"sql(
INSERT INTO vocabulary VALUES ('casa', 'es', 'en', 2, 'home', NULL, NULL, NULL, NULL, NULL, 50, 250, NULL); -- newer: wins
INSERT INTO vocabulary VALUES ('gato', 'es', 'en', 1, 'kitty', NULL, NULL, NULL, NULL, NULL, 50, 250, NULL); -- older: loses
INSERT INTO vocabulary VALUES ('Casa', 'es', 'en', 1, NULL, NULL, NULL, NULL, NULL, NULL, 60, 100, NULL); -- other key: wins
INSERT INTO vocabulary VALUES ('libro', 'es', 'en', 1, NULL, NULL, NULL, NULL, NULL, NULL, 50, 150, 150); -- newer tombstone: wins
INSERT INTO vocabulary VALUES ('perro', 'es', 'en', 1, NULL, NULL, NULL, NULL, NULL, NULL, 50, 200, NULL); -- live vs tombstone at equal clock: loses
INSERT INTO vocabulary VALUES ('nuevo', 'es', 'en', 1, NULL, NULL, NULL, NULL, 'l-absent', NULL, 70, 70, NULL); -- wins, lesson dropped
INSERT INTO vocabulary VALUES ('leccion', 'es', 'en', 1, NULL, NULL, NULL, NULL, 'l1', NULL, 70, 70, NULL); -- wins, lesson kept
INSERT INTO example_sentences VALUES ('casa', 'es', 'en', 'Mi casa es grande.', 'My house is big.', NULL, NULL, NULL, NULL, 50, 60, NULL); -- wins
INSERT INTO example_sentences VALUES ('fantasma', 'es', 'en', 'Un fantasma.', NULL, NULL, NULL, NULL, NULL, 50, 60, NULL); -- no word: skipped
INSERT INTO surface_forms VALUES ('casitas', 'es', 'en', 'casa', 'es', 'en', 'nuevo', 'es', 'en', 70, NULL, 70, NULL); -- wins with split
INSERT INTO surface_forms VALUES ('casas', 'es', 'en', 'casa', 'es', 'en', 'nada', 'es', 'en', 60, 'ka-sas', 80, NULL); -- wins, split dropped
INSERT INTO surface_forms VALUES ('fantasmas', 'es', 'en', 'fantasma', 'es', 'en', NULL, NULL, NULL, 70, NULL, 70, NULL); -- no lemma: skipped
INSERT INTO books VALUES ('bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb', 'Phone Book', 'Autor', 'es', 'en', 2, 20, 20, NULL); -- new: wins
INSERT INTO books VALUES ('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 'Book One', NULL, NULL, NULL, 0, 10, 10, NULL); -- full tie: loses
INSERT INTO books VALUES ('../../escape', 'Bad', NULL, NULL, NULL, 0, 10, 10, NULL); -- not a content hash: skipped
INSERT INTO book_chapters VALUES ('bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb', 0, 'Capitulo 1', NULL, 20, NULL); -- wins
INSERT INTO book_chapters VALUES ('cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc', 0, 'Nowhere', NULL, 20, NULL); -- no book: skipped
INSERT INTO book_blocks VALUES ('bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb', 0, 0, 'paragraph', 'Hola', NULL, NULL, 20, NULL); -- wins
INSERT INTO book_blocks VALUES ('bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb', 1, 0, 'image', NULL, NULL, NULL, 20, NULL); -- wins
INSERT INTO book_progress VALUES ('bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb', 1, 0, 30); -- new book's position
INSERT INTO book_progress VALUES ('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 3, 0, 40); -- no local clock: wins
INSERT INTO book_progress VALUES ('cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc', 5, 0, 40); -- no book: runs, counts 0
INSERT INTO lessons VALUES ('l1', 'https://v.example/1', 'One', NULL, 12.5, 'https://img.example/1.jpg', NULL, NULL, 'video', NULL, 100, 100, NULL); -- only real fields differ: loses
INSERT INTO lessons VALUES ('l3', 'https://v.example/3', 'Three', NULL, NULL, NULL, NULL, NULL, 'audio', NULL, 300, 300, NULL); -- new: wins
INSERT INTO segments VALUES ('l1', 0, 0.0, 1.0, NULL, 0, 0, 'hello', NULL, '[1]', 100, NULL); -- only words differ: loses
INSERT INTO segments VALUES ('l1', 1, 1.0, 2.0, NULL, 0, 0, 'world!', NULL, NULL, 5, NULL); -- local clock 0: wins
INSERT INTO segments VALUES ('l2', 0, 0.0, 1.0, NULL, 0, 0, 'tomb', NULL, NULL, 1, NULL); -- tombstoned lesson: wins
INSERT INTO segments VALUES ('l3', 0, 0.0, 1.0, NULL, 0, 0, 'three', NULL, NULL, 300, NULL); -- lesson of this merge: wins
INSERT INTO segments VALUES ('l-unknown', 0, 0.0, 1.0, NULL, 0, 0, 'lost', NULL, NULL, 300, NULL); -- no lesson: skipped
INSERT INTO content_lemmas VALUES ('casas', 'es', 'casa');
INSERT INTO sync_device VALUES ('  Test Phone
');
)sql";

// A phone snapshot of 8 KiB whose four definitions would each read as 200,000,000 bytes.
inline const char* kExpandingSnapshot =
    "CREATE TABLE vocabulary (word TEXT, source_lang TEXT, target_lang TEXT, status INTEGER, "
    "definition TEXT AS (printf('%.*c', 200000000, 'x')) VIRTUAL, phonetic TEXT, reading TEXT, part_of_speech TEXT, "
    "lesson_id TEXT, image_url TEXT, created_at INTEGER, updated_at INTEGER, deleted_at INTEGER);"
    "INSERT INTO vocabulary (word, source_lang, target_lang, status, created_at, updated_at) VALUES "
    "('a', 'es', 'en', 1, 1, 9000), ('b', 'es', 'en', 1, 1, 9000), ('c', 'es', 'en', 1, 1, 9000), "
    "('d', 'es', 'en', 1, 1, 9000);";

// The tables come first because the rows are inserted into them, and those inserts name no
// columns, so their values depend on the column order in kPhoneTables. An example of the clocks
// against kDesktopSeed: casa has 250 against 200 and wins, gato has 250 against 300 and loses, and
// segment 1 of l1 wins with 5 because the desktop's NULL counts as 0. kExpandingSnapshot brings a
// vocabulary table of its own, so it goes to snapshot_from_sql alone and not together with
// kPhoneTables.
inline std::vector<uint8_t> phone_snapshot() { return snapshot_from_sql(std::string(kPhoneTables) + kPhoneRows); }

// A migrated application database in its own folder.
struct DesktopDb {
  // Has to stay above pool: members are built in order of declaration, and pool needs the path of
  // this folder. In the reverse order of destruction the struct gives up its hold on the pool
  // before the folder goes.
  test::TempDir folder;
  // Runs the application's own migrations, so the tests meet the current schema. An older one is
  // made by dropping tables afterwards, as the snapshot tests do.
  std::shared_ptr<db::Pool> pool = db::open_database(folder.path(), db::PoolSettings{}, db::embedded_migrations());

  // The name is written out here and not asked of the pool, so it must stay the one that
  // open_database uses. Tests pass this path to open a second pool or a read-only connection on
  // the same data.
  fs::path file() const { return folder.path() / "tavesh.db"; }
  // Sends the whole text through one connection. kDesktopSeed depends on that: its
  // last_insert_rowid() is kept per connection and must follow directly on the insert of the
  // segment whose words it stores.
  void exec(const std::string& sql) { pool->get()->execute(sql); }
  template <class T = int64_t>
  T one(const std::string& sql) {
    // Reads through the pool, unlike column below. T defaults to int64_t, which suits counts and
    // clocks; name another type for a text value.
    return pool->get()->cached(sql).one<T>();
  }
  // Uses a connection outside the pool, so changes in a transaction that is still open are not
  // seen. With several columns selected, an entry holds them joined by "|".
  std::vector<std::string> column(const std::string& sql) { return query_file(file(), sql); }
};

}  // namespace sync_test
