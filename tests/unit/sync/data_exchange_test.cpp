// A data connection end to end over the in-memory stream pair: the desktop's snapshot goes out,
// the phone's (written in plain SQL) comes in and is merged.
#include <stdlib.h>

#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "sync/memory_stream.h"
#include "sync/sync.h"
#include "sync_fixtures.h"

namespace {

using namespace sync_test;

// What the phone in the test did and saw.
struct PhoneRun {
  // Holds the snapshot bytes only if the read reached the end of the stream; after a failed read
  // it stays empty.
  std::vector<uint8_t> received;
  // Records read failures only. Failures while sending are dropped in the sender thread.
  std::string error;
};

// The phone: sends `bytes` (then finishes) while it reads the desktop's snapshot to its end.
std::thread run_phone(device_sync::MemoryEnd& phone, std::vector<uint8_t> bytes, PhoneRun& out) {
  // The closure owns its copy of the bytes but holds `phone` and `out` by reference, so both must
  // outlive the thread, and `out` may be read only after the join.
  return std::thread([&phone, bytes = std::move(bytes), &out] {
    // Sending on a second thread lets both directions move at once. With a small buffer, a phone
    // that had to finish one direction first could leave each side waiting for the other.
    std::thread sender([&] {
      // An exception that escaped a thread function would end the whole test program through
      // std::terminate, so a failed write stops here and the test judges the desktop's own error
      // instead.
      try {
        phone.send->write_all(bytes);
        phone.send->finish();
      } catch (const std::exception&) {
      }
    });
    try {
      // The limit of 1 GiB is only an upper bound for the reader; the snapshots in these tests end
      // long before it.
      out.received = phone.recv->read_to_end(1u << 30);
    } catch (const std::exception& e) {
      out.error = e.what();
    }
    // The sender uses `bytes` from the enclosing closure by reference, so it has to end before
    // that closure is destroyed.
    sender.join();
  });
}

// Gives each test a seeded desktop database and a private TMPDIR. GoogleTest builds a new fixture
// object per test, so rows merged by one test are not seen by the next.
class DataExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    // The exchange's temporary folder goes under TMPDIR; a private one shows that it is removed.
    fs::create_directories(tmp_);
    // The last argument replaces a TMPDIR that is already set. This must happen before
    // sync_database runs, or its folder would land elsewhere and tmp_is_empty() would pass without
    // having looked at it.
    setenv("TMPDIR", tmp_.c_str(), 1);
    desktop_.exec(kDesktopSeed);
  }
  // The variable is removed rather than set back, so code that runs later in this process finds no
  // TMPDIR.
  void TearDown() override { unsetenv("TMPDIR"); }

  // No exchange folder is left (the test's own folders may lie beside them).
  bool tmp_is_empty() const {
    // The pattern must match the whole name: varnook, two numbers and six word characters, as in
    // varnook-12-3-ab_9Zk. Other entries are passed over, so the folder need not be literally
    // empty.
    for (const auto& entry : fs::directory_iterator(tmp_))
      if (std::regex_match(entry.path().filename().string(), std::regex(R"(varnook-\d+-\d+-\w{6})"))) return false;
    return true;
  }

  // Every row of the tables a merge could touch, as text; equal before and after a refused merge.
  std::vector<std::string> everything() { return dump_tables(desktop_.file(), kSyncedTables); }

  // Must stay declared before tmp_, whose initializer uses it; members are initialized in the
  // order of declaration.
  test::TempDir scratch_;
  fs::path tmp_ = scratch_ / "tmp";
  DesktopDb desktop_;
};

