// Whole-run figures of the sync's data work, one step per call (run by sync_bench.sh, which
// times the runs, interleaves them with the programs they are compared to and cleans up):
//   sync_bench seed <dir>      a library in <dir>/tavesh.db: 50,000 words, 100,000 sentences,
//                              20 books x 3,000 blocks, 500 lessons x 300 segments
//   sync_bench script <dir>    the snapshot SQL for the sqlite3 shell, into <dir>/snapshot.sql
//   sync_bench build <dir>     build_snapshot of <dir>/tavesh.db into <dir>/out
//   sync_bench merge <dir> <n> the snapshot of <dir>/out merged into a new empty database
//   sync_bench blobs <dir>     200 blobs of 10 MB in <dir>/send-store
//   sync_bench files <dir>     the file exchange of those blobs into an empty <dir>/recv-store
// Each step prints one line of figures.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "db/blob_store.h"
#include "db/db.h"
#include "sync/memory_stream.h"
#include "sync/snapshot_sql.h"
#include "sync/sync.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void seed(const fs::path& dir) {
  // The ids below are fixed (book-0, lesson-0), so a second run needs a new file or it would
  // insert the same ids again.
  fs::remove(dir / "tavesh.db");
  auto pool = db::open_database(dir, db::PoolSettings{}, db::embedded_migrations());
  auto conn = pool->get();
  // One transaction spans all the inserts up to the commit below; otherwise each of the several
  // hundred thousand rows would be committed on its own.
  auto tx = conn->begin_immediate();
  auto& word = conn->cached(
      "INSERT INTO vocabulary (word, source_lang, target_lang, status, definition, created_at, updated_at) "
      "VALUES (?, 'es', 'en', 1, ?, 1700000000, 1700000000)");
  auto& sentence = conn->cached(
      "INSERT INTO vocab_example_sentences (vocab_id, sentence, sentence_translation, created_at, updated_at) "
      "VALUES (?, ?, ?, 1700000000, 1700000000)");
  for (int i = 0; i < 50'000; ++i) {
    word.run(fmt::format("palabra{}", i), fmt::format("definition of word number {}", i));
    // Must be read before the sentences go in, since each of their inserts changes
    // last_insert_rowid().
    int64_t id = conn->last_insert_rowid();
    for (int k = 0; k < 2; ++k)
      sentence.run(id, fmt::format("Una frase de ejemplo {} para la palabra {}.", k, i),
                   fmt::format("An example sentence {} for word {}.", k, i));
  }
  // The literal block_count of 3000 has to agree with the block loop below.
  auto& book = conn->cached(
      "INSERT INTO books (id, source_path, content_hash, title, block_count, created_at, updated_at, "
      "progress_updated_at, last_block_idx) VALUES (?, ?, ?, ?, 3000, 1700000000, 1700000000, 1700000000, 10)");
  auto& chapter =
      conn->cached("INSERT INTO book_chapters (book_id, idx, title, updated_at) VALUES (?, ?, ?, 1700000000)");
  auto& block = conn->cached(
      "INSERT INTO book_blocks (book_id, idx, chapter_idx, kind, text, translation, updated_at) "
      "VALUES (?, ?, ?, 'paragraph', ?, ?, 1700000000)");
  for (int b = 0; b < 20; ++b) {
    std::string id = fmt::format("book-{}", b);
    // The hash is the book's number plus one as 64 hex digits padded with zeros, so it differs for
    // each book: book 9 ends in a.
    book.run(id, fmt::format("/books/{}.epub", b), fmt::format("{:064x}", b + 1), fmt::format("Book {}", b));
    for (int c = 0; c < 30; ++c) chapter.run(id, c, fmt::format("Chapter {}", c));
    // i / 100 spreads the blocks evenly over the 30 chapters: block 0 falls in chapter 0, block
    // 2,999 in chapter 29.
    for (int i = 0; i < 3000; ++i)
      block.run(id, i, i / 100,
                fmt::format("Paragraph {} of book {}: a few sentences of text, long enough to look like a real "
                            "paragraph of a novel, with some words repeated now and then.",
                            i, b),
                fmt::format("Translated paragraph {} of book {}.", i, b));
  }
  auto& lesson = conn->cached(
      "INSERT INTO lessons (id, url, title, duration, media_type, created_at, updated_at) "
      "VALUES (?, ?, ?, 900.0, 'video', 1700000000, 1700000000)");
  auto& segment = conn->cached(
      "INSERT INTO segments (video_id, idx, start, end, original, translation, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, 1700000000)");
  for (int l = 0; l < 500; ++l) {
    std::string id = fmt::format("lesson-{}", l);
    lesson.run(id, fmt::format("https://video.example/watch?v={}", l), fmt::format("Lesson {}", l));
    // A segment starts every 3 s and lasts 2.5 s: the last one runs from 897.0 to 899.5, inside
    // the lesson's duration of 900.
    for (int s = 0; s < 300; ++s) {
      segment.run(id, s, s * 3.0, s * 3.0 + 2.5, fmt::format("Esta es la frase {} de la lección {}.", s, l),
                  fmt::format("This is sentence {} of lesson {}.", s, l));
      // The segment was the latest insert, so last_insert_rowid() is its id. The words are the
      // same fixed JSON for each segment and do not follow its text or times.
      db::store_segment_words(*conn, conn->last_insert_rowid(),
                              R"([{"word":"Esta","start":0.0,"end":0.4},{"word":"es","start":0.4,"end":0.6}])");
    }
  }
  tx.commit();
  // Moves the committed rows from the write-ahead log into tavesh.db and empties the log, so later
  // steps do not start with a large log. It has to follow the commit, as a checkpoint cannot run
  // inside the connection's own write transaction.
  conn->execute("PRAGMA wal_checkpoint(TRUNCATE)");
  std::printf("seeded %s\n", (dir / "tavesh.db").c_str());
}

