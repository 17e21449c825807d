#pragma once
// Caps on what reading a source may inflate or unpack. Defaults for real use; tests lower them.

#include <cstdint>

namespace dictdata {

inline constexpr uint64_t kMiB = uint64_t{1} << 20;
inline constexpr uint64_t kGiB = uint64_t{1} << 30;

struct Limits {
  uint64_t inflated_file = 2 * kGiB;     // a decompressed .idx, .dict or .dict.dz
  uint64_t zip_entry = 2 * kGiB;         // one entry of a StarDict ZIP
  uint64_t zip_total = 4 * kGiB;         // all entries of a StarDict ZIP
  uint64_t yomitan_entry = 256 * kMiB;   // index.json or one bank
  uint64_t tar_total = 4 * kGiB;         // a dictd .tar.xz unpacked
  uint64_t gunzip_output = 4 * kGiB;     // the JMdict database
};

inline const Limits& default_limits() {
  static const Limits limits;
  return limits;
}

}  // namespace dictdata