TEST_F(DataExchange, MergesThePhonesWinnersAndSendsTheDesktopsSnapshot) {
  // Taken before the exchange and compared again near the end, to show that merging leaves the
  // sync_state row as it was.
  auto before_state = desktop_.column("SELECT peer_id || blocks_watermark || segments_watermark FROM sync_state");
  auto pair = device_sync::memory_duplex(4096);  // far smaller than a snapshot: both sides must stream
  PhoneRun phone;
  std::thread phone_thread = run_phone(pair.b, phone_snapshot(), phone);
  device_sync::DataExchangeResult result = device_sync::sync_database(desktop_.file(), *pair.a.send, *pair.a.recv);
  // The join comes before any look at `phone`, which the thread fills while it runs.
  phone_thread.join();

  // The counts cover inserted and updated rows alike. The five vocabulary rows, for example, are
  // three new words and two updates: the table grows from 4 rows to 7, as the size cap test below
  // checks.
  device_sync::MergeCounts want;
  want.lessons = 1;
  want.vocabulary = 5;
  want.example_sentences = 1;
  want.surface_forms = 2;
  want.books = 1;
  want.book_chapters = 1;
  want.book_blocks = 2;
  want.book_progress = 2;
  want.segments = 3;
  EXPECT_EQ(result.merged, want);
  // 1 + 5 + 1 + 2 + 1 + 1 + 2 + 2 + 3 = 18, so total() has to include every table's count.
  EXPECT_EQ(result.merged.total(), 18u);
  EXPECT_EQ(result.peer_label, "Test Phone");
  EXPECT_EQ(result.bytes_sent, phone.received.size());
  // The snapshot is built a second time here, so phone_snapshot() has to give the same size on
  // each call.
  EXPECT_EQ(result.bytes_received, phone_snapshot().size());
  EXPECT_EQ(phone.error, "");

  struct Check {
    const char* what;
    const char* query;
    const char* want;
  };
  // Columns are joined into one text, so cat300 means the definition cat with updated_at 300, and
  // 1/30 means block 1 at clock 30. Where NULL is the expected value the query uses quote(), which
  // turns it into the word NULL; without it, joining with || would make the whole result NULL.
  const Check kChecks[] = {
      {"NewerWordWon", "SELECT definition || status || updated_at FROM vocabulary WHERE word = 'casa'", "home2250"},
      {"OlderWordLost", "SELECT definition || updated_at FROM vocabulary WHERE word = 'gato'", "cat300"},
      {"CaseIsAnotherKey", "SELECT count(*) FROM vocabulary WHERE word IN ('casa', 'Casa')", "2"},
      {"TombstoneWon", "SELECT deleted_at FROM vocabulary WHERE word = 'libro'", "150"},
      {"LocalTombstoneKept", "SELECT deleted_at FROM vocabulary WHERE word = 'perro'", "200"},
      {"AbsentLessonDropped", "SELECT quote(lesson_id) FROM vocabulary WHERE word = 'nuevo'", "NULL"},
      {"PresentLessonKept", "SELECT lesson_id FROM vocabulary WHERE word = 'leccion'", "l1"},
      {"SentenceUpdated", "SELECT sentence_translation FROM vocab_example_sentences", "My house is big."},
      {"SplitResolved",
       "SELECT v.word FROM vocab_surface_forms sf JOIN vocabulary v ON v.id = sf.split_vocab_id "
       "WHERE sf.surface = 'casitas'",
       "nuevo"},
      {"SplitDropped", "SELECT quote(split_vocab_id) || reading FROM vocab_surface_forms WHERE surface = 'casas'",
       "NULLka-sas"},
      {"NoLemmaSkipped", "SELECT count(*) FROM vocab_surface_forms WHERE surface = 'fantasmas'", "0"},
      {"NewBookIdIsItsHash",
       "SELECT id = content_hash AND source_path = '' AND cover_path IS NULL FROM books WHERE title = 'Phone Book'",
       "1"},
      {"BadHashNotABook", "SELECT count(*) FROM books", "3"},
      {"NewBookChapters",
       "SELECT title FROM book_chapters WHERE book_id = (SELECT id FROM books WHERE title = 'Phone Book')",
       "Capitulo 1"},
      {"NewBookBlocks", "SELECT count(*) FROM book_blocks WHERE book_id LIKE 'bbbb%'", "2"},
      {"NewBookPosition", "SELECT last_block_idx || '/' || progress_updated_at FROM books WHERE title = 'Phone Book'",
       "1/30"},
      {"UnclockedPositionTaken", "SELECT last_block_idx FROM books WHERE id = 'desk-1'", "3"},
      {"RealOnlyChangeIgnored", "SELECT quote(thumbnail) FROM lessons WHERE id = 'l1'", "NULL"},
      {"NewLesson", "SELECT media_type FROM lessons WHERE id = 'l3'", "audio"},
      {"WordsOnlyChangeIgnored",
       "SELECT w.words FROM segments s JOIN segment_words w ON w.segment_id = s.id "
       "WHERE s.video_id = 'l1' AND s.idx = 0",
       "[]"},
      {"NewerSegment", "SELECT original FROM segments WHERE video_id = 'l1' AND idx = 1", "world!"},
      {"TombstonedLessonSegment", "SELECT original FROM segments WHERE video_id = 'l2'", "tomb"},
      {"UnknownLessonSkipped", "SELECT count(*) FROM segments WHERE video_id = 'l-unknown'", "0"},
  };
  for (const Check& c : kChecks) {
    SCOPED_TRACE(c.what);
    // Comparing with a one-element vector also checks that the query gives exactly one row, so a
    // missing or doubled row fails as well as a wrong value.
    EXPECT_EQ(desktop_.column(c.query), std::vector<std::string>{c.want});
  }
  EXPECT_EQ(desktop_.column("SELECT peer_id || blocks_watermark || segments_watermark FROM sync_state"), before_state);

  // What the phone got: the eleven tables, the desktop's tombstone, no book without a hash, and
  // the NULL clocks filled.
  EXPECT_EQ(query_bytes(phone.received, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"book_blocks", "book_chapters", "book_progress", "books", "content_lemmas",
                                      "content_tokens", "example_sentences", "lessons", "segments", "surface_forms",
                                      "vocabulary"}));
  EXPECT_EQ(query_bytes(phone.received, "SELECT deleted_at FROM vocabulary WHERE word = 'perro'"),
            std::vector<std::string>{"200"});
  // The one-element result shows both that Book One went out and that no other book did.
  EXPECT_EQ(query_bytes(phone.received, "SELECT title FROM books"), std::vector<std::string>{"Book One"});
  EXPECT_EQ(query_bytes(phone.received, "SELECT count(*) FROM book_chapters"), std::vector<std::string>{"1"});
  EXPECT_EQ(query_bytes(phone.received, "SELECT updated_at FROM example_sentences"), std::vector<std::string>{"50"});
  EXPECT_EQ(query_bytes(phone.received, "SELECT updated_at FROM segments WHERE idx = 1"),
            std::vector<std::string>{"0"});
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(DataExchange, RefusesHostileSnapshotsAndMergesNothing) {
  // Cuts kPhoneTables after its first semicolon, which leaves only the first CREATE statement.
  // Vocabulary therefore has to stay the first table there, and no semicolon may come earlier in
  // that text.
  const std::string kVocabTable = std::string(kPhoneTables).substr(0, std::string(kPhoneTables).find(';') + 1);
  // A valid row placed ahead of the bad one in many cases. If rows were merged as they were read,
  // this word would already be in the database when the error came, and the comparison of dumps
  // would show it.
  const std::string kGoodWord =
      "INSERT INTO vocabulary VALUES ('casa', 'es', 'en', 2, 'home', NULL, NULL, NULL, NULL, NULL, 50, 900, NULL);";
  std::vector<uint8_t> corrupt = phone_snapshot();
  // Page 2 is the first table's root page; a b-tree page type of 0x55 exists in no database.
  corrupt.at(4096) = 0x55;
  std::vector<uint8_t> noise(4096);
  // A fixed pattern, so that each run sees the same bytes: 7, 138, 13 and so on. The first byte
  // already differs from the S that starts every SQLite file.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 131 + 7);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    // Only the beginning of the expected message; see the comparison after the join.
    const char* error;
  };
  // The types depend on SQLite's column affinity. The text 'two' and the real 1.5 cannot become
  // integers, so they keep their own type even in an INTEGER column. The lessons and sync_device
  // tables are declared without types because a REAL column would turn 3 into 3.0 and a TEXT
  // column would turn 42 into '42'. The view offers every column the reader wants and is still
  // refused, and a computed column is refused even in a table the merge does not use.
  const Case kCases[] = {
      {"NotSqlite", noise, "error returned from database: (code: 26) file is not a database"},
      {"CorruptPage", corrupt, "incoming snapshot failed check: *** in database main ***"},
      {"NoVocabulary", snapshot_from_sql("CREATE TABLE books (content_hash TEXT);"), "no such table: vocabulary"},
      {"ViewNamedVocabulary",
       snapshot_from_sql("CREATE TABLE words (word TEXT); CREATE VIEW vocabulary AS SELECT word, 'es' AS source_lang, "
                         "'en' AS target_lang, 1 AS status, NULL AS definition, NULL AS phonetic, NULL AS reading, "
                         "NULL AS part_of_speech, NULL AS lesson_id, NULL AS image_url, 0 AS created_at, "
                         "999 AS updated_at, NULL AS deleted_at FROM words; INSERT INTO words VALUES ('casa');"),
       "no such table: vocabulary"},
      {"TextInIntegerField",
       snapshot_from_sql(
           kVocabTable + kGoodWord +
           "INSERT INTO vocabulary VALUES ('x', 'es', 'en', 'two', NULL, NULL, NULL, NULL, NULL, NULL, 1, "
           "1, NULL);"),
       "decode vocabulary.status: expected INTEGER, got TEXT"},
      {"RealInIntegerField",
       snapshot_from_sql(std::string(kPhoneTables) + kGoodWord +
                         "INSERT INTO segments VALUES ('l1', 1.5, 0.0, 1.0, NULL, 0, 0, 'x', NULL, NULL, 9, NULL);"),
       "decode segments.idx: expected INTEGER, got REAL"},
      {"IntegerInRealField",
       snapshot_from_sql(kVocabTable + kGoodWord +
                         "CREATE TABLE lessons (id, url, title, uploader, duration, thumbnail, target_lang, "
                         "source_lang, media_type, waveform_peaks, created_at, updated_at, deleted_at);"
                         "INSERT INTO lessons VALUES ('l9', 'u', NULL, NULL, 3, NULL, NULL, NULL, 'video', NULL, 1, 1, "
                         "NULL);"),
       "decode lessons.duration: expected REAL, got INTEGER"},
      {"TextNotUtf8",
       snapshot_from_sql(kVocabTable + kGoodWord +
                         "INSERT INTO vocabulary VALUES (CAST(X'C0AF' AS TEXT), 'es', 'en', 1, NULL, NULL, NULL, NULL, "
                         "NULL, NULL, 1, 1, NULL);"),
       "decode vocabulary.word: invalid UTF-8"},
      {"MissingColumn", snapshot_from_sql("CREATE TABLE vocabulary (word TEXT, source_lang TEXT, target_lang TEXT);"),
       "error returned from database: (code: 1) no such column: status"},
      {"GeneratedColumn", snapshot_from_sql(kExpandingSnapshot), "table vocabulary has a computed column definition"},
      {"GeneratedColumnInATableNotRead",
       snapshot_from_sql(kVocabTable + kGoodWord +
                         "CREATE TABLE mystery (x TEXT, y TEXT NOT NULL AS (printf('%.*c', 200000000, x)) STORED);"),
       "table mystery has a computed column y"},
      {"VirtualTableNamedBooks",
       snapshot_from_sql(kVocabTable + kGoodWord + "CREATE VIRTUAL TABLE books USING fts5(content_hash, title);"),
       "books is a virtual table, not a table"},
      {"DeviceNameNotText",
       snapshot_from_sql(kVocabTable + kGoodWord +
                         "CREATE TABLE sync_device (name); INSERT INTO sync_device VALUES (42);"),
       "decode sync_device.name: expected TEXT, got INTEGER"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so the dump is taken anew for each; a case that did change
    // something would not make the following ones fail too.
    std::vector<std::string> before = everything();
    auto pair = device_sync::memory_duplex(1 << 16);
    PhoneRun phone;
    std::thread phone_thread = run_phone(pair.b, c.bytes, phone);
    std::string error;
    // The error is kept instead of leaving the test, because the phone thread must still be
    // joined: destroying a joinable std::thread ends the program.
    try {
      device_sync::sync_database(desktop_.file(), *pair.a.send, *pair.a.recv);
    } catch (const shell::Error& e) {
      error = e.what();
    }
    phone_thread.join();
    // Compares just the first part, since the text after it may hold details from SQLite. An
    // exchange that wrongly succeeded leaves `error` empty, which matches none of the expected
    // texts. The full message is printed on failure.
    EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << error;
    EXPECT_EQ(everything(), before);
    // The temporary folder must be gone after a refusal too, not only after a merge.
    EXPECT_TRUE(tmp_is_empty());
  }
}