// Takes the SQL from the sync library instead of keeping a copy, so the shell's statements follow
// any change there. The shell writes to out-shell, apart from the out folder of build.
void script(const fs::path& dir) {
  fs::create_directories(dir / "out-shell");
  std::string path = (dir / "out-shell" / "snapshot.db").string();
  std::ofstream out(dir / "snapshot.sql");
  // ATTACH comes first because the snapshot is written through the name snap; the vocabulary
  // statement goes before the groups, which keep the library's order.
  out << "ATTACH DATABASE '" << path << "' AS snap;\n" << device_sync::snapshot_vocabulary_statement() << ";\n";
  for (const auto& group : device_sync::snapshot_groups())
    for (const char* statement : group.statements) out << statement << ";\n";
  out << "DETACH DATABASE snap;\n";
}

// The pool is opened before the clock starts, so only build_snapshot is timed. MB here means
// 1,000,000 bytes.
void build(const fs::path& dir) {
  fs::create_directories(dir / "out");
  auto pool = device_sync::open_sqlite_pool(dir / "tavesh.db", false);
  auto start = Clock::now();
  std::vector<uint8_t> bytes = device_sync::build_snapshot(*pool, dir / "out");
  std::printf("build_snapshot: %.3f s, %.1f MB\n", seconds_since(start), bytes.size() / 1e6);
}

// Needs <dir>/out/snapshot.db from an earlier build step. n only names the scratch folder, which
// is wiped before use and removed at the end, so each run merges into an empty database.
void merge(const fs::path& dir, const std::string& n) {
  fs::path target = dir / ("merge-" + n);
  fs::remove_all(target);
  fs::create_directories(target);
  // Called only for its effect: it creates the database with its schema, and the returned pool is
  // dropped at once. The merge opens the file again below.
  db::open_database(target, db::PoolSettings{}, db::embedded_migrations());
  std::ifstream in(dir / "out" / "snapshot.db", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});

  auto start = Clock::now();
  device_sync::IncomingSnapshot incoming = device_sync::read_incoming_snapshot(bytes, target);
  double read_s = seconds_since(start);
  auto pool = device_sync::open_sqlite_pool(target / "tavesh.db", false);
  // SQLite reports NORMAL as 1; any other value is printed as FULL. The setting is printed because
  // it decides how often commits wait for the disk, and so affects the rate.
  const char* synchronous = pool->get()->cached("PRAGMA synchronous").one<int64_t>() == 1 ? "NORMAL" : "FULL";
  start = Clock::now();
  device_sync::MergeCounts counts = device_sync::merge_incoming(*pool, incoming);
  double merge_s = seconds_since(start);
  std::printf("first merge: %llu rows in %.3f s = %.0f rows/s (read + decode %.3f s, synchronous=%s)\n",
              static_cast<unsigned long long>(counts.total()), merge_s, counts.total() / merge_s, read_s, synchronous);
  // Lets go of the pool before its database files are deleted.
  pool.reset();
  fs::remove_all(target);
}

