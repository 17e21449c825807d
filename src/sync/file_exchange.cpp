// The file exchange runs the same four phases on both sides, each phase sending and receiving at
// once (manifest, wants, blobs, acknowledgement), so two peers that write a large phase before
// reading cannot block each other.
//
// Memory: the sender opens every wanted blob while collecting and keeps the descriptor with its
// size, then streams each body from it in chunks; no body is held whole. A descriptor survives an
// unlink of its blob (a lesson deleted meanwhile), so the count and lengths written stay true.
// The receiver streams each body into a side file of the store, hashing it on the way, and
// renames it under its hash only when whole and matching: a partly received or mismatching body is
// never stored, and no body is held whole. Every count and length is checked against its cap
// before the data it guards.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "shell/capped_read.h"
#include "shell/owned_fd.h"
#include "sync/run_both.h"
#include "sync/sync.h"
#include "sync/wire.h"

namespace device_sync {
namespace {

constexpr size_t kChunkBytes = 1 << 20;
// Pieces of a received body: a fraction of the transport's receive buffer, so hashing and writing
// one piece overlaps the arrival of the next.
constexpr size_t kReceiveChunkBytes = 256 << 10;
// The wire's length fields: a key longer than a u16 or a file of 4 GiB or more has no encoding.
constexpr size_t kMaxWireKeyBytes = 65'535;
constexpr uint64_t kMaxWireFileBytes = 0xFFFF'FFFFull;

// A wanted blob opened for sending; owns its descriptor.
struct OpenBlob {
  db::BlobHash hash;
  shell::OwnedFd fd;
  uint64_t size = 0;
};

// A blob that cannot be opened (gone, unreadable, out of descriptors, no regular file) or is too
// large for the wire is left out, like the exchange leaves out any blob it cannot read. The peer
// names the hashes: a FIFO under one of those names must not stall the open.
std::optional<OpenBlob> open_blob(const db::BlobStore& store, const db::BlobHash& hash) {
  OpenBlob blob{hash, {}};
  try {
    blob.fd = shell::open_regular_file(db::blob_path(store, hash));
  } catch (const shell::Error&) {
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(blob.fd.get(), &st) != 0 || static_cast<uint64_t>(st.st_size) > kMaxWireFileBytes) return std::nullopt;
  blob.size = static_cast<uint64_t>(st.st_size);
  return blob;
}

// Many wanted blobs are open at once while sending; the soft descriptor limit (often 1,024) is
// raised to the hard one once per process.
void raise_descriptor_limit() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  });
}

void read_exact(RecvStream& recv, const char* label, std::span<uint8_t> into) {
  labelled(label, [&] { recv.read_exact(into); });
}

uint64_t read_be(RecvStream& recv, const char* label, int width) {
  uint8_t bytes[8];
  read_exact(recv, label, std::span(bytes, static_cast<size_t>(width)));
  return load_be(bytes, width);
}

uint64_t read_u32_be(RecvStream& recv) { return read_be(recv, "read u32", 4); }

db::BlobHash read_hash(RecvStream& recv, const char* label) {
  db::BlobHash hash;
  read_exact(recv, label, hash.bytes);
  return hash;
}

void write(SendStream& send, const char* label, std::span<const uint8_t> bytes) {
  labelled(label, [&] { send.write_all(bytes); });
}

std::vector<uint8_t> encode_manifest(std::span<const ManifestEntry> manifest) {
  std::vector<uint8_t> out(4);
  uint32_t count = 0;
  for (const ManifestEntry& entry : manifest) {
    if (entry.key.size() > kMaxWireKeyBytes) continue;
    append_u16(out, static_cast<uint16_t>(entry.key.size()));
    out.insert(out.end(), entry.key.begin(), entry.key.end());
    out.insert(out.end(), entry.hash.bytes.begin(), entry.hash.bytes.end());
    append_u64(out, entry.size);
    ++count;
  }
  std::vector<uint8_t> prefix;
  append_u32(prefix, count);
  std::copy(prefix.begin(), prefix.end(), out.begin());
  return out;
}

