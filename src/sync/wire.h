#pragma once
// Big-endian integers and strict UTF-8 as the sync's wire formats carry them, and the one form
// of a failed stream operation: "<label>: <the transport's text>".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "shell/unicode.h"
#include "sync/stream.h"

namespace device_sync {

// Runs one stream operation; its StreamError comes out as "<label>: <text>".
template <class Fn>
auto labelled(const char* label, Fn fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const StreamError& e) {
    throw shell::Error(fmt::format("{}: {}", label, e.what()));
  }
}

inline void append_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
inline void append_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
inline void append_u64(std::vector<uint8_t>& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
inline uint64_t load_be(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | p[i];
  return v;
}
inline uint32_t load_u32(const uint8_t* p) { return static_cast<uint32_t>(load_be(p, 4)); }

// Why `text` is not strict UTF-8 (no replacement, no overlongs or surrogates), or nothing.
inline std::optional<std::string> utf8_problem(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = shell::utf8_sequence_length(text, i);
    if (n == 0) return fmt::format("invalid utf-8 sequence at byte {}", i);
    i += n;
  }
  return std::nullopt;
}

}  // namespace device_sync
