#include "japanese/fst_writer.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>
#include <zlib.h>

#include "japanese/fst_format.h"
#include "shell/atomic_file.h"
#include "shell/shell.h"

namespace japanese {
namespace {

struct Transition {
  uint8_t input = 0;
  uint64_t output = 0;
  uint64_t addr = 0;  // 0 until the target is written (or when it is the empty final node)
};

// A node whose transitions may still grow: the last one is pending until the key stream moves
// past it.
struct Unfinished {
  bool final = false;
  uint64_t final_output = 0;
  std::vector<Transition> trans;
};

unsigned bytes_for(uint64_t value) {
  unsigned n = 0;
  while (value) {
    ++n;
    value >>= 8;
  }
  return n;
}

void put_uint(std::vector<uint8_t>& out, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

uint8_t common_index(uint8_t input) {
  auto at = fst::kCommonInputs.find(char(input));
  return at == std::string_view::npos ? 0 : uint8_t(at + 1);
}

}  // namespace

struct FstWriter::Impl {
  std::vector<uint8_t> out;
  std::vector<Unfinished> stack{1};  // stack[0] is the root
  std::unordered_map<std::string, uint64_t> registry;
  std::string scratch;
  std::string last_key;
  bool any = false;
  uint64_t count = 0;

  uint64_t version;

  explicit Impl(uint64_t v) : version(v) {
    put_uint(out, version, 8);
    put_uint(out, 0, 8);  // type, not examined by readers
  }

  uint64_t compile(const Unfinished& node) {
    if (node.final && node.final_output == 0 && node.trans.empty()) return 0;
    // The node's bytes as the registry's key, in a buffer kept from call to call: a new
    // string for each of millions of nodes cost more than looking the node up.
    std::string& key = scratch;
    key.clear();
    key.push_back(node.final ? 'F' : 'N');
    key.append(reinterpret_cast<const char*>(&node.final_output), sizeof node.final_output);
    for (const Transition& t : node.trans) {
      key.push_back(char(t.input));
      key.append(reinterpret_cast<const char*>(&t.output), sizeof t.output);
      key.append(reinterpret_cast<const char*>(&t.addr), sizeof t.addr);
    }
    if (const auto it = registry.find(key); it != registry.end()) return it->second;
    const uint64_t addr = write(node);
    registry.emplace(key, addr);
    return addr;
  }

  uint64_t write(const Unfinished& node) {
    const uint64_t pos = out.size();  // the node's lowest byte
    auto delta_of = [&](const Transition& t) { return t.addr == 0 ? 0 : pos - t.addr; };
    if (node.trans.size() == 1 && !node.final) {
      const Transition& t = node.trans[0];
      const uint8_t v = common_index(t.input);
      if (t.output == 0 && t.addr != 0 && t.addr + 1 == pos) {
        if (v == 0) out.push_back(t.input);
        out.push_back(uint8_t(0xC0 | v));
        return out.size() - 1;
      }
      const uint64_t delta = delta_of(t);
      const unsigned tsize = std::max(1u, bytes_for(delta));
      const unsigned osize = bytes_for(t.output);
      put_uint(out, t.output, osize);
      put_uint(out, delta, tsize);
      out.push_back(uint8_t(tsize << 4 | osize));
      if (v == 0) out.push_back(t.input);
      out.push_back(uint8_t(0x80 | v));
      return out.size() - 1;
    }

    const size_t n = node.trans.size();
    unsigned osize = node.final ? bytes_for(node.final_output) : 0;
    unsigned tsize = 1;
    for (const Transition& t : node.trans) {
      osize = std::max(osize, bytes_for(t.output));
      tsize = std::max(tsize, bytes_for(delta_of(t)));
    }
    if (node.final && osize > 0) put_uint(out, node.final_output, osize);
    // Transition t sits t+1 places below the top of its block, so the blocks are written from
    // the last transition up.
    for (size_t t = n; t-- > 0;) put_uint(out, node.trans[t].output, osize);
    for (size_t t = n; t-- > 0;) put_uint(out, delta_of(node.trans[t]), tsize);
    for (size_t t = n; t-- > 0;) out.push_back(node.trans[t].input);
    if (version >= 2 && n > fst::kIndexThreshold) {
      uint8_t index[256];
      std::fill(std::begin(index), std::end(index), uint8_t(255));
      for (size_t t = 0; t < n; ++t) index[node.trans[t].input] = uint8_t(t);
      out.insert(out.end(), std::begin(index), std::end(index));
    }
    out.push_back(uint8_t(tsize << 4 | osize));
    uint8_t state = node.final ? 0x40 : 0x00;
    if (n >= 1 && n <= 63) {
      state |= uint8_t(n);
    } else {
      out.push_back(n == 256 ? 1 : uint8_t(n));
    }
    out.push_back(state);
    return out.size() - 1;
  }

