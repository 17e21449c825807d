// The real app started headless for a benchmark: fresh folders under `home`, the READY line read,
// the channel's port and token taken from it; and the percentiles the benchmarks print.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

struct HeadlessApp {
  pid_t pid = 0;
  std::string port;
  std::string token;
  double ms_to_ready = 0;
};

// Points the process's folders at `home`; the yt-dlp update check at start asks a loopback
// address where nothing listens, so nothing leaves the machine.
inline void use_home(const std::filesystem::path& home) {
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("TAVESH_GITHUB_API_URL", "http://127.0.0.1:9", 1);
}

inline HeadlessApp start_headless(const char* exe, const std::filesystem::path& home) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    use_home(home);
    execl(exe, exe, "--headless", nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (line.rfind("READY url=", 0) != 0) throw std::runtime_error("no READY line: " + line);
  // READY url=http://localhost:<port>/#token=<hex>&assetToken=<hex>
  const std::string url = line.substr(10);
  const size_t port_begin = url.find(':', 5) + 1;
  const size_t token_begin = url.find("#token=") + 7;
  return {pid, url.substr(port_begin, url.find('/', port_begin) - port_begin),
          url.substr(token_begin, url.find('&', token_begin) - token_begin), ms};
}

inline void stop_headless(const HeadlessApp& app) {
  kill(app.pid, SIGTERM);
  waitpid(app.pid, nullptr, 0);
}

inline double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace bench
