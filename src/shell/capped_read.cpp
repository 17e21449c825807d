#include "shell/capped_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "shell/os_error.h"
#include "shell/owned_fd.h"
#include "shell/shell.h"

namespace shell {

std::string size_text(uint64_t bytes) {
  if (bytes > 0 && bytes % (1ull << 30) == 0) return fmt::format("{} GiB", bytes >> 30);
  if (bytes > 0 && bytes % (1ull << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

std::string size_limit_text(uint64_t cap) { return fmt::format("size limit of {} exceeded", size_text(cap)); }

std::string read_file(const std::filesystem::path& path, uint64_t cap) {
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw Error(os_error_text(errno));
  std::string data;
  struct stat st {};
  // The size only reserves room; the cap is checked against what the reads produce.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= cap)
    data.reserve(static_cast<size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error(os_error_text(errno));
    if (n == 0) return data;
    if (data.size() + static_cast<uint64_t>(n) > cap) throw Error(size_limit_text(cap));
    data.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace shell
