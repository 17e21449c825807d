#include "shell/process.h"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "shell/json_store.h"
#include "shell/os_error.h"

namespace shell {
namespace {

std::string g_executable;
std::vector<std::string> g_argv;

}  // namespace

void remember_start_command(int argc, char** argv) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  g_executable = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(argc > 0 ? argv[0] : "");
  g_argv.assign(argv, argv + argc);
}

void restart_process() {
  StoreRegistry::get().flush_all();
  std::vector<char*> args;
  for (std::string& a : g_argv) args.push_back(a.data());
  args.push_back(nullptr);
  // The listening sockets and other descriptors must not leak into the new process.
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  std::fflush(nullptr);
  ::execv(g_executable.c_str(), args.data());
  fmt::print(stderr, "[tavesh] restart failed: {}\n", os_error_text(errno));
}

}  // namespace shell
