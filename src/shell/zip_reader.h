#pragma once
// Read-only access to the entries of a ZIP archive (libzip), with size caps.
//
// An EPUB is untrusted input: an entry may claim any size, and a few kilobytes of deflate can
// expand to gigabytes. Every read therefore has a cap that is checked against the size the
// central directory declares and against the bytes actually produced, and the archive counts
// all bytes it has produced so that one book cannot exhaust memory through many entries.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

struct zip;
struct zip_stat;

namespace books {

// What a read produced: the bytes, or the text of why not.
struct ZipRead {
  enum class Status { Ok, Missing, TooLarge, Failed };
  Status status = Status::Ok;
  std::string bytes;    // Ok: the entry's bytes
  std::string message;  // otherwise: "{entry}: {reason}" for Missing, the reader's message for Failed
};

class ZipArchive {
 public:
  // Opens the file. Throws Error("open epub: {os message}") when the file cannot be opened and
  // Error("read zip: {archive message}") when it is no readable ZIP archive.
  // `total_cap` bounds the bytes all reads together may produce.
  ZipArchive(const std::filesystem::path& file, uint64_t total_cap);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Reads the entry named exactly `name`, to its end (so the CRC is checked), refusing more
  // than `cap` bytes. Throws Error("read zip: archive expands beyond the {} limit") once the
  // archive's total cap is passed.
  ZipRead read(std::string_view name, uint64_t cap);

 private:
  ZipRead read_zstd(const std::string& entry, int64_t index, const ::zip_stat& st, uint64_t cap);

  zip* archive_ = nullptr;
  uint64_t total_cap_;
  uint64_t produced_ = 0;
};

}  // namespace books