  // Freezes every node deeper than `depth` and links each to its parent's pending transition.
  void freeze_below(size_t depth) {
    while (stack.size() > depth + 1) {
      Unfinished node = std::move(stack.back());
      stack.pop_back();
      stack.back().trans.back().addr = compile(node);
    }
  }
};

FstWriter::FstWriter(uint64_t version) : impl_(std::make_unique<Impl>(version)) {}
FstWriter::~FstWriter() = default;

void FstWriter::insert(std::string_view key, uint64_t value) {
  Impl& m = *impl_;
  if (m.any && key <= m.last_key) throw shell::Error(fmt::format("keys out of order: {} after {}", key, m.last_key));
  size_t prefix = 0;
  if (m.any) {
    while (prefix < key.size() && prefix < m.last_key.size() && key[prefix] == m.last_key[prefix]) ++prefix;
  }
  m.freeze_below(prefix);

  // Along the shared prefix each pending transition keeps what it has in common with the new
  // value; the excess moves one node down, onto all of that node's ways out.
  for (size_t i = 0; i < prefix; ++i) {
    Transition& t = m.stack[i].trans.back();
    const uint64_t common = std::min(t.output, value);
    const uint64_t excess = t.output - common;
    t.output = common;
    value -= common;
    if (excess == 0) continue;
    Unfinished& below = m.stack[i + 1];
    for (Transition& down : below.trans) down.output += excess;
    if (below.final) below.final_output += excess;
  }

  if (prefix == key.size()) {  // only the empty key, first, ends at the root
    m.stack.back().final = true;
    m.stack.back().final_output = value;
  }
  for (size_t j = prefix; j < key.size(); ++j) {
    m.stack.back().trans.push_back({uint8_t(key[j]), j == prefix ? value : 0, 0});
    m.stack.emplace_back();
    if (j + 1 == key.size()) m.stack.back().final = true;
  }
  m.last_key.assign(key);
  m.any = true;
  ++m.count;
}

std::vector<uint8_t> FstWriter::finish() {
  Impl& m = *impl_;
  m.freeze_below(0);
  const Unfinished& root = m.stack.front();
  uint64_t root_addr = 0;
  if (m.count > 0) {
    // The root is always written, never shared or left at address 0 (which reads as the
    // empty map).
    root_addr = m.write(root);
  }
  put_uint(m.out, m.count, 8);
  put_uint(m.out, root_addr, 8);
  if (m.version >= 3) put_uint(m.out, uint32_t(crc32(0L, m.out.data(), uInt(m.out.size()))), 4);
  return std::move(m.out);
}

void write_lemma_pack(const std::filesystem::path& dir, std::string_view code,
                      const std::map<std::string, std::string>& lemma_of_form) {
  auto it = lemma_of_form.begin();
  write_lemma_pack(dir, code, [&]() -> std::optional<std::pair<std::string_view, std::string_view>> {
    if (it == lemma_of_form.end()) return std::nullopt;
    const auto& [form, lemma] = *it++;
    return std::pair<std::string_view, std::string_view>(form, lemma);
  });
}

void write_lemma_pack(const std::filesystem::path& dir, std::string_view code, const LemmaPairs& next) {
  std::string blob;
  // Looked up by the lemma's view, so that only a new lemma makes a string.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, uint64_t, Hash, std::equal_to<>> value_of_lemma;
  FstWriter writer;
  while (const auto pair = next()) {
    const auto [form, lemma] = *pair;
    if (lemma.size() >= (1u << 24)) throw shell::Error(fmt::format("lemma of {} is too long", form));
    auto it = value_of_lemma.find(lemma);
    if (it == value_of_lemma.end()) {
      it = value_of_lemma.emplace(std::string(lemma), uint64_t(blob.size()) << 24 | lemma.size()).first;
      blob += lemma;
    }
    writer.insert(form, it->second);
  }
  const std::vector<uint8_t> fst = writer.finish();
  shell::write_file_atomically(dir / fmt::format("{}.lemmas", code), blob);
  shell::write_file_atomically(dir / fmt::format("{}.fst", code),
                               std::string_view(reinterpret_cast<const char*>(fst.data()), fst.size()));
}

}  // namespace japanese
