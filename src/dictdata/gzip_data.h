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

// gunzip_all from one open file into another, a block at a time, for data too large to hold;
// answers the bytes written (at most `keep`). Throws as gunzip_all does, or with the system's
// text when a read or a write fails.
uint64_t gunzip_file_to(int from_fd, int to_fd, uint64_t cap, uint64_t keep = UINT64_MAX);

}  // namespace dictdata
