// The desktop's side of a file connection around the exchange: what it offers (covers and block
// images, each put into the blob store on every connection, and lesson audio already there), and
// pointing rows that lack a cover or image at what the phone sent. The rows then point straight
// into the store; nothing is copied elsewhere, and a path already set is never replaced.
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "shell/unicode.h"
#include "sync/sync.h"

namespace device_sync {
namespace {

namespace fs = std::filesystem;

// The file's size, or 0 when it cannot be read.
uint64_t size_or_zero(const fs::path& file) {
  std::error_code ec;
  uintmax_t size = fs::file_size(file, ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

// Puts the file into the store; a file that cannot be read is left out.
std::optional<ManifestEntry> offer_file(const db::BlobStore& store, std::string key, const std::string& path) {
  db::BlobHash hash;
  try {
    hash = db::ingest_file(store, path);
  } catch (const shell::Error&) {
    return std::nullopt;
  }
  return ManifestEntry{std::move(key), hash, size_or_zero(path)};
}

std::string blob_path_text(const db::BlobStore& store, const db::BlobHash& hash) {
  return shell::lossy_utf8(db::blob_path(store, hash).string());
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

bool column_exists(db::Pool& pool, std::string_view table, std::string_view column) {
  auto conn = pool.get();
  auto cursor = conn->cached(fmt::format("PRAGMA table_info({})", table)).query();
  while (const db::Row* row = cursor.next())
    if (row->get<std::string>("name") == column) return true;
  return false;
}

std::vector<ManifestEntry> build_file_manifest(db::Pool& pool, const db::BlobStore& store) {
  std::vector<ManifestEntry> manifest;
  if (table_exists(pool, "books")) {
    auto covers = pool.get()
                      ->cached(
                          "SELECT content_hash, cover_path FROM books WHERE content_hash IS NOT NULL AND "
                          "cover_path IS NOT NULL AND deleted_at IS NULL")
                      .all<std::tuple<std::string, std::string>>();
    for (const auto& [hash, path] : covers)
      if (auto entry = offer_file(store, "cover/" + hash, path)) manifest.push_back(std::move(*entry));
  }
  if (table_exists(pool, "book_blocks") && table_exists(pool, "books")) {
    auto images = pool.get()
                      ->cached(
                          "SELECT b.content_hash, bl.idx, bl.image_path FROM book_blocks bl JOIN books b ON "
                          "b.id = bl.book_id WHERE b.content_hash IS NOT NULL AND bl.kind = 'image' AND "
                          "bl.image_path IS NOT NULL AND bl.deleted_at IS NULL AND b.deleted_at IS NULL")
                      .all<std::tuple<std::string, int64_t, std::string>>();
    for (const auto& [hash, idx, path] : images)
      if (auto entry = offer_file(store, fmt::format("blockimg/{}/{}", hash, idx), path))
        manifest.push_back(std::move(*entry));
  }
  if (table_exists(pool, "lessons") && column_exists(pool, "lessons", "audio_hash")) {
    auto audio = pool.get()
                     ->cached(
                         "SELECT id, audio_hash, audio_size FROM lessons WHERE audio_hash IS NOT NULL AND "
                         "deleted_at IS NULL")
                     .all<std::tuple<std::string, std::string, std::optional<int64_t>>>();
    for (const auto& [id, hash_text, size] : audio) {
      db::BlobHash hash;
      try {
        hash = db::parse_blob_hash(hash_text);
      } catch (const shell::Error&) {
        continue;
      }
      if (!db::blob_exists(store, hash)) continue;
      manifest.push_back({"audio/" + id, hash, size && *size > 0 ? static_cast<uint64_t>(*size) : 0});
    }
  }
  return manifest;
}

void apply_received_files(db::Pool& pool, const db::BlobStore& store, std::span<const ManifestEntry> peer_manifest) {
  if (table_exists(pool, "books")) {
    for (const ManifestEntry& entry : peer_manifest) {
      if (!starts_with(entry.key, "cover/")) continue;
      if (!db::blob_exists(store, entry.hash)) continue;
      pool.get()
          ->cached(
              "UPDATE books SET cover_path = ? WHERE content_hash = ? AND cover_path IS NULL AND deleted_at IS NULL")
          .run(blob_path_text(store, entry.hash), std::string_view(entry.key).substr(6));
    }
  }
  if (table_exists(pool, "book_blocks") && table_exists(pool, "books")) {
    for (const ManifestEntry& entry : peer_manifest) {
      if (!starts_with(entry.key, "blockimg/")) continue;
      std::string_view rest = std::string_view(entry.key).substr(9);
      size_t slash = rest.find('/');
      if (slash == std::string_view::npos) continue;
      std::string_view hash = rest.substr(0, slash);
      std::string_view index_text = rest.substr(slash + 1);
      int64_t idx = 0;
      auto [end, ec] = std::from_chars(index_text.data(), index_text.data() + index_text.size(), idx);
      if (ec != std::errc() || end != index_text.data() + index_text.size()) continue;
      if (!db::blob_exists(store, entry.hash)) continue;
      pool.get()
          // Only an image block takes an image: a key naming a paragraph changes nothing.
          ->cached(
              "UPDATE book_blocks SET image_path = ? WHERE idx = ? AND kind = 'image' AND image_path IS NULL "
              "AND deleted_at IS NULL AND book_id = (SELECT id FROM books WHERE content_hash = ?)")
          .run(blob_path_text(store, entry.hash), idx, hash);
    }
  }
}

}  // namespace device_sync