// The generator has a fixed seed, so each run yields the same blobs and hashes. Their hashes go to
// blobs.txt, one per line, which the files step reads back.
void blobs(const fs::path& dir) {
  db::BlobStore store = db::open_blob_store(dir / "send-store");
  std::mt19937_64 random(42);
  std::vector<uint8_t> body(10'000'000);
  std::ofstream list(dir / "blobs.txt");
  for (int i = 0; i < 200; ++i) {
    // Fills the body 8 bytes at a time; 10,000,000 is a multiple of 8, so 1,250,000 rounds
    // overwrite every byte of the previous blob.
    for (size_t k = 0; k + 8 <= body.size(); k += 8) {
      uint64_t v = random();
      std::memcpy(body.data() + k, &v, 8);
    }
    db::BlobHash hash = db::sha256_blob_hash(body);
    db::put_blob(store, hash, body);
    list << db::blob_hash_hex(hash) << "\n";
  }
  std::printf("200 blobs of 10 MB in %s\n", store.root.c_str());
}

// Needs the send-store folder and blobs.txt from the blobs step. The receiving store is emptied
// first, so that no blob is already there and skipped.
void files(const fs::path& dir) {
  db::BlobStore sender_store{dir / "send-store"};
  fs::remove_all(dir / "recv-store");
  db::BlobStore receiver_store = db::open_blob_store(dir / "recv-store");
  std::vector<device_sync::ManifestEntry> manifest;
  std::ifstream list(dir / "blobs.txt");
  // The manifest's size before each push serves as a running number: blockimg/x/0, blockimg/x/1
  // and so on. The length of 10,000,000 must match the body size in blobs().
  for (std::string hex; std::getline(list, hex);)
    manifest.push_back({"blockimg/x/" + std::to_string(manifest.size()), db::parse_blob_hash(hex), 10'000'000});

  // Both ends live in this process, so the figure holds hashing and store work but no network.
  auto pair = device_sync::memory_duplex(1 << 20);
  auto start = Clock::now();
  device_sync::FileExchangeOutcome received;
  // The two sides talk to each other, so they must run at the same time; the receiver gets its own
  // thread and offers an empty manifest.
  std::thread receiver([&] { received = device_sync::sync_files(receiver_store, {}, *pair.b.send, *pair.b.recv); });
  device_sync::FileExchangeOutcome sent = device_sync::sync_files(sender_store, manifest, *pair.a.send, *pair.a.recv);
  // The join comes before the clock is read, so the time includes the receiver's last work, and
  // before received is used, which the other thread writes.
  receiver.join();
  double s = seconds_since(start);
  // The file count comes from the receiver and the bytes from the sender: 2,000 MB in 4 s would
  // print 500 MB/s.
  std::printf("file exchange: %llu files, %.0f MB in %.3f s = %.0f MB/s\n",
              static_cast<unsigned long long>(received.files_received), sent.bytes_sent / 1e6, s,
              sent.bytes_sent / 1e6 / s);
  fs::remove_all(dir / "recv-store");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: sync_bench seed|script|build|merge|blobs|files <dir> [n]\n");
    return 2;
  }
  std::string step = argv[1];
  fs::path dir = argv[2];
  try {
    // Without a third argument merge uses "0" as its folder suffix. An unknown step returns 2
    // without a message, like the exit code of a call with too few arguments.
    if (step == "seed") seed(dir);
    else if (step == "script") script(dir);
    else if (step == "build") build(dir);
    else if (step == "merge") merge(dir, argc > 3 ? argv[3] : "0");
    else if (step == "blobs") blobs(dir);
    else if (step == "files") files(dir);
    else return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[sync_bench] %s: %s\n", step.c_str(), e.what());
    return 1;
  }
  return 0;
}
