#include "dictdata/gzip_data.h"

#include <zlib.h>

#include <algorithm>

#include <fmt/format.h>

#include "shell/capped_read.h"
#include "shell/shell.h"

namespace dictdata {

bool is_gzip(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
         static_cast<unsigned char>(bytes[1]) == 0x8B;
}

std::string gunzip_all(std::string_view bytes, uint64_t cap, uint64_t keep) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) throw shell::Error("cannot start the gzip decoder");
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};
  // Past `limit` bytes the output is either enough (when `keep` is the smaller) or too much.
  const bool enough_at_limit = keep <= cap;
  const uint64_t limit = std::min(keep, cap);
  // The trailer's length (modulo 4 GiB) sizes the output of a one-member file exactly, so the
  // data is inflated straight into place instead of through copies of a growing buffer.
  uint64_t hint = 0;
  if (bytes.size() >= 18)
    for (int k = 3; k >= 0; --k) hint = (hint << 8) | static_cast<unsigned char>(bytes[bytes.size() - 4 + k]);
  // A cut or forged trailer can claim gigabytes; deflate never expands more than about 1032 to 1,
  // so a claim beyond that is not believed.
  hint = std::min<uint64_t>(hint, static_cast<uint64_t>(bytes.size()) * 1032);
  std::string out;
  out.resize(std::min<uint64_t>(std::max<uint64_t>(hint, 64 * 1024), limit) + 1);
  size_t used = 0;
  auto refuse_unless_enough = [&] {
    if (!enough_at_limit) throw shell::Error(shell::size_limit_text(cap));
  };
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  while (true) {
    // The buffer ends one byte past the limit, so a full buffer always has room to grow.
    if (used == out.size()) out.resize(std::min<uint64_t>(static_cast<uint64_t>(used) * 2, limit + 1));
    size_t room = std::min<size_t>(out.size() - used, 1u << 30);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    zs.avail_out = static_cast<uInt>(room);
    int rc = inflate(&zs, Z_NO_FLUSH);
    used += room - zs.avail_out;
    if (used > limit) {
      refuse_unless_enough();
      out.resize(keep);
      return out;
    }
    if (rc == Z_STREAM_END) {
      // Another member may follow (dictzip writers split large files into several).
      std::string_view rest(reinterpret_cast<const char*>(zs.next_in), zs.avail_in);
      if (!is_gzip(rest)) break;
      inflateReset(&zs);
      continue;
    }
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) throw shell::Error("unexpected end of file");
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw shell::Error(zs.msg ? zs.msg : "invalid gzip data");
  }
  out.resize(used);
  return out;
}

}  // namespace dictdata
