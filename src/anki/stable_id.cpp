// The ids of a package come from the notes' keys, so re-exporting the same notes gives the same
// ids. SipHash with keys 0 is used as a plain, stable hash, not as a keyed MAC.

#include <cstring>

#include "anki/anki.h"
#include "anki/apkg_package.h"
#include "anki/siphash.h"
#include "shell/digest.h"

namespace anki {
namespace {

constexpr uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

uint64_t read_le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

// SipHash-c-d of `data` under the 128-bit key (k0, k1).
template <int C, int D>
uint64_t siphash(uint64_t k0, uint64_t k1, std::string_view data) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  const size_t full = data.size() / 8 * 8;
  for (size_t i = 0; i < full; i += 8) {
    uint64_t m = read_le64(bytes + i);
    s.v3 ^= m;
    for (int r = 0; r < C; ++r) s.round();
    s.v0 ^= m;
  }
  uint64_t last = static_cast<uint64_t>(data.size() & 0xff) << 56;
  for (size_t i = full; i < data.size(); ++i) last |= static_cast<uint64_t>(bytes[i]) << (8 * (i - full));
  s.v3 ^= last;
  for (int r = 0; r < C; ++r) s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  for (int r = 0; r < D; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

template uint64_t siphash<2, 4>(uint64_t, uint64_t, std::string_view);
template uint64_t siphash<1, 3>(uint64_t, uint64_t, std::string_view);

int64_t stable_id_hash(std::string_view text) {
  std::string input(text);
  input.push_back('\xff');  // ends the text, as the hash of a string does in the id scheme
  uint64_t h = siphash<1, 3>(0, 0, input);
  return static_cast<int64_t>(h & 0x3FFFFFFF) + 1;
}

int64_t field_checksum(std::string_view text) {
  const std::string digest = shell::sha1(text);
  uint32_t head = 0;
  for (int i = 0; i < 4; ++i) head = (head << 8) | static_cast<uint8_t>(digest[i]);
  return static_cast<int64_t>(head);
}

}  // namespace anki
