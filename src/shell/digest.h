#pragma once
// Digests (OpenSSL): SHA-256 of bytes, of a stream of chunks and of a file, as 64 lower-case hex
// digits; SHA-384 and SHA-1 of bytes as raw bytes, for records that store the digest itself
// (SHA-1 only where a format fixes it, as Anki's field checksums do).
//
//   shell::Sha256 digest;
//   for (std::string_view chunk : chunks) digest.update(chunk);
//   if (digest.hex() != expected) throw shell::Error("integrity check failed");
//
// A Sha256 belongs to one thread at a time; the functions may run on any thread. Hashing a file
// is blocking work.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything given so far; the object is spent afterwards.
  std::string hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

std::string sha256_hex(std::string_view bytes);

// How far hashing a file has come: bytes hashed so far and the file's size, after each piece.
// It may throw (a cancel) to stop the hashing; the exception reaches the caller.
using HashProgress = std::function<void(uint64_t hashed, uint64_t size)>;

// Reads the file in pieces, so a large file costs constant memory; none when it cannot be
// opened (or is no regular file) or read to its end.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& path, const HashProgress& on_progress = {});

// The same for a file already open, read from its start with pread: the descriptor's own offset
// stays where it was, for a reader that uses it next.
std::optional<std::string> sha256_open_file_hex(int fd, const HashProgress& on_progress = {});

// The 48 bytes of the SHA-384 digest.
std::string sha384(std::string_view bytes);

// The 20 bytes of the SHA-1 digest.
std::string sha1(std::string_view bytes);

// Standard base64 with "=" padding and no line breaks.
std::string base64_encode(std::string_view bytes);

// The bytes of standard padded base64 without white space; none when the text is not that.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace shell
