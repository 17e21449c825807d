#include "db/blob_store.h"

#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "db/db.h"
#include "shell/atomic_file.h"
#include "shell/capped_read.h"
#include "shell/digest.h"
#include "shell/leftovers.h"
#include "shell/os_error.h"

namespace db {
namespace {

namespace fs = std::filesystem;

BlobHash sha256(std::span<const uint8_t> bytes) {
  return parse_blob_hash(
      shell::sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ".tmp-<hex>-<process tag>-<8 hex>": unique per writer and never reused, so two writers of one
// hash (lesson audio beside a file exchange, two app instances) never share a side file; the tag
// lets the next start remove the side file of a writer that was killed.
std::string side_file_name(const BlobHash& hash) {
  return shell::tagged_side_name(fmt::format(".tmp-{}-", blob_hash_hex(hash)));
}

}  // namespace

size_t BlobHashHasher::operator()(const BlobHash& hash) const noexcept {
  // The bytes are a cryptographic digest: any eight of them are already well spread.
  size_t out = 0;
  std::memcpy(&out, hash.bytes.data(), sizeof out);
  return out;
}

BlobHash sha256_blob_hash(std::span<const uint8_t> bytes) { return sha256(bytes); }

std::string blob_hash_hex(const BlobHash& hash) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(64, '0');
  for (size_t i = 0; i < hash.bytes.size(); ++i) {
    text[2 * i] = kDigits[hash.bytes[i] >> 4];
    text[2 * i + 1] = kDigits[hash.bytes[i] & 0x0f];
  }
  return text;
}

std::string blob_hash_debug(const BlobHash& hash) {
  return fmt::format("BlobHash({}\u2026)", blob_hash_hex(hash).substr(0, 8));
}

std::optional<std::filesystem::path> stored_blob_path(const BlobStore& store, std::string_view hash_text) {
  if (hash_text.size() != 64) return std::nullopt;
  for (char c : hash_text)
    if (hex_value(c) < 0) return std::nullopt;
  return blob_path(store, parse_blob_hash(hash_text));
}

std::filesystem::path blob_store_folder(const std::filesystem::path& data_dir) { return data_dir / "sync-files"; }

BlobHash parse_blob_hash(std::string_view text) {
  if (text.size() != 64) throw shell::Error(fmt::format("blob hash must be 64 hex chars, got {}", text.size()));
  BlobHash hash;
  for (size_t i = 0; i < hash.bytes.size(); ++i) {
    int high = hex_value(text[2 * i]);
    int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) throw shell::Error("bad hex");
    hash.bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return hash;
}

fs::path blob_path(const BlobStore& store, const BlobHash& hash) { return store.root / blob_hash_hex(hash); }

BlobStore open_blob_store(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) throw shell::Error(ec.message());
  return BlobStore{root};
}

bool blob_exists(const BlobStore& store, const BlobHash& hash) {
  std::error_code ec;
  return fs::is_regular_file(blob_path(store, hash), ec);
}

void put_blob(const BlobStore& store, const BlobHash& hash, std::span<const uint8_t> bytes) {
  if (blob_exists(store, hash)) return;
  // The side file is flushed before the rename: a blob under its final name is trusted for ever.
  shell::AtomicFile out(blob_path(store, hash), {.mode = 0644, .side_name = side_file_name(hash)});
  out.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  out.commit();
}

struct BlobWriter::Parts {
  BlobHash hash;
  shell::Sha256 digest;
  std::optional<shell::AtomicFile> side;  // none: the store holds the hash already
  bool verified = false;
};

BlobWriter::BlobWriter(const BlobStore& store, const BlobHash& hash) : parts_(std::make_unique<Parts>()) {
  parts_->hash = hash;
  if (blob_exists(store, hash)) return;
  parts_->side.emplace(blob_path(store, hash),
                       shell::AtomicFileOptions{.mode = 0644, .side_name = side_file_name(hash)});
}

BlobWriter::~BlobWriter() = default;  // an uncommitted side file is removed by its AtomicFile

void BlobWriter::write(std::span<const uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  parts_->digest.update(text);
  if (parts_->side) parts_->side->write(text);
}

BlobHash BlobWriter::finish() {
  const BlobHash got = parse_blob_hash(parts_->digest.hex());
  parts_->verified = got == parts_->hash;
  if (!parts_->verified && parts_->side) parts_->side->discard();
  return got;
}

void BlobWriter::commit() {
  if (!parts_->verified) throw shell::Error("blob not verified against its hash");
  if (parts_->side) parts_->side->commit();
}

BlobHash ingest_file(const BlobStore& store, const fs::path& file) {
  // Only a regular file: a FIFO left at a cover's path would block the open for ever and a link
  // to a device such as /dev/zero would never end. Nothing larger than one file on the wire.
  const std::string text = shell::read_file(file, kMaxBlobBytes);
  const std::span bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  BlobHash hash = sha256(bytes);
  put_blob(store, hash, bytes);
  return hash;
}

void release_lesson_audio(Pool& pool, const BlobStore& store, const std::string& hash_text,
                          const std::string& lesson_id) {
  try {
    int64_t still_playing = pool.get()
                                ->cached("SELECT COUNT(*) FROM lessons WHERE audio_hash = ? AND deleted_at IS NULL")
                                .one<int64_t>(hash_text);
    if (still_playing > 0) return;
    std::optional<fs::path> file = stored_blob_path(store, hash_text);
    if (!file) return;
    std::error_code error = shell::run_blocking([file] {
      std::error_code ec;
      fs::remove(*file, ec);
      return ec;
    });
    if (error && error != std::errc::no_such_file_or_directory)
      fmt::print(stderr, "[audio] remove blob for {}: {}\n", lesson_id, shell::os_error_text(error.value()));
  } catch (const std::exception& e) {
    fmt::print(stderr, "[audio] release blob for {}: {}\n", lesson_id, e.what());
  }
}

}  // namespace db
