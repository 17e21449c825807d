#pragma once
// The blob store: media files (book covers, block images, lesson audio) kept in one flat folder,
// each named by the SHA-256 of its bytes in 64 lower-case hex digits.
//
//   db::BlobStore store = db::open_blob_store(db::blob_store_folder(paths.data_dir));
//   db::BlobHash hash = db::ingest_file(store, "/tmp/cover.jpg");   // hashed, stored when absent
//   lessons_row.audio_hash = db::blob_hash_hex(hash);
//   std::filesystem::path file = db::blob_path(store, db::parse_blob_hash(lessons_row.audio_hash));
//
// Invariants:
// 1. A file under a final name holds exactly the bytes whose SHA-256 the name is; it is never
//    rewritten. It appears only by the rename of a side file that was fully written and fsynced,
//    so a crash never leaves a short blob under a name that the sync would trust and offer.
// 2. Every writer has a side file of its own (".tmp-<hash>-<process tag>-<8 hex>"), so two
//    writers of one hash (lesson audio beside a file exchange, two app instances) never write
//    into one file; both renames give the same whole file. A writer that fails removes its own
//    side file; one that was killed leaves it to the start-up sweep (shell/leftovers.h).
// 3. The store keeps no handles or cache: every call asks the file system.
//
// Threads: every function may run on any thread; the file work runs on the calling thread, so call
// them from a worker or the blocking pool, never from the main loop. Failures throw shell::Error
// with the operating system's own text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace db {

// The SHA-256 of a blob's bytes, in digest order.
struct BlobHash {
  std::array<uint8_t, 32> bytes{};
  bool operator==(const BlobHash&) const = default;
};

struct BlobHashHasher {
  size_t operator()(const BlobHash& hash) const noexcept;
};

BlobHash sha256_blob_hash(std::span<const uint8_t> bytes);

// 64 lower-case hex digits, high nibble first.
std::string blob_hash_hex(const BlobHash& hash);

// "BlobHash(" + the first 8 hex digits + "…)", the form error messages show.
std::string blob_hash_debug(const BlobHash& hash);

// Reads 64 hex digits of either case. Throws "blob hash must be 64 hex chars, got {}" (the length
// in bytes) or "bad hex".
BlobHash parse_blob_hash(std::string_view text);

// A store is its folder; copies name the same store.
struct BlobStore {
  std::filesystem::path root;
};

// root / hex; touches no file.
std::filesystem::path blob_path(const BlobStore& store, const BlobHash& hash);

// The file of a hash as a row stores it (64 hex digits of either case); none for any other text,
// so a stored value never becomes a path of its own making. Touches no file.
std::optional<std::filesystem::path> stored_blob_path(const BlobStore& store, std::string_view hash_text);

// The store of the application's data folder: data_dir / "sync-files". Touches no file.
std::filesystem::path blob_store_folder(const std::filesystem::path& data_dir);

// Creates the folder and its parents when missing. Throws the file system's error.
BlobStore open_blob_store(const std::filesystem::path& root);

// Whether a regular file lies under the hash's name. A failed check answers false; a folder of
// that name is no blob.
bool blob_exists(const BlobStore& store, const BlobHash& hash);

// Stores `bytes` under `hash`, which the caller vouches is their SHA-256. A blob already present
// is left as it is. Throws the file system's error; nothing is left behind then.
void put_blob(const BlobStore& store, const BlobHash& hash, std::span<const uint8_t> bytes);

// Receives one blob whose bytes arrive in pieces (a file exchange): each piece is hashed and
// written to a side file of this writer's own as it comes, so neither the whole body nor a second
// pass over it is needed. finish() tells whether the bytes are the announced hash's; commit()
// then stores them (invariant 1: nothing appears under a final name before). A writer not
// committed removes its side file. When the store already holds the hash, the bytes are only
// hashed. commit() may run on another thread than the writes (one thread at a time).
//
//   db::BlobWriter writer(store, announced);
//   for (piece : pieces) writer.write(piece);
//   if (writer.finish() != announced) throw ...;   // nothing stored
//   writer.commit();
class BlobWriter {
 public:
  // Creates the side file (none when the store holds the hash). Throws the file system's error.
  BlobWriter(const BlobStore& store, const BlobHash& hash);
  ~BlobWriter();
  BlobWriter(const BlobWriter&) = delete;
  BlobWriter& operator=(const BlobWriter&) = delete;

  // Throws the file system's error; the side file is gone then.
  void write(std::span<const uint8_t> bytes);
  // The SHA-256 of all bytes written; no more may be written. When it is not the announced hash,
  // the side file is removed.
  BlobHash finish();
  // After finish() returned the announced hash: fsyncs the side file and renames it under the
  // hash. Throws the file system's error, or when the bytes were not verified.
  void commit();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// Largest file ingest_file takes in: what one file exchange carries.
inline constexpr uint64_t kMaxBlobBytes = 0xFFFF'FFFFull;

// Reads the whole file, hashes it and puts it into the store. Anything but a regular file is
// refused before a byte is read ("not a regular file"), and so is one over kMaxBlobBytes. Throws
// the read's or the store's error.
BlobHash ingest_file(const BlobStore& store, const std::filesystem::path& file);

class Pool;

// Removes the lesson audio blob `hash_text` (as the row stored it) when no live lesson names it
// any more: its lesson was deleted or got other audio. The file is removed on the blocking pool.
// `lesson_id` only names the lesson in the log. Never fails: problems are printed as
// "[audio] ..." lines, and a file already gone is no problem.
void release_lesson_audio(Pool& pool, const BlobStore& store, const std::string& hash_text,
                          const std::string& lesson_id);

}  // namespace db
