#pragma once
// A ZIP archive opened for reading (libzip): entries by index, each read with a size cap. Stands
// in for the shell's ZIP reader until that lands.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace dictdata {

class ZipSource {
 public:
  // Throws "open {path}: {system text}" or "{path} is not a readable .zip: {reader text}".
  explicit ZipSource(const std::string& path);
  ~ZipSource();
  ZipSource(ZipSource&&) noexcept;
  ZipSource(const ZipSource&) = delete;
  ZipSource& operator=(const ZipSource&) = delete;
  ZipSource& operator=(ZipSource&&) = delete;

  uint64_t count() const;
  // The entry's name as stored; throws the reader's text.
  std::string name(uint64_t index) const;
  // Unix file type bits of the entry (0 when the archive records none).
  uint32_t unix_type(uint64_t index) const;
  // The whole content; throws the reader's text, or the size-limit text past `cap`.
  std::string read(uint64_t index, uint64_t cap) const;
  // Streams the content into `out` (created, truncated); `budget` is lowered by what was written
  // and the copy fails with the size-limit text of `cap` once it would go below zero.
  void extract(uint64_t index, const std::filesystem::path& out, uint64_t entry_cap, uint64_t& budget,
               uint64_t total_cap) const;

 private:
  struct Archive;
  std::unique_ptr<Archive> archive_;
};

}  // namespace dictdata
