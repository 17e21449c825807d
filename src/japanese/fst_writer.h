#pragma once
// Writes a version-3 .fst map, and the lemma pack pair (.fst + .lemmas) built on it, for the
// pack-building tool and for tests that need small packs.
//
// The map is a minimal acyclic transducer built incrementally over keys given in strictly
// ascending byte order: equal suffixes share nodes through a registry, and outputs are pushed
// towards the root (a transition keeps the minimum of the values below it, the rest moves down).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace japanese {

class FstWriter {
 public:
  // `version` 1 to 3: nodes of more than 32 transitions get their input index from version 2,
  // and the footer its checksum in version 3.
  explicit FstWriter(uint64_t version = 3);
  ~FstWriter();
  // Throws shell::Error "keys out of order: {} after {}" unless `key` sorts after the last key.
  void insert(std::string_view key, uint64_t value);
  // The whole file: header, nodes, footer with key count, root address and CRC-32.
  std::vector<uint8_t> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes `<dir>/<code>.fst` and `<dir>/<code>.lemmas` for form -> lemma pairs: each distinct
// lemma stored once in the blob, each value offset << 24 | length. Files are written through
// side files and renamed. Throws shell::Error on I/O failure or a lemma of 16 MiB or more.
void write_lemma_pack(const std::filesystem::path& dir, std::string_view code,
                      const std::map<std::string, std::string>& lemma_of_form);

// The same for pairs handed over one at a time in ascending form order by `next`, which answers
// nothing after the last, so that millions of forms need not be held as a std::map.
using LemmaPairs = std::function<std::optional<std::pair<std::string_view, std::string_view>>()>;
void write_lemma_pack(const std::filesystem::path& dir, std::string_view code, const LemmaPairs& next);

}  // namespace japanese
