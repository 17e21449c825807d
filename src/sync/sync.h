#pragma once
// sync: keeping the phone in step with the desktop. This part holds the data of a sync: the
// snapshot database of the syncable tables (built here, read back from the phone), the choice of
// winning rows and their merge, the snapshot exchange on a data connection, and the file
// exchange with its manifest on a file connection. The transport, pairing and the service sit
// on top and hand these functions the two halves of an accepted stream.
//
//   // a data connection: snapshots cross both ways, then the phone's winners are merged
//   device_sync::DataExchangeResult r = device_sync::sync_database(paths.data_dir / "tavesh.db", send, recv);
//   fmt::print(stderr, "[sync] {} \u2014 {} row(s) merged\n", peer_hex, r.merged.total());
//
//   // a file connection: offer covers, block images and audio; take what the phone offers
//   db::BlobStore store = db::open_blob_store(paths.data_dir / "sync-files");
//   auto pool = device_sync::open_sqlite_pool(paths.data_dir / "tavesh.db", false);
//   auto manifest = device_sync::build_file_manifest(*pool, store);
//   device_sync::FileExchangeOutcome out = device_sync::sync_files(store, manifest, send, recv);
//   device_sync::apply_received_files(*pool, store, out.peer_manifest);
//
// Threads: every function blocks the calling thread (database, files and the stream), so call
// them from a worker thread, never from the main loop or the channel's threads. Functions share
// no state; one exchange of each kind at a time is the caller's rule. Failures throw shell::Error
// (db::DbError for the database) with the one line the user or the log sees.
//
// (The namespace is not `sync`: that name is the C library's sync(2) in the global namespace.)

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/blob_store.h"
#include "db/db.h"
#include "shell/clock.h"
#include "shell/shell.h"
#include "sync/stream.h"

