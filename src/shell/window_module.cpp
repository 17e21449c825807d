/*
 * Locates the window module next to the running executable, maps it into the process and asks it
 * for its table of functions; each failure on the way is thrown as an Error whose text begins
 * "cannot open a window".
 */
#include "shell/window_module.h"
#include "shell/os_error.h"

#include <dlfcn.h>

#include <system_error>

#include <fmt/format.h>

namespace shell {

std::filesystem::path window_module_path() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw Error(fmt::format("cannot open a window: the program's own path is unknown ({})", os_error_text(ec)));
  return exe.parent_path() / "libvarnook-window.so";
}

const WindowModule& load_window_module(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    throw Error(fmt::format("cannot open a window: the window module {} is missing", path.string()));
  // RTLD_NOW: a library the module needs that is missing fails here, with its name, not at the
  // first call into the window.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    throw Error(fmt::format("cannot open a window: the window module {} does not load: {}", path.string(),
                            why ? why : "no reason given"));
  }
  using Entry = const WindowModule* (*)();
  // The handle is closed only when the entry is absent. On success it stays open for good, because
  // the function pointers in the returned table lead into the mapped module.
  auto entry = reinterpret_cast<Entry>(dlsym(handle, kWindowModuleEntry));
  if (!entry) {
    dlclose(handle);
    throw Error(fmt::format("cannot open a window: {} is not a window module of this build", path.string()));
  }
  return *entry();
}

}  // namespace shell
