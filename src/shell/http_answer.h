#pragma once
// An HTTP answer built by a route of the loopback server, before it is written to the socket.

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace shell {

// A part of an open file sent as an answer's body. The server reads it piece by piece while
// writing, so a range of a 2 GB video never sits in memory. Owns the descriptor.
struct FileSlice {
  FileSlice(int fd, uint64_t offset, uint64_t length) : fd(fd), offset(offset), length(length) {}
  FileSlice(const FileSlice&) = delete;
  FileSlice& operator=(const FileSlice&) = delete;
  ~FileSlice() {
    if (fd >= 0) ::close(fd);
  }

  int fd;
  uint64_t offset;
  uint64_t length;
};

struct HttpAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // written in this order
  std::string body;
  // When set, the body is this slice of a file instead of `body`.
  std::shared_ptr<const FileSlice> file = nullptr;
};

}  // namespace shell
