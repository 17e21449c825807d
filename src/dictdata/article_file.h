#pragma once
// The articles of an import (a dictd .dict or a StarDict .dict, plain or gzip), read one at a
// time. Gzip data is inflated once into a private temporary file: the articles lie in no order
// (a dictzip's random access would inflate a whole chunk for each), and holding them in memory
// doubled the peak of a large import (95 MiB of articles for FreeDict's German-English) and let a
// small gzip bomb take hundreds of megabytes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dictdata/limits.h"
#include "dictdata/stardict_files.h"
#include "shell/owned_fd.h"
#include "shell/temp_folder.h"

namespace dictdata {

class ArticleFile {
 public:
  // `needed`: where the last article ends; nothing past it is inflated (articles beyond the data
  // give no senses anyway). Gzip data may not expand past expansion_cap (limits.h). Throws
  // "Failed to read dict file: {}" or "Failed to decompress .dict.dz: {}".
  ArticleFile(const std::filesystem::path& data_path, uint64_t needed, const Limits& limits = default_limits());

  // The bytes of the data, at most `needed` of them for gzip data.
  uint64_t size() const { return size_; }

  // The article's bytes as stored, or "" when its range lies outside the data.
  std::string read(const IdxEntry& e);

  // Gives the block cache's memory back; a later read takes it again.
  void release_cache();

 private:
  struct Slot {
    uint64_t block = UINT64_MAX;
    size_t length = 0;
  };

  std::string_view cached_block(uint64_t block);

  std::optional<shell::TempFolder> inflated_;
  shell::OwnedFd fd_;
  uint64_t size_ = 0;
  std::unique_ptr<char[]> blocks_;
  std::vector<Slot> slots_;
};

}  // namespace dictdata
