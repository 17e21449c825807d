#pragma once
// gzip data held in memory: StarDict's .idx.gz and .dict.dz, dictd's .dict.dz.

#include <cstdint>
#include <string>
#include <string_view>

namespace dictdata {

// True when `bytes` start with the gzip magic 1F 8B.
bool is_gzip(std::string_view bytes);

// Inflates every member of a gzip stream, but no further than its first `keep` bytes: what lies
// beyond them is never inflated (nor checked). Throws shell::Error with the cause alone (zlib's
// text, or "size limit of {} exceeded" when more than `cap` bytes would come out before `keep`
// is reached); callers put it in their template.
std::string gunzip_all(std::string_view bytes, uint64_t cap, uint64_t keep = UINT64_MAX);

}  // namespace dictdata