TEST_F(DataExchange, SnapshotSizeCapAndBrokenStreams) {
  const std::vector<uint8_t> snapshot = phone_snapshot();
  struct Case {
    const char* name;
    // The largest incoming snapshot in bytes. It is inclusive: a snapshot of exactly this size is
    // merged, and one byte less room refuses it.
    size_t cap;
    // The phone writes its whole snapshot and finishes before it reads a byte, or resets its
    // direction half-way.
    bool reset;
    std::string error;  // "" for success
  };
  const Case kCases[] = {
      {"ExactlyTheCap", snapshot.size(), false, ""},
      {"OneByteOver", snapshot.size() - 1, false,
       fmt::format("read_to_end: stream too long (limit {})", snapshot.size() - 1)},
      {"PhoneResets", snapshot.size(), true, "read_to_end: stream reset by peer: code 7"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // One case merges and the others must not, so each needs its own database; with a shared one
    // the row counts below would depend on the order of the cases.
    DesktopDb fresh;
    fresh.exec(kDesktopSeed);
    auto pair = device_sync::memory_duplex(1024);
    std::thread phone([&] {
      if (c.reset) {
        pair.b.send->write_all(std::span(snapshot).first(snapshot.size() / 2));
        // The code given here must come back in the desktop's error, which ends in "code 7". Half
        // a snapshot followed by a reset must not be taken for a finished stream.
        pair.b.send->reset(7);
      } else {
        pair.b.send->write_all(snapshot);
        pair.b.send->finish();
      }
      // The desktop may give up before its snapshot is complete, so a failed read is no concern of
      // this test.
      try {
        pair.b.recv->read_to_end(1u << 30);
      } catch (const std::exception&) {
      }
    });
    std::string error;
    // Declared outside the try so that it keeps its zero counts when sync_database throws; the
    // total is then compared with 0.
    device_sync::MergeCounts merged;
    try {
      merged = device_sync::sync_database(fresh.file(), *pair.a.send, *pair.a.recv, {c.cap}).merged;
    } catch (const shell::Error& e) {
      error = e.what();
    }
    // The phone writes before it reads; with 1 KiB of buffer the desktop must read meanwhile.
    phone.join();
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(merged.total(), error.empty() ? 18u : 0u);
    // The seed holds 4 words and a merge adds 3. After an error there must still be 4, so the
    // table itself confirms what the counts say.
    EXPECT_EQ(fresh.one("SELECT count(*) FROM vocabulary"), error.empty() ? 7 : 4);
    EXPECT_TRUE(tmp_is_empty());
  }
}

}  // namespace
