#pragma once
// Caps on what reading a source may inflate or unpack. Defaults for real use; tests lower them.
//
// Two bounds hold together for compressed data. An absolute cap per kind of file, generous enough
// for the largest real dictionaries. And a cap against the compressed size: dictionary text,
// markup and JSON deflate (or xz) to no less than about a twentieth of their size, while a
// decompression bomb expands a thousandfold; so nothing may expand more than `max_ratio` times
// its compressed size, above a small floor where a ratio says little. Where a format declares
// sizes (a ZIP's central directory, a tar header, the .ifo's idxfilesize, the .idx offsets that
// say how much of a .dict is read), the declared size is checked first and the bytes produced may
// not pass it, so most refusals come before anything is inflated.

#include <algorithm>
#include <cstdint>

namespace dictdata {

inline constexpr uint64_t kMiB = uint64_t{1} << 20;
inline constexpr uint64_t kGiB = uint64_t{1} << 30;

struct Limits {
  uint64_t inflated_file = 2 * kGiB;    // a decompressed .idx, .dict or .dict.dz
  uint64_t zip_entry = 2 * kGiB;        // one entry of a StarDict ZIP
  uint64_t zip_total = 4 * kGiB;        // all entries of a StarDict ZIP
  uint64_t yomitan_entry = 256 * kMiB;  // index.json or one bank
  uint64_t yomitan_total = 4 * kGiB;    // all entries of a Yomitan ZIP
  uint64_t tar_total = 4 * kGiB;        // a dictd .tar.xz unpacked
  uint64_t gunzip_output = 4 * kGiB;    // the JMdict database
  uint64_t max_ratio = 100;             // expanded bytes per compressed byte
  uint64_t ratio_floor = 4 * kMiB;      // what any compressed input may expand to
  // The article bytes an import may read, against the bytes of its data: an index may list an
  // article under several headwords, but not one article under hundreds of thousands.
  uint64_t article_reads_ratio = 16;
  uint64_t article_reads_floor = 64 * kMiB;
};

// The longest value (lemma, senses, reading) one row of a dictionary file may hold: word lookup
// reads dictionary files as untrusted input, refusing longer values (db::kUntrustedValueLimit),
// so an import that stored one would install a word whose every lookup fails.
inline constexpr uint64_t kEntryValueLimit = 16 * kMiB;

inline const Limits& default_limits() {
  static const Limits limits;
  return limits;
}

// The most that `compressed` bytes may expand to when `cap` is the absolute cap of their kind.
inline uint64_t expansion_cap(const Limits& limits, uint64_t compressed, uint64_t cap) {
  const uint64_t by_ratio = compressed > UINT64_MAX / limits.max_ratio ? UINT64_MAX : compressed * limits.max_ratio;
  return std::min(cap, std::max(limits.ratio_floor, by_ratio));
}

// The most article bytes the rows of an import may carry in all, for `data` bytes of articles.
inline uint64_t article_reads_cap(const Limits& limits, uint64_t data) {
  const uint64_t by_ratio =
      data > UINT64_MAX / limits.article_reads_ratio ? UINT64_MAX : data * limits.article_reads_ratio;
  return std::max(limits.article_reads_floor, by_ratio);
}

}  // namespace dictdata
