/*
 * Looks up and streams keys by decoding nodes straight from the byte span, which the map refers to
 * but does not own. Parsing checks the header, footer and root once; later walks decode each node
 * as they reach it. The node decoder bounds-checks a node's full extent, and the transition reader
 * and input search rely on that, so they must be given nodes it returned. A key's value is the sum
 * of the outputs along its path plus the final output of the node where it ends.
 */
#include "japanese/fst_map.h"

#include <vector>

#include <fmt/format.h>

#include "japanese/fst_format.h"
#include "shell/shell.h"

namespace japanese {

// A decoded node. Positions are absolute byte offsets; `end` is the node's lowest byte, the
// point transition deltas count down from.
struct FstMap::Node {
  enum class Kind { Empty, Next, One, Many };
  Kind kind = Kind::Empty;
  bool final = false;
  uint64_t final_output = 0;
  size_t ntrans = 0;
  int64_t end = 0;
  // Next and One
  uint8_t input = 0;
  uint64_t output = 0;
  uint64_t target = 0;
  // Many
  unsigned tsize = 0;
  unsigned osize = 0;
  bool indexed = false;
  int64_t inputs_top = 0;  // input t at inputs_top - t - 1; the index, when present, starts here
};

namespace {

// Reads `width` bytes little-endian from `pos` upwards.
uint64_t read_uint(std::span<const uint8_t> bytes, int64_t pos, unsigned width) {
  // Width 0 yields 0, which is how a node with no stored output reads. Bytes 2C 01 with width 2
  // give 300. The caller must have checked the range and kept the width to 8 or less.
  uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value |= uint64_t(bytes[size_t(pos) + i]) << (8 * i);
  return value;
}

}  // namespace

FstMap FstMap::parse(std::span<const uint8_t> bytes) {
  // 36 is the 16-byte header plus version 3's 20-byte footer. The same minimum applies to versions
  // 1 and 2, whose footer takes 16 bytes, and it keeps the fixed reads below in bounds.
  if (bytes.size() < 36) throw shell::Error(fmt::format("file too short ({} bytes)", bytes.size()));
  FstMap map;
  map.bytes_ = bytes;
  map.version_ = read_uint(bytes, 0, 8);
  if (map.version_ < 1 || map.version_ > 3) throw shell::Error(fmt::format("unknown version {}", map.version_));
  const int64_t size = int64_t(bytes.size());
  const int64_t footer = map.version_ == 3 ? size - 20 : size - 16;
  map.key_count_ = read_uint(bytes, footer, 8);
  map.root_ = read_uint(bytes, footer + 8, 8);
  map.data_end_ = uint64_t(footer);
  // Root address 0 is accepted only for a version 3 file with no node bytes at all, and its key
  // count is then taken as 0 whatever the footer holds.
  if (map.root_ == 0) {
    if (map.version_ == 3 && size == 36) {
      map.empty_ = true;
      map.key_count_ = 0;
      return map;
    }
    throw shell::Error("root address is 0");
  }
  if (map.root_ < fst::kHeaderSize || map.root_ >= map.data_end_)
    throw shell::Error(fmt::format("root address {} out of range", map.root_));
  // Decoding the root now makes a bad one reject the file instead of turning every lookup into a
  // miss.
  if (!map.node_at(map.root_)) throw shell::Error(fmt::format("bad root node at {}", map.root_));
  return map;
}

std::optional<FstMap::Node> FstMap::node_at(uint64_t addr) const {
  Node node;
  if (addr == 0) {
    node.final = true;
    return node;
  }
  const int64_t lowest = fst::kHeaderSize;
  if (addr < uint64_t(lowest) || addr >= data_end_) return std::nullopt;
  const int64_t at = int64_t(addr);
  const uint8_t state = bytes_[size_t(at)];
  // A zero `v` means the input has its own byte just below the state byte; otherwise `v` is a
  // one-based table position, so 1 gives 't'. Six bits reach at most 63, the table's size.
  auto common_or_stored = [&](uint8_t v, int64_t below, uint8_t& input) {
    if (v != 0) {
      input = uint8_t(fst::kCommonInputs[v - 1]);
      return true;
    }
    if (below < lowest) return false;
    input = bytes_[size_t(below)];
    return true;
  };

  switch (state >> 6) {
    // The target's state byte lies directly under this node. With the state byte at 100, a stored
    // input occupies 99 and the target is 98; a common input needs no byte, so the target is 99.
    case 3: {  // one transition to the node right below, no output
      node.kind = Node::Kind::Next;
      node.ntrans = 1;
      const uint8_t v = state & 0x3F;
      if (!common_or_stored(v, at - 1, node.input)) return std::nullopt;
      node.end = at - (v == 0 ? 1 : 0);
      if (node.end - 1 < lowest) return std::nullopt;
      node.target = uint64_t(node.end - 1);
      return node;
    }
    case 2: {  // one transition with sizes, delta and output
      node.kind = Node::Kind::One;
      node.ntrans = 1;
      const uint8_t v = state & 0x3F;
      if (!common_or_stored(v, at - 1, node.input)) return std::nullopt;
      // With the state byte at 100 and a stored input at 99, sizes are at 98. For tsize 1 and
      // osize 2 the delta is at 97, the output at 95 and 96, and `end` is 95; a delta of 5 then
      // targets 90.
      const int64_t sizes_pos = at - (v == 0 ? 1 : 0) - 1;
      if (sizes_pos < lowest) return std::nullopt;
      const unsigned tsize = bytes_[size_t(sizes_pos)] >> 4;
      const unsigned osize = bytes_[size_t(sizes_pos)] & 0x0F;
      if (tsize > 8 || osize > 8) return std::nullopt;
      const int64_t delta_pos = sizes_pos - tsize;
      node.end = delta_pos - osize;
      if (node.end < lowest) return std::nullopt;
      const uint64_t delta = read_uint(bytes_, delta_pos, tsize);
      // A larger delta would wrap the subtraction below. Delta 0 is reserved for address 0, the
      // empty final node.
      if (delta > uint64_t(node.end)) return std::nullopt;
      node.target = delta == 0 ? 0 : uint64_t(node.end) - delta;
      node.output = read_uint(bytes_, node.end, osize);
      return node;
    }
    default: {  // any number of transitions, maybe final
      node.kind = Node::Kind::Many;
      node.final = (state & 0x40) != 0;
      const uint8_t n6 = state & 0x3F;
      int64_t pos = at - 1;
      if (n6 != 0) {
        node.ntrans = n6;
      } else {
        if (pos < lowest) return std::nullopt;
        const uint8_t stored = bytes_[size_t(pos)];
        // A count of 1 fits in the state byte, so a stored 1 is free to mean 256, which a byte
        // cannot hold.
        node.ntrans = stored == 1 ? 256 : stored;
        --pos;
      }
      const int64_t sizes_pos = pos;
      if (sizes_pos < lowest) return std::nullopt;
      node.tsize = bytes_[size_t(sizes_pos)] >> 4;
      node.osize = bytes_[size_t(sizes_pos)] & 0x0F;
      if (node.tsize > 8 || node.osize > 8) return std::nullopt;
      node.indexed = version_ >= 2 && node.ntrans > fst::kIndexThreshold;
      node.inputs_top = sizes_pos - (node.indexed ? 256 : 0);
      const int64_t n = int64_t(node.ntrans);
      // Going down from the sizes byte come the optional index, inputs, deltas, outputs and final
      // output. With sizes at 200, three transitions, tsize 1, osize 2 and a final node, inputs
      // fill 197-199, deltas 194-196, outputs 188-193, the final output 186-187, and `end` is 186.
      const int64_t outputs_top = node.inputs_top - n - n * node.tsize;
      const int64_t final_width = node.final ? node.osize : 0;
      node.end = outputs_top - n * node.osize - final_width;
      if (node.end < lowest) return std::nullopt;
      if (node.final) node.final_output = read_uint(bytes_, node.end, node.osize);
      return node;
    }
  }
}

bool FstMap::transition(const Node& node, size_t i, uint8_t& input, uint64_t& output, uint64_t& target) const {
  if (node.kind == Node::Kind::Empty || i >= node.ntrans) return false;
  if (node.kind != Node::Kind::Many) {
    input = node.input;
    output = node.output;
    target = node.target;
    return true;
  }
  // Each block is filled from its top down. In a node with `inputs_top` 200, three transitions,
  // tsize 1 and osize 2, transition 1 has its input at 198, delta at 195 and output at 190.
  const int64_t n = int64_t(node.ntrans), t = int64_t(i);
  input = bytes_[size_t(node.inputs_top - t - 1)];
  const int64_t deltas_top = node.inputs_top - n;
  const uint64_t delta = read_uint(bytes_, deltas_top - (t + 1) * node.tsize, node.tsize);
  const int64_t outputs_top = deltas_top - n * node.tsize;
  output = read_uint(bytes_, outputs_top - (t + 1) * node.osize, node.osize);
  if (delta > uint64_t(node.end)) return false;
  target = delta == 0 ? 0 : uint64_t(node.end) - delta;
  return true;
}

std::optional<size_t> FstMap::find_input(const Node& node, uint8_t input) const {
  if (node.kind == Node::Kind::Empty) return std::nullopt;
  if (node.kind != Node::Kind::Many) {
    if (node.input == input) return 0;
    return std::nullopt;
  }
  if (node.indexed) {
    // The index maps an input byte to its transition number. Absent inputs are written as 255,
    // which is also a real number when there are 256 transitions, so the input byte itself is
    // compared too.
    const size_t t = bytes_[size_t(node.inputs_top) + input];
    if (t >= node.ntrans || bytes_[size_t(node.inputs_top - int64_t(t) - 1)] != input) return std::nullopt;
    return t;
  }
  for (size_t t = 0; t < node.ntrans; ++t)
    if (bytes_[size_t(node.inputs_top - int64_t(t) - 1)] == input) return t;
  return std::nullopt;
}

std::optional<uint64_t> FstMap::get(std::string_view key) const {
  if (empty_) return std::nullopt;
  auto node = node_at(root_);
  uint64_t value = 0;
  for (char c : key) {
    // A target that failed to decode is caught here on the next byte, or after the loop if the key
    // has ended.
    if (!node) return std::nullopt;
    auto t = find_input(*node, uint8_t(c));
    if (!t) return std::nullopt;
    uint8_t input = 0;
    uint64_t output = 0, target = 0;
    if (!transition(*node, *t, input, output, target)) return std::nullopt;
    value += output;  // outputs add modulo 2^64
    node = node_at(target);
  }
  // Ending on a node that is not final means the text is merely a prefix of other keys, not a key.
  if (!node || !node->final) return std::nullopt;
  return value + node->final_output;
}

void FstMap::for_each(const std::function<bool(std::string_view, uint64_t)>& visit) const {
  if (empty_) return;
  auto root = node_at(root_);
  if (!root) return;
  struct Frame {
    Node node;
    size_t next = 0;
    uint64_t value = 0;
    size_t key_len = 0;
  };
  std::vector<Frame> stack;
  std::string key;
  // A valid map yields exactly key_count keys; the bound keeps a crafted file from streaming
  // an exponential number of paths through shared nodes.
  uint64_t budget = key_count_;
  if (root->final) {
    // The test comes before the visit, so with a count of 2 a third final node stops the walk
    // without being reported.
    if (budget-- == 0 || !visit(key, root->final_output)) return;
  }
  stack.push_back({*root, 0, 0, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.node.ntrans) {
      stack.pop_back();
      continue;
    }
    uint8_t input = 0;
    uint64_t output = 0, target = 0;
    // Advancing before the transition is decoded lets a bad one be skipped rather than retried
    // forever.
    const size_t i = top.next++;
    if (!transition(top.node, i, input, output, target)) continue;
    auto child = node_at(target);
    if (!child) continue;
    // Cuts off what the previous sibling's subtree appended. The view given to `visit` points into
    // this reused buffer, so a callback that keeps the key must copy it.
    key.resize(top.key_len);
    key.push_back(char(input));
    const uint64_t value = top.value + output;
    const size_t key_len = top.key_len + 1;
    // Reporting the child before descending puts "ab" ahead of "abc". Siblings come in stored
    // order, so ascending keys depend on the inputs having been written in ascending order.
    if (child->final) {
      if (budget-- == 0 || !visit(key, value + child->final_output)) return;
    }
    stack.push_back({*child, 0, value, key_len});  // invalidates `top`
  }
}

}  // namespace japanese