std::vector<ManifestEntry> read_manifest(RecvStream& recv, const FileExchangeCaps& caps) {
  uint64_t count = read_u32_be(recv);
  if (count > caps.entries)
    throw shell::Error(fmt::format("manifest entry count {} exceeds cap {}", count, caps.entries));
  std::vector<ManifestEntry> entries;
  entries.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t key_length = read_be(recv, "read key len", 2);
    if (key_length > caps.key_bytes)
      throw shell::Error(fmt::format("manifest key length {} exceeds cap {}", key_length, caps.key_bytes));
    ManifestEntry entry;
    entry.key.resize(key_length);
    read_exact(recv, "read key", std::span(reinterpret_cast<uint8_t*>(entry.key.data()), entry.key.size()));
    entry.hash = read_hash(recv, "read hash");
    entry.size = read_be(recv, "read size", 8);
    if (std::optional<std::string> bad = utf8_problem(entry.key))
      throw shell::Error(fmt::format("key not utf-8: {}", *bad));
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The distinct hashes of the peer's manifest that the store lacks, in order of first mention. A
// file announced over the per-file cap is not asked for but refused here, at its offer: asked
// for, its whole body would cross only to be refused at its header.
std::vector<db::BlobHash> wanted(const db::BlobStore& store, std::span<const ManifestEntry> peer_manifest,
                                 const FileExchangeCaps& caps, std::vector<RefusedFile>& refused) {
  std::unordered_set<db::BlobHash, db::BlobHashHasher> seen;
  std::vector<db::BlobHash> wants;
  for (const ManifestEntry& entry : peer_manifest) {
    if (!seen.insert(entry.hash).second) continue;
    if (db::blob_exists(store, entry.hash)) continue;
    if (entry.size > caps.file_bytes) {
      refused.push_back({entry.key, entry.size, caps.file_bytes});
      continue;
    }
    wants.push_back(entry.hash);
  }
  return wants;
}

// Our offers over the per-file cap that the peer did not ask for: it speaks this protocol, so its
// cap is ours, and it declined them at the offer.
std::vector<RefusedFile> refused_by_peer(std::span<const ManifestEntry> manifest,
                                         std::span<const db::BlobHash> peer_wants, const FileExchangeCaps& caps) {
  const std::unordered_set<db::BlobHash, db::BlobHashHasher> asked(peer_wants.begin(), peer_wants.end());
  std::vector<RefusedFile> refused;
  for (const ManifestEntry& entry : manifest)
    if (entry.size > caps.file_bytes && !asked.contains(entry.hash))
      refused.push_back({entry.key, entry.size, caps.file_bytes});
  return refused;
}

std::vector<uint8_t> encode_wants(std::span<const db::BlobHash> wants) {
  std::vector<uint8_t> out;
  out.reserve(4 + 32 * wants.size());
  append_u32(out, static_cast<uint32_t>(wants.size()));
  for (const db::BlobHash& hash : wants) out.insert(out.end(), hash.bytes.begin(), hash.bytes.end());
  return out;
}

std::vector<db::BlobHash> read_wants(RecvStream& recv, const FileExchangeCaps& caps) {
  uint64_t count = read_u32_be(recv);
  if (count > caps.wants) throw shell::Error(fmt::format("want count {} exceeds cap {}", count, caps.wants));
  std::vector<db::BlobHash> wants;
  wants.reserve(count);
  for (uint64_t i = 0; i < count; ++i) wants.push_back(read_hash(recv, "read want hash"));
  return wants;
}

void send_blobs(const db::BlobStore& store, std::span<const db::BlobHash> peer_wants, SendStream& send,
                FileExchangeOutcome& out) {
  std::vector<OpenBlob> blobs;
  for (const db::BlobHash& hash : peer_wants)
    if (std::optional<OpenBlob> blob = open_blob(store, hash)) blobs.push_back(std::move(*blob));

  std::vector<uint8_t> count;
  append_u32(count, static_cast<uint32_t>(blobs.size()));
  write(send, "write blob count", count);
  std::vector<uint8_t> chunk(kChunkBytes);
  for (const OpenBlob& blob : blobs) {
    std::vector<uint8_t> header(blob.hash.bytes.begin(), blob.hash.bytes.end());
    append_u32(header, static_cast<uint32_t>(blob.size));
    write(send, "write blob header", header);
    uint64_t left = blob.size;
    off_t offset = 0;
    while (left > 0) {
      ssize_t n = ::pread(blob.fd.get(), chunk.data(), std::min<uint64_t>(left, chunk.size()), offset);
      if (n < 0 && errno == EINTR) continue;
      // A blob is never rewritten, so a short file here is damage on disk; the header already
      // promised its length, so the only way on is to end the exchange.
      if (n <= 0)
        throw shell::Error(
            fmt::format("write blob body: {} ended before its {} bytes", db::blob_hash_debug(blob.hash), blob.size));
      write(send, "write blob body", std::span(chunk.data(), static_cast<size_t>(n)));
      left -= static_cast<uint64_t>(n);
      offset += n;
    }
    out.bytes_sent += blob.size;
    ++out.files_sent;
  }
}

// The commit (fsync, rename) of a verified blob, on the blocking pool while the next body
// arrives: the flush to disk no longer stops the stream. One at a time, in order, so a failed
// commit ends the exchange before any later blob is stored.
class PendingCommit {
 public:
  PendingCommit() = default;
  // An exchange that fails meanwhile still ends only after the blob verified before the failure
  // is stored (or its commit failed): nothing of it goes on behind the caller's back.
  ~PendingCommit() {
    if (done_.valid()) done_.wait();
  }
  PendingCommit(const PendingCommit&) = delete;
  PendingCommit& operator=(const PendingCommit&) = delete;

  void start(std::unique_ptr<db::BlobWriter> writer) {
    auto task = std::make_shared<std::packaged_task<void()>>([writer = std::move(writer)] { writer->commit(); });
    done_ = task->get_future();
    shell::post_blocking([task] { (*task)(); });
  }
  // Waits for the commit started last, if any; rethrows its failure. The count of blobs it stored.
  uint64_t wait() {
    if (!done_.valid()) return 0;
    done_.get();
    return 1;
  }

 private:
  std::future<void> done_;
};

void receive_blobs(const db::BlobStore& store, RecvStream& recv, const FileExchangeCaps& caps,
                   FileExchangeOutcome& out) {
  uint64_t count = read_u32_be(recv);
  if (count > caps.blobs) throw shell::Error(fmt::format("blob count {} exceeds cap {}", count, caps.blobs));
  std::vector<uint8_t> chunk(kReceiveChunkBytes);
  PendingCommit committing;
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t header[36];
    read_exact(recv, "read blob header", header);
    db::BlobHash advertised;
    std::copy(header, header + 32, advertised.bytes.begin());
    uint64_t length = load_u32(header + 32);
    if (length > caps.file_bytes)
      throw shell::Error(fmt::format("blob {} length {} exceeds per-file cap {}", db::blob_hash_debug(advertised),
                                     length, caps.file_bytes));
    out.bytes_received += length;
    if (out.bytes_received > caps.total_bytes)
      throw shell::Error(fmt::format("file sync exceeded total cap {}", caps.total_bytes));
    // The body is hashed and written to a side file piece by piece as it arrives, so the disk and
    // the hash work while the next bytes cross; it is stored under its name only once whole and
    // matching.
    auto writer = std::make_unique<db::BlobWriter>(store, advertised);
    for (uint64_t left = length; left > 0;) {
      const auto piece = std::span(chunk).first(std::min<uint64_t>(left, chunk.size()));
      read_exact(recv, "read blob body", piece);
      writer->write(piece);
      left -= piece.size();
    }
    const db::BlobHash got = writer->finish();
    if (got != advertised)
      throw shell::Error(fmt::format("blob hash mismatch: advertised {}, got {}", db::blob_hash_debug(advertised),
                                     db::blob_hash_debug(got)));
    out.files_received += committing.wait();
    committing.start(std::move(writer));
  }
  out.files_received += committing.wait();
}

}  // namespace

