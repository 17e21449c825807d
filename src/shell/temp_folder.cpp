#include "shell/temp_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "shell/leftovers.h"
#include "shell/os_error.h"
#include "shell/shell.h"

namespace shell {
namespace {

// The folders of the TempFolders alive now, for remove_live_temp_folders.
std::mutex g_live_mu;  // guards g_live
std::set<std::filesystem::path> g_live;

void forget_live(const std::filesystem::path& path) {
  std::lock_guard lock(g_live_mu);
  g_live.erase(path);
}

}  // namespace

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
  std::lock_guard lock(g_live_mu);
  g_live.insert(path_);
}

TempFolder::TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempFolder::~TempFolder() { remove(); }

// remove_all does not follow links, so a link unpacked into the folder takes nothing outside with it.
void TempFolder::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  forget_live(path_);
  path_.clear();
}

void remove_live_temp_folders() {
  std::set<std::filesystem::path> live;
  {
    std::lock_guard lock(g_live_mu);
    live.swap(g_live);
  }
  std::error_code ec;
  for (const std::filesystem::path& path : live) std::filesystem::remove_all(path, ec);
}

}  // namespace shell
