#pragma once
// Read-only access to the entries of a ZIP archive (libzip), with size caps: EPUBs, dictionary
// ZIPs. Entries compressed with zstd (method 93), which libzip 1.7 cannot inflate, are decoded
// here and checked against their CRC like the others.
//
// A ZIP is untrusted input: an entry may claim any size, and a few kilobytes of deflate can
// expand to gigabytes. Every read therefore has a cap that is checked against the size the
// central directory declares and against the bytes actually produced, and the reader counts
// all bytes it has produced so that one archive cannot exhaust memory through many entries.
//
//   shell::ZipReader zip(path, 512 << 20);
//   shell::ZipRead index = zip.read("index.json", 1 << 20);
//   if (index.status != shell::ZipRead::Status::Ok) throw shell::Error(index.message);
//
// One thread at a time.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/owned_fd.h"
#include "shell/shell.h"

struct zip;
struct zip_file;
struct zip_stat;

namespace shell {

// Why a ZipReader could not be made, for callers that word the failure themselves: what() is
// the text the constructors document, `reason` the cause alone ("Not a zip archive").
struct ZipOpenError : Error {
  enum class Stage { Open, Read };  // the file could not be opened / is no readable ZIP
  ZipOpenError(Stage stage, std::string reason, const std::string& text)
      : Error(text), stage(stage), reason(std::move(reason)) {}
  Stage stage;
  std::string reason;
};

// What a read produced: the bytes, or the text of why not.
struct ZipRead {
  enum class Status { Ok, Missing, TooLarge, Failed };
  Status status = Status::Ok;
  std::string bytes;    // Ok: the entry's bytes
  std::string message;  // otherwise: "{entry}: {reason}" for Missing, the reader's message for Failed
};

class ZipReader {
 public:
  // Reads the ZIP in the open `file` (taken over). Throws ZipOpenError("read zip: {archive message}")
  // when it is no readable ZIP archive, and Error("read zip: overlapping entries") when two
  // entries share bytes (one compressed stream listed under many names), and Error("read zip: its
  // list of entries is larger than 64 MiB, …") when the central directory is (libzip would keep
  // it all, a few hundred bytes an entry). `total_cap` bounds the
  // bytes all reads together may produce.
  ZipReader(OwnedFd file, uint64_t total_cap);
  // The same for a path; throws ZipOpenError("open zip: {reason}") when it cannot be opened or is
  // not a regular file (shell::open_regular_file).
  ZipReader(const std::filesystem::path& file, uint64_t total_cap);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // The names of all entries, in the central directory's order.
  std::vector<std::string> entry_names() const;
  uint64_t entry_count() const;

  // What the central directory declares of one entry, for a caller that weighs the archive
  // before reading it: read() never produces more than `size` bytes of the entry.
  struct EntrySizes {
    std::string name;
    uint64_t size = 0;
    uint64_t compressed_size = 0;
  };
  std::vector<EntrySizes> entry_sizes() const;

  // Reads the entry named exactly `name`, to its end (so the CRC is checked), refusing more
  // than `cap` bytes (TooLarge) and more than the entry declares (Failed, "{entry}: inflates
  // past its declared size"). Throws Error("read zip: archive expands beyond the {} limit")
  // once the archive's total cap is passed.
  ZipRead read(std::string_view name, uint64_t cap);

 private:
  friend class ZipEntryStream;
  ZipRead read_zstd(const std::string& entry, int64_t index, const struct zip_stat& st, uint64_t cap);

  zip* archive_ = nullptr;
  uint64_t total_cap_;
  uint64_t produced_ = 0;
};

// One entry read in pieces, by index, for entries written out as they are read (unpacking).
// Its bytes count toward neither cap of the reader: the caller caps what it writes. Entries
// compressed with zstd are not decoded here (ZipReader::read decodes them).
class ZipEntryStream {
 public:
  // Throws Error with the reader's text when the entry cannot be opened.
  ZipEntryStream(ZipReader& zip, uint64_t index);
  ~ZipEntryStream();
  ZipEntryStream(const ZipEntryStream&) = delete;
  ZipEntryStream& operator=(const ZipEntryStream&) = delete;

  // Up to `size` next bytes into `buffer`; 0 at the end. Throws Error with the reader's text
  // (a CRC mismatch is found at the end).
  size_t read(char* buffer, size_t size);

 private:
  zip_file* file_ = nullptr;
};

// The entry names exactly as the central directory stores them, embedded NULs included, in
// index order: libzip shows a NUL as a blank, which would hide a name that a check must refuse.
// Throws Error with the reason when the directory cannot be read.
std::vector<std::string> zip_stored_names(const std::filesystem::path& archive);

}  // namespace shell
