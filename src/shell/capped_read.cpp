/*
 * Opens a path, checks on the open descriptor that it is a regular file, and reads it up to a cap,
 * with helpers that word sizes for messages. Both read_file and regular_file_size go through
 * open_regular_file and keep using its descriptor, so a path swapped meanwhile changes nothing.
 * Failures are thrown as Error.
 */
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
  // Only exact multiples take the larger unit: 1.5 GiB prints as "1536 MiB", and 0 as "0 bytes".
  if (bytes > 0 && bytes % (1ull << 30) == 0) return fmt::format("{} GiB", bytes >> 30);
  if (bytes > 0 && bytes % (1ull << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

std::string rounded_size_text(uint64_t bytes) {
  constexpr uint64_t kMiB = 1ull << 20, kGiB = 1ull << 30;
  // Dividing and multiplying back drops the remainder, so size_text finds an exact multiple: 1.5
  // GiB gives "1 GiB".
  if (bytes >= kGiB) return size_text(bytes / kGiB * kGiB);
  if (bytes >= kMiB) return size_text(bytes / kMiB * kMiB);
  return size_text(bytes);
}

std::string size_limit_text(uint64_t cap) { return fmt::format("size limit of {} exceeded", rounded_size_text(cap)); }

OwnedFd open_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once; O_NOCTTY keeps a terminal
  // from becoming ours. Both matter only until the type is known.
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) throw Error(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw Error(os_error_text(errno));
  // A read-only open of a folder succeeds, so its error has to be raised here.
  if (S_ISDIR(st.st_mode)) throw Error(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) throw Error("not a regular file");
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw Error(os_error_text(errno));
  return fd;
}

uint64_t regular_file_size(const std::filesystem::path& path) {
  OwnedFd fd = open_regular_file(path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw Error(os_error_text(errno));
  return static_cast<uint64_t>(st.st_size);
}

std::string read_file(const std::filesystem::path& path, uint64_t cap) {
  OwnedFd fd = open_regular_file(path);
  std::string data;
  struct stat st {};
  // The size only reserves room; the cap is checked against what the reads produce.
  if (::fstat(fd.get(), &st) == 0 && static_cast<uint64_t>(st.st_size) <= cap)
    data.reserve(static_cast<size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error(os_error_text(errno));
    if (n == 0) return data;
    // Tested before the append, so data never exceeds the cap; a file of exactly `cap` bytes still
    // passes.
    if (data.size() + static_cast<uint64_t>(n) > cap) throw Error(size_limit_text(cap));
    data.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace shell
