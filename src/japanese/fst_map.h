#pragma once
// A read-only finite-state-transducer map (byte-string keys, 64-bit values) read in place from
// the bytes of a lemma pack's .fst file.
//
// File layout (little-endian): a 16-byte header (version 1-3, a type number), the nodes, and a
// footer (key count, root address, and for version 3 a 4-byte checksum that is not checked).
// A node is read downwards from its address, the position of its state byte; address 0 is the
// empty final node, which occupies no bytes.
//
// Invariants the reader enforces, so a corrupt file can never crash or loop:
//   - every byte a node decodes lies between the header and the footer;
//   - a transition targets address 0 or an address strictly below its own node, so every walk
//     moves downwards and ends.
// A fault found while parsing the header or footer rejects the file; a bad node met later makes
// a lookup miss and ends that branch of a key stream.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace japanese {

class FstMap {
 public:
  // Throws shell::Error with the reason ("file too short", "unknown version 7", ...).
  static FstMap parse(std::span<const uint8_t> bytes);

  // The value of `key`, or none when it is no key (or the walk meets a bad node).
  std::optional<uint64_t> get(std::string_view key) const;
  uint64_t key_count() const { return key_count_; }

  // Every key with its value in ascending byte order; stops early when `visit` returns false.
  void for_each(const std::function<bool(std::string_view key, uint64_t value)>& visit) const;

 private:
  struct Node;
  std::optional<Node> node_at(uint64_t addr) const;
  bool transition(const Node& node, size_t i, uint8_t& input, uint64_t& output, uint64_t& target) const;
  std::optional<size_t> find_input(const Node& node, uint8_t input) const;

  std::span<const uint8_t> bytes_;
  uint64_t version_ = 0;
  uint64_t data_end_ = 0;  // first byte of the footer
  uint64_t root_ = 0;
  uint64_t key_count_ = 0;
  bool empty_ = false;
};

}  // namespace japanese
