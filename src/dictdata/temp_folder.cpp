/*
 * Creates and removes a temporary folder, reads files whole under a size cap, and copies files by
 * name. The path doubles as the mark of ownership: while it is set, the destructor deletes the
 * tree.
 */
#include "dictdata/temp_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "dictdata/limits.h"
#include "shell/os_error.h"
#include "shell/shell.h"

namespace dictdata {

namespace fs = std::filesystem;

TempFolder::TempFolder(const fs::path& parent) {
  std::error_code ec;
  fs::path base = parent.empty() ? fs::temp_directory_path(ec) : parent;
  if (ec) throw shell::Error(ec.message());
  std::string pattern = (base / "varnook-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards.
  if (!::mkdtemp(pattern.data())) throw shell::Error(shell::os_error_text(errno));
  path_ = pattern;
}

// Emptying the source's path leaves one owner to delete the folder.
TempFolder::TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  // With an error code, a failed removal does not throw out of the destructor.
  fs::remove_all(path_, ec);
}

std::string read_whole_file(const fs::path& path, uint64_t cap) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw shell::Error(shell::os_error_text(errno));
  std::string data;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= cap)
    data.reserve(static_cast<size_t>(st.st_size));
  char buffer[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      throw shell::Error(shell::os_error_text(err));
    }
    if (n == 0) break;
    // The size from fstat only guides the reservation; a file may grow or report none, so the
    // bytes read are what counts. Exactly `cap` bytes pass.
    if (data.size() + static_cast<uint64_t>(n) > cap) {
      ::close(fd);
      throw shell::Error(size_limit_text(cap));
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

void copy_into(const fs::path& from, const fs::path& dir) {
  std::error_code ec;
  fs::copy_file(from, dir / from.filename(), fs::copy_options::overwrite_existing, ec);
}

}  // namespace dictdata
