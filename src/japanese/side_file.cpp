/*
 * Fills a uniquely named temporary beside the target, then renames it into place; an error after
 * its creation unlinks it and throws.
 */
#include "japanese/side_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "shell/os_error.h"
#include "shell/shell.h"

namespace japanese {

void write_file_replacing(const std::filesystem::path& target, std::string_view bytes) {
  std::string side = target.string() + ".tmp-XXXXXX";
  const int fd = ::mkstemp(side.data());
  if (fd < 0) throw shell::Error(shell::os_error_text(errno));
  // The code arrives by value because close and unlink may overwrite errno.
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(side.c_str());
    throw shell::Error(shell::os_error_text(err));
  };
  // A write may be short: if 4 of 10 bytes go out, the next call offers the remaining 6.
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    done += size_t(n);
  }
  // mkstemp creates files as 0600; without fchmod the target would become owner-only.
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    // A failed close may have lost data; never retried (the descriptor is gone either way).
    const int err = errno;
    ::unlink(side.c_str());
    throw shell::Error(shell::os_error_text(err));
  }
  if (std::rename(side.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(side.c_str());
    throw shell::Error(shell::os_error_text(err));
  }
}

}  // namespace japanese
