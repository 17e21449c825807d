/*
 * Works out the per-user data and cache folders from the environment, and the resources folder
 * from the executable's location. It only computes paths and creates none of them.
 */
#include <cstdlib>
#include <system_error>

#include <unistd.h>

#include "shell/shell.h"

namespace shell {
namespace {

constexpr const char* kIdentifier = "com.tollenvaart.varnook";

std::filesystem::path env_path(const char* name) {
  // Unset and empty count alike: both give an empty path, which the caller replaces with its
  // default.
  const char* value = std::getenv(name);
  if (!value || !*value) return {};
  std::filesystem::path p(value);
  // XDG says relative values are invalid and must be ignored.
  return p.is_absolute() ? p : std::filesystem::path();
}

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

}  // namespace

Paths Paths::from_environment() {
  std::filesystem::path home = env_path("HOME");
  if (home.empty()) home = "/";
  std::filesystem::path data = env_path("XDG_DATA_HOME");
  if (data.empty()) data = home / ".local/share";
  std::filesystem::path cache = env_path("XDG_CACHE_HOME");
  if (cache.empty()) cache = home / ".cache";

  Paths paths;
  paths.data_dir = data / kIdentifier;
  paths.cache_dir = cache / kIdentifier;
  paths.exe_dir = executable_dir();
  std::error_code ec;
  paths.resources_dir = paths.exe_dir / "resources";
  // With `ec` a failed check yields false instead of throwing, and the installed layout is used:
  // an executable in /usr/bin looks under /usr/share.
  if (!std::filesystem::is_directory(paths.resources_dir, ec))
    paths.resources_dir = paths.exe_dir.parent_path() / "share/varnook/resources";
  return paths;
}

}  // namespace shell