namespace device_sync {

// ---- Rows as they cross between devices: natural keys only, clocks filled ----

// The vocabulary columns of the snapshot, of its reader and of the merge's upsert.
inline constexpr std::string_view kVocabColumns =
    "word, source_lang, target_lang, status, definition, phonetic, reading, part_of_speech, lesson_id, "
    "image_url, created_at, updated_at, deleted_at";

struct SyncVocabRow {
  std::string word, source_lang, target_lang;
  int64_t status = 0;
  std::optional<std::string> definition, phonetic, reading, part_of_speech, lesson_id, image_url;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  bool operator==(const SyncVocabRow&) const = default;
};

struct SyncSentenceRow {
  std::string word, source_lang, target_lang, sentence;
  std::optional<std::string> sentence_translation, source_kind, source_id;
  std::optional<int64_t> chapter_idx, segment_idx;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  bool operator==(const SyncSentenceRow&) const = default;
};

struct SyncSurfaceFormRow {
  std::string surface, source_lang, target_lang;
  std::string lemma_word, lemma_source_lang, lemma_target_lang;
  std::optional<std::string> split_word, split_source_lang, split_target_lang;
  int64_t first_seen_at = 0;
  std::optional<std::string> reading;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  bool operator==(const SyncSurfaceFormRow&) const = default;
};

struct SyncBookRow {
  std::string content_hash;
  std::optional<std::string> title, author, language, target_lang;
  int64_t block_count = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  bool operator==(const SyncBookRow&) const = default;
};

struct SyncChapterRow {
  std::string book_content_hash;
  int64_t idx = 0;
  std::string title;
  std::optional<int64_t> translated_at;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  bool operator==(const SyncChapterRow&) const = default;
};

struct SyncBlockRow {
  std::string book_content_hash;
  int64_t idx = 0;
  int64_t chapter_idx = 0;
  std::string kind;
  std::optional<std::string> text, translation;
  std::optional<int64_t> heading_level;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  bool operator==(const SyncBlockRow&) const = default;
};

struct SyncProgressRow {
  std::string content_hash;
  int64_t last_block_idx = 0;
  int64_t last_chapter_idx = 0;
  int64_t progress_updated_at = 0;
  bool operator==(const SyncProgressRow&) const = default;
};

struct SyncLessonRow {
  std::string id, url;
  std::optional<std::string> title, uploader;
  std::optional<double> duration;
  std::optional<std::string> thumbnail, target_lang, source_lang;
  std::string media_type;
  std::optional<std::string> waveform_peaks;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  bool operator==(const SyncLessonRow&) const = default;
};

struct SyncSegmentRow {
  std::string video_id;
  int64_t idx = 0;
  double start = 0, end = 0;
  std::optional<double> speech_start;
  int64_t start_offset_ms = 0, end_offset_ms = 0;
  std::string original;
  std::optional<std::string> translation, words;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  bool operator==(const SyncSegmentRow&) const = default;
};

// The incoming rows to write into the local table: each incoming row whose key is not among the
// local rows, or that is greater in the table's winner order than the local row of its key (the
// last local row of a key counts). Incoming rows of one key are judged apart, so each that wins
// is returned, in incoming order. Never fails.
std::vector<SyncVocabRow> pick_winners(std::span<const SyncVocabRow> local, std::span<const SyncVocabRow> incoming);
std::vector<SyncSentenceRow> pick_winners(std::span<const SyncSentenceRow> local,
                                          std::span<const SyncSentenceRow> incoming);
std::vector<SyncSurfaceFormRow> pick_winners(std::span<const SyncSurfaceFormRow> local,
                                             std::span<const SyncSurfaceFormRow> incoming);
std::vector<SyncBookRow> pick_winners(std::span<const SyncBookRow> local, std::span<const SyncBookRow> incoming);
std::vector<SyncChapterRow> pick_winners(std::span<const SyncChapterRow> local,
                                         std::span<const SyncChapterRow> incoming);
std::vector<SyncBlockRow> pick_winners(std::span<const SyncBlockRow> local, std::span<const SyncBlockRow> incoming);
std::vector<SyncProgressRow> pick_winners(std::span<const SyncProgressRow> local,
                                          std::span<const SyncProgressRow> incoming);
std::vector<SyncLessonRow> pick_winners(std::span<const SyncLessonRow> local, std::span<const SyncLessonRow> incoming);
std::vector<SyncSegmentRow> pick_winners(std::span<const SyncSegmentRow> local,
                                         std::span<const SyncSegmentRow> incoming);

// ---- Snapshots ----

// The phone's snapshot, read into rows; optional tables that were missing give empty lists.
struct IncomingSnapshot {
  std::vector<SyncVocabRow> vocabulary;
  std::vector<SyncSentenceRow> example_sentences;
  std::vector<SyncSurfaceFormRow> surface_forms;
  std::vector<SyncBookRow> books;
  std::vector<SyncChapterRow> book_chapters;
  std::vector<SyncBlockRow> book_blocks;
  std::vector<SyncProgressRow> book_progress;
  std::vector<SyncLessonRow> lessons;
  std::vector<SyncSegmentRow> segments;
  std::optional<std::string> device_name;  // trimmed; absent when missing or blank
};

// A pool of at most one connection on a database file of its own (foreign keys on, 5 s busy
// timeout, the shared pool's time-outs); `create` says whether a missing file is made. Throws the
// database error of the first connection.
std::shared_ptr<db::Pool> open_sqlite_pool(const std::filesystem::path& file, bool create);

// Whether the main database has a table (not a view) of exactly this name.
bool table_exists(db::Pool& pool, std::string_view name);

// Every row of `vocabulary`, tombstones included, decoded by column name.
std::vector<SyncVocabRow> read_vocabulary_rows(db::Pool& pool);

// Writes the desktop's snapshot as `dir`/"snapshot.db" from the database of `pool` and returns
// its bytes. The file stays in `dir`. Throws the file system's or the database's text.
std::vector<uint8_t> build_snapshot(db::Pool& pool, const std::filesystem::path& dir);

// Stores the phone's snapshot as `dir`/"incoming.db", checks it and reads it into rows. The file
// is opened read-only and untrusted; a file that fails SQLite's quick check is refused with
// "incoming snapshot failed check: {first problem}", one without a `vocabulary` table with
// "no such table: vocabulary", a value of the wrong storage class with "decode {table}.{column}:
// expected {CLASS}, got {CLASS}" and text that is not UTF-8 with "decode {table}.{column}: invalid
// UTF-8". Nothing is returned on any failure.
IncomingSnapshot read_incoming_snapshot(std::span<const uint8_t> bytes, const std::filesystem::path& dir);

// ---- Merge ----

struct MergeCounts {
  uint64_t vocabulary = 0, example_sentences = 0, surface_forms = 0, books = 0, book_chapters = 0, book_blocks = 0,
           book_progress = 0, lessons = 0, segments = 0;
  uint64_t total() const {
    return vocabulary + example_sentences + surface_forms + books + book_chapters + book_blocks + book_progress +
           lessons + segments;
  }
  bool operator==(const MergeCounts&) const = default;
};

// Upserts the phone's winning rows, table by table (lessons, vocabulary, sentences, surface
// forms, books, chapters, blocks, progress, segments), in transactions of 10,000 rows. A row
// whose reference cannot be resolved here is skipped, and a book whose content hash is not 64
// lower-case hex digits too (it would become a book id and a file key). Throws the first
// database error; every row written before it stays.
MergeCounts merge_incoming(db::Pool& pool, const IncomingSnapshot& incoming);

// ---- Data connection ----

struct DataExchangeLimits {
  size_t max_snapshot_bytes = 1'073'741'824;
};

struct DataExchangeResult {
  std::optional<std::string> peer_label;
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
  MergeCounts merged;
};

// One data connection: builds the snapshot of the database at `db_path`, sends it while it reads
// the phone's (both directions at once), then reads and merges the phone's rows. Works in a
// temporary folder that is gone on every outcome. Failures of the stream come as "write_all: {}",
// "finish: {}" or "read_to_end: {}"; the rest as the builder, reader and merge throw them.
DataExchangeResult sync_database(const std::filesystem::path& db_path, SendStream& send, RecvStream& recv,
                                 const DataExchangeLimits& limits = {});

// ---- Control frames ----

// Reads one frame: a 4-byte big-endian length N (at most 65,536) and N bytes of UTF-8. Throws
// "read control u32: {}", "control string too large: {N}", "read control str: {}" or
// "control str utf8: {}".
std::string read_control_str(RecvStream& recv);

// The bytes of one frame holding `text` (at most 65,536 bytes; longer throws).
std::vector<uint8_t> encode_control_frame(std::string_view text);

// ---- File connection ----

struct ManifestEntry {
  std::string key;  // "cover/<hash>", "blockimg/<hash>/<idx>", "audio/<lesson id>"
  db::BlobHash hash;
  uint64_t size = 0;
  bool operator==(const ManifestEntry&) const = default;
};

// A file declined at its offer, before any byte of its body crossed: its manifest entry announces
// more bytes than the receiver's per-file cap.
struct RefusedFile {
  std::string key;
  uint64_t size = 0;
  uint64_t cap = 0;
  bool operator==(const RefusedFile&) const = default;
};

// "{key}: {size} bytes, over the per-file cap of {cap} bytes"
std::string refused_file_text(const RefusedFile& file);

struct FileExchangeOutcome {
  std::vector<ManifestEntry> peer_manifest;
  uint64_t files_sent = 0;
  uint64_t files_received = 0;
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
  std::vector<RefusedFile> refused;          // the peer's offers this side did not ask for
  std::vector<RefusedFile> refused_by_peer;  // this side's offers the peer did not ask for
};

// What a receiver accepts; every limit is inclusive and tested before the data it guards is read.
struct FileExchangeCaps {
  uint64_t entries = 1'000'000;
  uint64_t key_bytes = 1'024;
  uint64_t wants = 1'000'000;
  uint64_t blobs = 1'000'000;
  uint64_t file_bytes = 67'108'864;
  uint64_t total_bytes = 2'147'483'648;
};

// One file connection, the same on both sides: manifests, then the hashes each side lacks, then
// those blobs, then an acknowledgement; each phase both ways at once. A file whose offer is over
// the per-file cap is not asked for: the receiver lists it in `refused`, and the sender, whose caps
// are the same protocol's, in `refused_by_peer`. Received blobs are stored only when their
// SHA-256 matches; blobs are sent from open files, never loaded whole. Throws the
// first failure ("read u32: {}", "manifest entry count {} exceeds cap {}", "blob hash mismatch:
// advertised {}, got {}" ...); blobs stored before it stay.
FileExchangeOutcome sync_files(const db::BlobStore& store, std::span<const ManifestEntry> manifest, SendStream& send,
                               RecvStream& recv, const FileExchangeCaps& caps = {});

// What the desktop offers: the covers and image-block images of live books with a content hash
// (each file put into the store), and the audio of live lessons whose blob is in the store.
// Unreadable files are left out. Throws the database error.
std::vector<ManifestEntry> build_file_manifest(db::Pool& pool, const db::BlobStore& store);

// Points live books without a cover and live image blocks without an image at the received blobs
// named by the phone's "cover/" and "blockimg/" entries; other entries change nothing.
void apply_received_files(db::Pool& pool, const db::BlobStore& store, std::span<const ManifestEntry> peer_manifest);

// Whether `table` (a name from this program, never from outside) has a column of that name.
bool column_exists(db::Pool& pool, std::string_view table, std::string_view column);

// ---- The service: endpoint, pairing, serving loop, devices, content index ----
//
//   auto sync = std::make_shared<device_sync::SyncService>(paths, events, pool, analyser);
//   device_sync::sync_serve(*sync);                       // binds, then serves for the process's life
//   device_sync::PairingCode code = device_sync::sync_pair_new(*sync);   // show code.pin for 60 s
//   std::string ticket = device_sync::sync_ticket(*sync);             // what the phone dials
//
// The commands may run on any worker thread at once. The serving loop, the pairing time-outs, the
// content index refresh and the connections held open for the phone run on threads of their own.

// A loaded lemma table: the lemma of a lower-cased word, or nullopt when it knows none.
class LemmaLookup {
 public:
  virtual ~LemmaLookup() = default;
  virtual std::optional<std::string> lookup(std::string_view word) const = 0;
};

// The language support the content index needs; the app's set-up fills it from the Japanese
// analyser and the lemma tables. Any thread may call it.
class ContentAnalyser {
 public:
  virtual ~ContentAnalyser() = default;
  // Whether the Japanese analyser can run now (its dictionary is installed).
  virtual bool japanese_available() const = 0;
  // Tokens tiling `text`; throws shell::Error when the analyser cannot run.
  virtual std::vector<db::JaToken> tokenize_ja(std::string_view text) const = 0;
  // Loads `lang`'s lemma table or counts one more use of it; nullptr when the language has no
  // table. Throws the loader's text.
  virtual std::shared_ptr<const LemmaLookup> acquire_lemma_table(std::string_view lang) = 0;
  // Ends one use counted by acquire_lemma_table.
  virtual void release_lemma_table(std::string_view lang) = 0;
};

// The waits of the service; the defaults are the product's.
struct SyncTimings {
  std::chrono::milliseconds pairing_window{60'000};
  std::chrono::milliseconds ticket_wait{5'000};
  std::chrono::milliseconds relay_fetch_limit{3'000};
  std::chrono::milliseconds accept_pause{200};
  std::chrono::milliseconds direct_path_deadline{5'000};
  std::chrono::milliseconds direct_path_poll{150};
  std::chrono::milliseconds pairing_limit{10'000};  // stream and frames of an unpaired peer; hold after
  std::chrono::milliseconds handshake_limit{10'000};
};

struct PairedDevice {
  std::string endpoint_id;
  std::optional<std::string> label;
  int64_t paired_at = 0;
  int64_t last_seen_at = 0;
  bool operator==(const PairedDevice&) const = default;
};

struct PairingCode {
  std::string pin;
  int64_t window_secs = 60;
};

// What "sync-completed" reports of one exchange.
struct SyncStats {
  uint64_t rows_merged = 0, bytes_sent = 0, bytes_received = 0, files_received = 0;
  bool operator==(const SyncStats&) const = default;
};

class SyncService {
 public:
  // `events` and the analyser must outlive every thread of the service (the process, in the app).
  SyncService(shell::Paths paths, shell::Emitter& events, std::shared_ptr<db::Pool> pool,
              std::shared_ptr<ContentAnalyser> analyser, shell::Clock& clock = shell::steady_clock(),
              SyncTimings timings = {}, FileExchangeCaps file_caps = {});
  ~SyncService();
  SyncService(const SyncService&) = delete;
  SyncService& operator=(const SyncService&) = delete;

  struct State;
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// Makes sure the endpoint exists, loads the paired set when empty, opens the blob store and starts
// the serving loop once per process. Throws the endpoint's, the folder's or the store's text.
void sync_serve(SyncService& sync);
// The ticket of the endpoint (made and bound on first use), after waiting at most 5 s for its
// addresses. Throws the endpoint's text.
std::string sync_ticket(SyncService& sync);
// Opens a new 60-second pairing window with a fresh six-digit PIN, replacing any open one.
PairingCode sync_pair_new(SyncService& sync);
// Closes the pairing window, if any, without an event.
void sync_cancel_pairing(SyncService& sync);
// The stored devices, most recently seen first. Never fails.
std::vector<PairedDevice> sync_list_devices(const shell::Paths& paths);
// Forgets every stored device with this id, removes it from the paired set and clears its
// bookkeeping row. Throws the settings store's text.
void sync_forget_device(db::Pool& pool, SyncService& sync, const std::string& endpoint_id);
// Forgets every device. Throws the settings store's text.
void sync_forget(db::Pool& pool, SyncService& sync);

}  // namespace device_sync