std::string refused_file_text(const RefusedFile& file) {
  return fmt::format("{}: {} bytes, over the per-file cap of {} bytes", file.key, file.size, file.cap);
}

FileExchangeOutcome sync_files(const db::BlobStore& store, std::span<const ManifestEntry> manifest, SendStream& send,
                               RecvStream& recv, const FileExchangeCaps& caps) {
  raise_descriptor_limit();
  FileExchangeOutcome out;

  const std::vector<uint8_t> encoded = encode_manifest(manifest);
  run_both(
      send, recv, [&] { write(send, "write manifest", encoded); },
      [&] { out.peer_manifest = read_manifest(recv, caps); });

  const std::vector<uint8_t> wants = encode_wants(wanted(store, out.peer_manifest, caps, out.refused));
  std::vector<db::BlobHash> peer_wants;
  run_both(
      send, recv, [&] { write(send, "write wants", wants); }, [&] { peer_wants = read_wants(recv, caps); });
  out.refused_by_peer = refused_by_peer(manifest, peer_wants, caps);

  run_both(
      send, recv, [&] { send_blobs(store, peer_wants, send, out); }, [&] { receive_blobs(store, recv, caps, out); });

  run_both(
      send, recv,
      [&] {
        const uint8_t ack = 0x01;
        write(send, "write ack", std::span(&ack, 1));
        labelled("finish", [&] { send.finish(); });
      },
      [&] {
        // The peer's acknowledgement carries nothing: its value and its absence are both ignored.
        uint8_t ack = 0;
        try {
          recv.read_exact(std::span(&ack, 1));
        } catch (const StreamError&) {
        }
      });
  return out;
}

}  // namespace device_sync
