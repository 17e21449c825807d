// The .fst reader on files from the writer in each format version and on hand-made corrupt
// bytes: every key comes back with its value, in byte order, and no file crashes or loops.

#include <algorithm>

#include <gtest/gtest.h>

#include "japanese/fst_map.h"
#include "japanese/fst_writer.h"
#include "shell/shell.h"
#include "support/error_text.h"

namespace japanese {
namespace {

using Bytes = std::vector<uint8_t>;
using KeyValues = std::vector<std::pair<std::string, uint64_t>>;

Bytes build(const KeyValues& kv, uint64_t version = 3) {
  FstWriter writer(version);
  for (const auto& [k, v] : kv) writer.insert(k, v);
  return writer.finish();
}

KeyValues stream(const FstMap& map) {
  KeyValues out;
  map.for_each([&](std::string_view k, uint64_t v) {
    out.emplace_back(std::string(k), v);
    return true;
  });
  return out;
}

std::string parse_error(const Bytes& bytes) {
  return test::error_of([&] { FstMap::parse(bytes); });
}

void put_le(Bytes& out, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Keys that exercise every node kind: shared prefixes and suffixes, a key that is a prefix of
// another, the empty key, bytes outside the common-input table, values of every width.
KeyValues sample_keys() {
  KeyValues kv = {{"", 7},   {"casa", 1ull << 24 | 4},     {"casas", 1ull << 24 | 4},          {"caso", 5},
                  {"de", 0}, {"demente", 40ull << 24 | 2}, {"h\xC3\xA4user", 0xFFFFFFFFFFull}, {"zz\x01\xFF", 3}};
  return kv;
}

// Single-byte keys for every byte value from `first`: one node with many transitions.
KeyValues wide_node(int count) {
  KeyValues kv;
  for (int b = 0; b < count; ++b) kv.emplace_back(std::string(1, char(b)), uint64_t(b) * 1000);
  return kv;
}

TEST(FstMap, EveryVersionRoundTripsKeysInByteOrder) {
  for (uint64_t version : {1, 2, 3}) {
    for (const KeyValues& kv : {sample_keys(), wide_node(33), wide_node(256)}) {
      SCOPED_TRACE(testing::Message() << "version " << version << ", " << kv.size() << " keys");
      const Bytes bytes = build(kv, version);
      const FstMap map = FstMap::parse(bytes);
      EXPECT_EQ(map.key_count(), kv.size());
      for (const auto& [k, v] : kv) EXPECT_EQ(map.get(k), v) << k;
      EXPECT_EQ(stream(map), kv);
    }
  }
}

TEST(FstMap, MissesKeysNotInserted) {
  const FstMap map = FstMap::parse(build(sample_keys()));
  for (const char* absent : {"c", "cas", "casasa", "d", "dem", "zz", "h", "\xFF"})
    EXPECT_EQ(map.get(absent), std::nullopt) << absent;
}

TEST(FstMap, IndexIsWrittenOnlyFromVersionTwo) {
  // 33 transitions: version 1 has no 256-byte index, so its file is that much shorter.
  EXPECT_EQ(build(wide_node(33), 2).size(), build(wide_node(33), 1).size() + 256);
}

TEST(FstMap, EmptyVersionThreeMapIsThirtySixBytes) {
  const Bytes bytes = build({});
  ASSERT_EQ(bytes.size(), 36u);
  const FstMap map = FstMap::parse(bytes);
  EXPECT_EQ(map.key_count(), 0u);
  EXPECT_EQ(map.get(""), std::nullopt);
  EXPECT_TRUE(stream(map).empty());
}

TEST(FstMap, RejectsBrokenHeadersAndFooters) {
  const Bytes good = build(sample_keys());
  Bytes truncated(good.begin(), good.end() - 7);
  Bytes version7 = good;
  version7[0] = 7;
  Bytes root_zero = good;
  std::fill(root_zero.end() - 12, root_zero.end() - 4, uint8_t(0));
  Bytes root_past_end = good;
  root_past_end[good.size() - 12] = 0xFF;
  root_past_end[good.size() - 11] = 0xFF;
  Bytes v2_empty_36;
  put_le(v2_empty_36, 2, 8);
  put_le(v2_empty_36, 0, 8);
  put_le(v2_empty_36, 0, 4);
  put_le(v2_empty_36, 0, 8);  // key count
  put_le(v2_empty_36, 0, 8);  // root address

  struct Case {
    const char* name;
    Bytes bytes;
    const char* want;
  };
  const Case cases[] = {
      {"Empty", {}, "file too short (0 bytes)"},
      {"ThirtyFiveBytes", Bytes(35, 0), "file too short (35 bytes)"},
      {"Version7", version7, "unknown version 7"},
      {"RootZero", root_zero, "root address is 0"},
      {"EmptyMapIsVersionThreeOnly", v2_empty_36, "root address is 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_error(c.bytes), c.want);
  }
  EXPECT_NE(parse_error(truncated), "no error");
  EXPECT_NE(parse_error(root_past_end), "no error");
}

// A one-transition node whose delta exceeds its own address would point above itself (or wrap):
// the lookup misses instead of following it.
TEST(FstMap, TransitionThatWouldClimbIsNotFollowed) {
  Bytes bytes;
  put_le(bytes, 3, 8);
  put_le(bytes, 0, 8);
  bytes.push_back(200);   // 16: delta, larger than the node's lowest address
  bytes.push_back(0x10);  // 17: sizes, one-byte delta and no output
  bytes.push_back(0x81);  // 18: one transition on 't' (common input 1)
  bytes.push_back(0xC5);  // 19: the root, one transition on 'a' to the node right below
  put_le(bytes, 1, 8);    // key count
  put_le(bytes, 19, 8);   // root address
  put_le(bytes, 0, 4);    // checksum, not checked
  const FstMap map = FstMap::parse(bytes);
  EXPECT_EQ(map.get("at"), std::nullopt);
  EXPECT_TRUE(stream(map).empty());
  // The same fault in the root itself is found at parse time.
  Bytes bad_root(bytes.begin(), bytes.begin() + 19);
  put_le(bad_root, 1, 8);
  put_le(bad_root, 18, 8);
  put_le(bad_root, 0, 4);
  EXPECT_EQ(parse_error(bad_root), "bad root node at 18");
}

// Flipping any single byte of a real map must never crash, hang or stream more keys than the
// footer announces.
TEST(FstMap, SurvivesEveryCorruptedByte) {
  const Bytes good = build(sample_keys());
  for (size_t i = 16; i < good.size(); ++i) {
    for (uint8_t flip : {uint8_t(0xFF), uint8_t(0x40), uint8_t(0x01)}) {
      Bytes bad = good;
      bad[i] ^= flip;
      try {
        const FstMap map = FstMap::parse(bad);
        for (const auto& [k, v] : sample_keys()) (void)map.get(k);
        EXPECT_LE(stream(map).size(), map.key_count());
      } catch (const shell::Error&) {
      }
    }
  }
}

TEST(FstWriter, RefusesKeysOutOfOrder) {
  FstWriter writer;
  writer.insert("b", 1);
  EXPECT_THROW(writer.insert("a", 1), shell::Error);
  EXPECT_THROW(writer.insert("b", 2), shell::Error);
}

}  // namespace
}  // namespace japanese
