#include "shell/temp_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "shell/leftovers.h"
#include "shell/os_error.h"
#include "shell/shell.h"

namespace shell {

TempFolder::TempFolder(const std::filesystem::path& parent) {
  std::error_code ec;
  std::filesystem::path base = parent;
  if (base.empty()) {
    // TMPDIR read as it stands: the library's lookup refuses a folder that does not exist yet.
    const char* tmpdir = std::getenv("TMPDIR");
    base = tmpdir && *tmpdir ? std::filesystem::path(tmpdir) : std::filesystem::temp_directory_path(ec);
    if (!ec) std::filesystem::create_directories(base, ec);
  }
  if (!ec) base = std::filesystem::absolute(base, ec);
  if (ec) throw Error(os_error_text(ec.value()));
  // The process tag lets the next start remove a folder whose owner was killed before its
  // destructor ran (see sweep_leftovers).
  std::string pattern = (base / ("varnook-" + process_tag() + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw Error(os_error_text(errno));
  path_ = pattern;
}

TempFolder::TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempFolder::~TempFolder() { remove(); }

// remove_all does not follow links, so a link unpacked into the folder takes nothing outside with it.
void TempFolder::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

}  // namespace shell
