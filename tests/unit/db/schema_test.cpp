// The live schema after all migrations, compared table by table with the schema the application
// is written against: columns in order (type, NOT NULL, default, primary key), indexes (unique,
// partial condition, columns), foreign keys with their actions, triggers.
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/db.h"
#include "support/temp_dir.h"

namespace {

using Lines = std::vector<std::string>;

// One line per column: "name TYPE [NN] [DEF value] [PKn]".
Lines columns_of(db::Connection& conn, const std::string& table) {
  Lines out;
  auto cols = conn.cached("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?) ORDER BY cid")
                  .all<std::tuple<std::string, std::string, int64_t, std::optional<std::string>, int64_t>>(table);
  for (const auto& [name, type, notnull, dflt, pk] : cols) {
    std::string line = fmt::format("{} {}", name, type);
    if (notnull) line += " NN";
    // The default is the expression's text, not its value: a string keeps its quotes, as in
    // "media_type TEXT NN DEF 'video'", and a call stays a call, as in "DEF unixepoch()".
    if (dflt) line += " DEF " + *dflt;
    // pk is 0 outside the primary key and otherwise the column's place in it, counted from 1. In
    // content_tokens, source_kind gives PK1 and token_idx gives PK4, so a reordered key shows up
    // as a difference.
    if (pk) line += fmt::format(" PK{}", pk);
    out.push_back(line);
  }
  return out;
}

// One line per index: "name [UNIQUE] (col, col) [WHERE ...]"; SQLite's own indexes included.
Lines indexes_of(db::Connection& conn, const std::string& table) {
  Lines out;
  // Sorting by name gives a fixed order to compare with; the expected lists must be sorted the
  // same way, with the idx_ names before the sqlite_autoindex_ ones.
  auto indexes = conn.cached("SELECT name, \"unique\", partial FROM pragma_index_list(?) ORDER BY name")
                     .all<std::tuple<std::string, int64_t, int64_t>>(table);
  for (const auto& [name, unique, partial] : indexes) {
    // The inner query sorts by seqno so that the names are joined in key order. That order
    // matters: (book_id, chapter_idx) serves other lookups than (chapter_idx, book_id).
    auto cols =
        conn.cached("SELECT group_concat(name, ', ') FROM (SELECT name FROM pragma_index_info(?) ORDER BY seqno)")
            .one<std::string>(name);
    std::string line = fmt::format("{}{} ({})", name, unique ? " UNIQUE" : "", cols);
    if (partial) {
      auto sql = conn.cached("SELECT sql FROM sqlite_master WHERE name = ?").one<std::string>(name);
      // Cuts from the space before WHERE to the end, which yields "idx_lessons_live (created_at)
      // WHERE deleted_at IS NULL". The search is case-sensitive: with a lower-case "where" find
      // would return npos and substr would throw.
      line += sql.substr(sql.find(" WHERE"));
    }
    out.push_back(line);
  }
  return out;
}

// One line per foreign key: "from -> table(to) ON DELETE action".
Lines foreign_keys_of(db::Connection& conn, const std::string& table) {
  Lines out;
  auto keys =
      conn.cached("SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?) ORDER BY \"from\"")
          .all<std::tuple<std::string, std::string, std::string, std::string>>(table);
  for (const auto& [from, to_table, to, on_delete] : keys)
    out.push_back(fmt::format("{} -> {}({}) ON DELETE {}", from, to_table, to, on_delete));
  return out;
}

// What one table should look like, in the line formats of the three functions above. The entries
// below fill it by position, so the order of these fields must not change without them.
struct TableSchema {
  Lines columns;
  Lines indexes;
  Lines foreign_keys;
  // Comes last with a default so that entries for ordinary rowid tables can leave it out;
  // content_tokens, for one, ends with true.
  bool without_rowid = false;
};

// The expected schema, built on the first call and kept for the whole run, so the returned
// reference stays valid. A migration that changes a table needs the same change here, with a
// column added by ALTER TABLE at the end of its list, where SQLite puts it.
const std::map<std::string, TableSchema>& expected_tables() {
  // An INTEGER primary key is the rowid itself and gets no index, so segment_words lists none. A
  // key of any other type gets a sqlite_autoindex entry, even the BIGINT one of schema_migrations.
  // In an ordinary table PRIMARY KEY alone does not set the NOT NULL flag, which is why lessons
  // has "id TEXT PK1" without NN.
  static const std::map<std::string, TableSchema> tables = {
      {"schema_migrations",
       {{"version BIGINT PK1", "description TEXT NN", "installed_on TIMESTAMP NN DEF CURRENT_TIMESTAMP",
         "success BOOLEAN NN", "checksum BLOB NN", "execution_time BIGINT NN"},
        {"sqlite_autoindex_schema_migrations_1 UNIQUE (version)"},
        {}}},
      {"lessons",
       {{"id TEXT PK1", "url TEXT NN", "title TEXT", "uploader TEXT", "duration REAL", "thumbnail TEXT",
         "target_lang TEXT", "source_lang TEXT", "created_at INTEGER NN DEF unixepoch()",
         "media_type TEXT NN DEF 'video'", "waveform_peaks TEXT", "updated_at INTEGER", "deleted_at INTEGER",
         "audio_hash TEXT", "audio_size INTEGER", "audio_sig TEXT"},
        {"idx_lessons_live (created_at) WHERE deleted_at IS NULL", "sqlite_autoindex_lessons_1 UNIQUE (id)"},
        {}}},
      {"segments",
       {{"id INTEGER PK1", "video_id TEXT NN", "idx INTEGER NN", "start REAL NN", "end REAL NN", "speech_start REAL",
         "start_offset_ms INTEGER NN DEF 0", "end_offset_ms INTEGER NN DEF 0", "original TEXT NN", "translation TEXT",
         "updated_at INTEGER", "deleted_at INTEGER"},
        {"idx_segments_video (video_id)", "sqlite_autoindex_segments_1 UNIQUE (video_id, idx)"},
        {"video_id -> lessons(id) ON DELETE CASCADE"}}},
      {"lesson_segment_counts",
       {{"video_id TEXT NN PK1", "live INTEGER NN", "translated INTEGER NN"},
        {"sqlite_autoindex_lesson_segment_counts_1 UNIQUE (video_id)"},
        {},
        true}},
      {"segment_words",
       {{"segment_id INTEGER PK1", "words TEXT NN"}, {}, {"segment_id -> segments(id) ON DELETE CASCADE"}}},
      {"saved_words",
       {{"id INTEGER PK1", "word TEXT NN", "phonetic TEXT", "definition TEXT", "video_id TEXT",
         "created_at INTEGER NN DEF unixepoch()"},
        {"sqlite_autoindex_saved_words_1 UNIQUE (word)"},
        {"video_id -> lessons(id) ON DELETE SET NULL"}}},
      {"transcription_history",
       {{"id TEXT PK1", "video_id TEXT", "title TEXT", "thumbnail TEXT", "video_duration REAL", "source TEXT NN",
         "whisper_model TEXT NN", "target_lang TEXT", "status TEXT NN", "error TEXT", "duration_secs REAL",
         "added_at INTEGER NN", "started_at INTEGER", "completed_at INTEGER NN"},
        {"sqlite_autoindex_transcription_history_1 UNIQUE (id)"},
        {}}},
      {"queue_jobs",
       {{"id TEXT PK1", "payload TEXT NN", "updated_at INTEGER NN"},
        {"sqlite_autoindex_queue_jobs_1 UNIQUE (id)"},
        {}}},
      {"installed_dictionaries",
       {{"id INTEGER PK1", "source_lang TEXT NN", "target_lang TEXT NN", "filename TEXT NN",
         "entry_count INTEGER NN DEF 0", "form_count INTEGER NN DEF 0", "file_size INTEGER NN DEF 0",
         "sha256 TEXT NN DEF ''", "quality TEXT NN DEF 'basic'", "installed_at INTEGER NN DEF unixepoch()",
         "book_name TEXT", "original_format TEXT NN DEF 'sqlite'"},
        {"sqlite_autoindex_installed_dictionaries_1 UNIQUE (filename)"},
        {}}},
      {"installed_frequency_lists",
       {{"id INTEGER PK1", "source_lang TEXT NN", "filename TEXT NN", "book_name TEXT", "entry_count INTEGER NN DEF 0",
         "file_size INTEGER NN DEF 0", "installed_at INTEGER NN DEF unixepoch()"},
        {"sqlite_autoindex_installed_frequency_lists_1 UNIQUE (source_lang)"},
        {}}},
      {"vocabulary",
       {{"id INTEGER PK1", "word TEXT NN", "source_lang TEXT NN", "target_lang TEXT NN", "status INTEGER NN DEF 1",
         "definition TEXT", "phonetic TEXT", "lesson_id TEXT", "image_url TEXT",
         "created_at INTEGER NN DEF unixepoch()", "updated_at INTEGER NN DEF unixepoch()", "reading TEXT",
         "part_of_speech TEXT", "deleted_at INTEGER"},
        {"idx_vocabulary_lang (source_lang, target_lang)",
         "idx_vocabulary_live (source_lang, target_lang) WHERE deleted_at IS NULL",
         "idx_vocabulary_live_status (status) WHERE deleted_at IS NULL",
         "idx_vocabulary_live_updated (updated_at) WHERE deleted_at IS NULL",
         "idx_vocabulary_live_word (word, source_lang, status, updated_at) WHERE deleted_at IS NULL",
         "idx_vocabulary_status (source_lang, target_lang, status)",
         "sqlite_autoindex_vocabulary_1 UNIQUE (word, source_lang, target_lang)"},
        {"lesson_id -> lessons(id) ON DELETE SET NULL"}}},
      {"vocab_example_sentences",
       {{"id INTEGER PK1", "vocab_id INTEGER NN", "sentence TEXT NN", "sentence_translation TEXT", "source_kind TEXT",
         "source_id TEXT", "chapter_idx INTEGER", "segment_idx INTEGER", "created_at INTEGER NN DEF unixepoch()",
         "deleted_at INTEGER", "updated_at INTEGER"},
        {"idx_vocab_sentences_source (source_kind, source_id)", "idx_vocab_sentences_vocab (vocab_id)",
         "sqlite_autoindex_vocab_example_sentences_1 UNIQUE (vocab_id, sentence)"},
        {"vocab_id -> vocabulary(id) ON DELETE CASCADE"}}},
      {"vocab_surface_forms",
       {{"id INTEGER PK1", "surface TEXT NN", "source_lang TEXT NN", "target_lang TEXT NN", "lemma_vocab_id INTEGER NN",
         "split_vocab_id INTEGER", "first_seen_at INTEGER NN DEF unixepoch()", "reading TEXT", "updated_at INTEGER",
         "deleted_at INTEGER"},
        {"idx_vocab_surface_forms_lemma (lemma_vocab_id)", "idx_vocab_surface_forms_split (split_vocab_id)",
         "sqlite_autoindex_vocab_surface_forms_1 UNIQUE (surface, source_lang, target_lang)"},
        {"lemma_vocab_id -> vocabulary(id) ON DELETE CASCADE", "split_vocab_id -> vocabulary(id) ON DELETE SET NULL"}}},
      {"books",
       {{"id TEXT PK1", "source_path TEXT NN", "title TEXT", "author TEXT", "language TEXT", "target_lang TEXT",
         "cover_path TEXT", "block_count INTEGER NN DEF 0", "last_block_idx INTEGER NN DEF 0",
         "last_chapter_idx INTEGER NN DEF 0", "created_at INTEGER NN DEF unixepoch()", "content_hash TEXT",
         "updated_at INTEGER", "deleted_at INTEGER", "progress_updated_at INTEGER"},
        {"idx_books_content_hash UNIQUE (content_hash)", "idx_books_live (created_at) WHERE deleted_at IS NULL",
         "sqlite_autoindex_books_1 UNIQUE (id)"},
        {}}},
      {"book_blocks",
       {{"id INTEGER PK1", "book_id TEXT NN", "idx INTEGER NN", "kind TEXT NN", "text TEXT", "translation TEXT",
         "image_path TEXT", "heading_level INTEGER", "chapter_idx INTEGER NN DEF 0", "updated_at INTEGER",
         "deleted_at INTEGER", "image_alt TEXT", "image_caption TEXT"},
        {"idx_book_blocks_book (book_id)", "idx_book_blocks_chapter (book_id, chapter_idx)",
         "sqlite_autoindex_book_blocks_1 UNIQUE (book_id, idx)"},
        {"book_id -> books(id) ON DELETE CASCADE"}}},
      {"book_blocks_bulk_index",
       {{"book_id TEXT NN PK1"}, {"sqlite_autoindex_book_blocks_bulk_index_1 UNIQUE (book_id)"}, {}, true}},
      {"book_chapters",
       {{"book_id TEXT NN PK1", "idx INTEGER NN PK2", "title TEXT NN", "translated_at INTEGER", "updated_at INTEGER",
         "deleted_at INTEGER"},
        {"sqlite_autoindex_book_chapters_1 UNIQUE (book_id, idx)"},
        {"book_id -> books(id) ON DELETE CASCADE"}}},
      {"sync_state",
       {{"peer_id TEXT PK1", "blocks_watermark INTEGER NN DEF 0", "segments_watermark INTEGER NN DEF 0"},
        {"sqlite_autoindex_sync_state_1 UNIQUE (peer_id)"},
        {}}},
      {"content_lemmas",
       {{"surface TEXT NN PK1", "source_lang TEXT NN PK2", "lemma TEXT NN"},
        {"sqlite_autoindex_content_lemmas_1 UNIQUE (surface, source_lang)"},
        {},
        true}},
      {"content_tokens",
       {{"source_kind TEXT NN PK1", "source_id TEXT NN PK2", "idx INTEGER NN PK3", "token_idx INTEGER NN PK4",
         "surface TEXT NN", "lemma TEXT NN", "reading TEXT NN DEF ''", "pos TEXT NN DEF ''"},
        {"sqlite_autoindex_content_tokens_1 UNIQUE (source_kind, source_id, idx, token_idx)"},
        {},
        true}},
  };
  return tables;
}

// GoogleTest builds a new fixture for each test, so each starts from its own freshly migrated
// database and rows inserted by one are not seen by another.
class DbSchema : public ::testing::Test {
 protected:
  // Must stay above pool_: members are built in this order and destroyed in reverse, so the folder
  // exists before the database is opened in it and the fixture lets go of the pool before the
  // folder goes.
  test::TempDir folder_;
  std::shared_ptr<db::Pool> pool_ = db::open_database(folder_.path(), db::PoolSettings{}, db::embedded_migrations());
};

TEST_F(DbSchema, TablesMatchTableByTable) {
  auto conn = pool_->get();
  // Every ordinary table (the full-text index's shadow tables and SQLite's own aside) is expected.
  auto live = conn->cached(
                      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                      "AND name NOT LIKE 'book_blocks_fts%' ORDER BY name")
                  .all<std::string>();
  std::vector<std::string> expected_names;
  // The map iterates in byte order of its keys, the same order as SQLite's default ORDER BY on the
  // names, so the two lists can be compared directly.
  for (const auto& [name, schema] : expected_tables()) expected_names.push_back(name);
  // Catches a table missing on either side, including a new one that nobody described here. It is
  // an EXPECT, so the comparison of each table below still runs.
  EXPECT_EQ(live, expected_names);

  for (const auto& [name, schema] : expected_tables()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(columns_of(*conn, name), schema.columns);
    EXPECT_EQ(indexes_of(*conn, name), schema.indexes);
    EXPECT_EQ(foreign_keys_of(*conn, name), schema.foreign_keys);
    auto sql = conn->cached("SELECT sql FROM sqlite_master WHERE name = ?").one<std::string>(name);
    // None of the lines compared above shows this property, so it is read from the end of the
    // stored CREATE TABLE text. The match is exact: other letter case or anything after the words
    // would count as a rowid table.
    EXPECT_EQ(sql.ends_with("WITHOUT ROWID"), schema.without_rowid);
  }
}

TEST_F(DbSchema, FullTextTableAndTriggers) {
  auto conn = pool_->get();
  // SQLite stores the statement as it was run, so the \r\n line breaks are part of the comparison,
  // and changing only the line endings of that SQL would fail here. With content='book_blocks' the
  // index keeps no copy of the text and finds its rows through id.
  EXPECT_EQ(conn->cached("SELECT sql FROM sqlite_master WHERE name = 'book_blocks_fts'").one<std::string>(),
            "CREATE VIRTUAL TABLE book_blocks_fts USING fts5(\r\n    text,\r\n    content='book_blocks',\r\n"
            "    content_rowid='id',\r\n    tokenize='unicode61 remove_diacritics 2',\r\n    prefix='2 3'\r\n)");
  // FTS5 does not follow writes to its content table by itself, so triggers on book_blocks are the
  // usual means to keep such an index in step. Names and tables are compared here, not the trigger
  // bodies.
  auto triggers = conn->cached("SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger' ORDER BY name")
                      .all<std::tuple<std::string, std::string>>();
  using T = std::tuple<std::string, std::string>;
  // The extra parentheses around the vector are needed: the preprocessor would otherwise split the
  // macro's arguments at the commas between the braces.
  EXPECT_EQ(triggers, (std::vector<T>{{"book_blocks_ad", "book_blocks"},
                                      {"book_blocks_ai", "book_blocks"},
                                      {"book_blocks_au", "book_blocks"},
                                      {"segments_count_ad", "segments"},
                                      {"segments_count_ai", "segments"},
                                      {"segments_count_au", "segments"}}));
}

TEST_F(DbSchema, ConstraintsRefuseWhatTheyShould) {
  auto conn = pool_->get();
  // Rows the cases build on: word 1 for the example sentences, hash 'h' to collide with, lesson L
  // for the segments. Books a and b both have a NULL content_hash, which the unique index allows
  // because SQLite treats NULLs as distinct. Lesson L names no media_type, which the last check
  // relies on.
  conn->execute(
      "INSERT INTO vocabulary (id, word, source_lang, target_lang) VALUES (1, 'w', 'fr', 'en');"
      "INSERT INTO books (id, source_path, content_hash) VALUES ('a', '', NULL), ('b', '', NULL), ('c', '', 'h');"
      "INSERT INTO lessons (id, url) VALUES ('L', 'u');");
  struct Case {
    const char* name;
    const char* sql;
    int code;  // 0: accepted
  };
  // The codes are SQLite's extended ones: 275 for a failed CHECK, 2067 for a broken UNIQUE. The
  // cases share one database and run in order, so SameSentenceTwice needs the 's3' that
  // SourceKindNull inserted. A NULL source_kind passes because a CHECK fails only on a false
  // result, and ('w', 'fr', 'de') passes because the key includes the target language.
  const Case cases[] = {
      {"SourceKindVideo",
       "INSERT INTO vocab_example_sentences (vocab_id, sentence, source_kind) VALUES (1, 's1', 'video')", 275},
      {"SourceKindBook",
       "INSERT INTO vocab_example_sentences (vocab_id, sentence, source_kind) VALUES (1, 's2', 'book')", 0},
      {"SourceKindNull", "INSERT INTO vocab_example_sentences (vocab_id, sentence) VALUES (1, 's3')", 0},
      {"SameSentenceTwice", "INSERT INTO vocab_example_sentences (vocab_id, sentence) VALUES (1, 's3')", 2067},
      {"SameContentHash", "INSERT INTO books (id, source_path, content_hash) VALUES ('d', '', 'h')", 2067},
      {"SameWordOtherTarget", "INSERT INTO vocabulary (word, source_lang, target_lang) VALUES ('w', 'fr', 'de')", 0},
      {"SameSegmentKey",
       "INSERT INTO segments (video_id, idx, start, end, original) VALUES ('L', 0, 0, 1, 'a'), ('L', 0, 1, 2, 'b')",
       2067},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set back for each case; it stays 0 when the statement runs without an error, which is what
    // the accepted cases expect.
    int code = 0;
    try {
      conn->cached(c.sql).run();
    } catch (const db::DbError& e) {
      // Must be the extended code: the primary code is 19 for both kinds of failure (275 = 19 +
      // 256, 2067 = 19 + 8 * 256) and could not tell a CHECK from a UNIQUE.
      code = e.code;
    }
    EXPECT_EQ(code, c.code);
  }
  EXPECT_EQ(conn->cached("SELECT media_type FROM lessons WHERE id = 'L'").one<std::string>(), "video");
}

}  // namespace
