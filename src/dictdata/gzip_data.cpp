#include "dictdata/gzip_data.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "shell/capped_read.h"
#include "shell/os_error.h"
#include "shell/shell.h"

namespace dictdata {

namespace {

// A zlib stream that reads gzip members, ended with its owner.
struct GzipDecoder {
  GzipDecoder() {
    if (inflateInit2(&zs, 15 + 16) != Z_OK) throw shell::Error("cannot start the gzip decoder");
  }
  ~GzipDecoder() { inflateEnd(&zs); }
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;
  z_stream zs{};
};

}  // namespace

bool is_gzip(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
         static_cast<unsigned char>(bytes[1]) == 0x8B;
}

std::string gunzip_all(std::string_view bytes, uint64_t cap, uint64_t keep) {
  GzipDecoder decoder;
  z_stream& zs = decoder.zs;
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

namespace {

void write_all(int fd, const unsigned char* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw shell::Error(shell::os_error_text(errno));
    bytes += n;
    size -= static_cast<size_t>(n);
  }
}

// Appends what `fd` has next to the unread input (moved to the front); false at its end.
bool refill(int fd, std::vector<unsigned char>& input, z_stream& zs) {
  std::memmove(input.data(), zs.next_in, zs.avail_in);
  while (true) {
    ssize_t n = ::read(fd, input.data() + zs.avail_in, input.size() - zs.avail_in);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw shell::Error(shell::os_error_text(errno));
    zs.next_in = input.data();
    zs.avail_in += static_cast<uInt>(n);
    return n > 0;
  }
}

}  // namespace

uint64_t gunzip_file_to(int from_fd, int to_fd, uint64_t cap, uint64_t keep) {
  GzipDecoder decoder;
  z_stream& zs = decoder.zs;
  std::vector<unsigned char> input(256 * 1024), block(256 * 1024);
  zs.next_in = input.data();
  bool more = refill(from_fd, input, zs);
  uint64_t written = 0;
  while (true) {
    if (zs.avail_in == 0 && more) more = refill(from_fd, input, zs);
    zs.next_out = block.data();
    zs.avail_out = static_cast<uInt>(block.size());
    int rc = inflate(&zs, Z_NO_FLUSH);
    size_t produced = block.size() - zs.avail_out;
    if (written + produced > keep && keep <= cap) {
      write_all(to_fd, block.data(), static_cast<size_t>(keep - written));
      return keep;
    }
    written += produced;
    if (written > cap) throw shell::Error(shell::size_limit_text(cap));
    write_all(to_fd, block.data(), produced);
    if (rc == Z_STREAM_END) {
      // Another member may follow, as in gunzip_all.
      if (zs.avail_in < 2 && more) more = refill(from_fd, input, zs);
      if (!is_gzip(std::string_view(reinterpret_cast<const char*>(zs.next_in), zs.avail_in))) return written;
      inflateReset(&zs);
      continue;
    }
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && !more) throw shell::Error("unexpected end of file");
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw shell::Error(zs.msg ? zs.msg : "invalid gzip data");
  }
}

}  // namespace dictdata
