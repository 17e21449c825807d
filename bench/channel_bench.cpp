// Start-up and channel round trip of the real binary: time from exec to the READY line of a
// headless run, beside the time from exec to exit of varnook-invoke running host_os (the same
// set-up on the same folders, without the server and the main loop: the floor), the two taken in
// turn; then 10,000 sequential host_os calls over the WebSocket channel (median and p99).
//
//   channel_bench <path to varnook> <path to varnook-invoke> [start-up runs, at least 10]

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>

#include "headless_app.h"
#include "temp_folder.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

namespace {

using bench::Channel;
using bench::HeadlessApp;
using bench::percentile;
using bench::use_home;

// Milliseconds from exec to exit of `varnook-invoke host_os`, its output discarded.
double run_invoke(const char* exe, const std::filesystem::path& home) {
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    use_home(home);
    execl(exe, exe, "host_os", nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fmt::print(stderr, "varnook-invoke host_os failed\n");
    std::exit(1);
  }
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string median_and_spread(const std::vector<double>& v) {
  return fmt::format("median {:.1f} ms (spread {:.1f}-{:.1f})", median(v), percentile(v, 0.0), percentile(v, 1.0));
}

int run(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fmt::print(stderr, "usage: channel_bench <varnook> <varnook-invoke> [start-up runs]\n");
    return 2;
  }
  const int runs = std::max(10, argc == 4 ? std::atoi(argv[3]) : 10);
  bench::TempFolder home_folder("varnook-bench");
  const std::filesystem::path& home = home_folder.path();

  // The first start creates the database; neither side's figure includes that.
  bench::stop_headless(bench::start_headless(argv[1], home));
  std::vector<double> ready;
  std::vector<double> invoke;
  HeadlessApp app{};
  for (int i = 0; i < runs; ++i) {
    if (app.pid) bench::stop_headless(app);
    invoke.push_back(run_invoke(argv[2], home));
    app = bench::start_headless(argv[1], home);
    ready.push_back(app.ms_to_ready);
  }

  asio::io_context ioc;
  Channel channel(ioc, app);

  constexpr int kCalls = 10'000;
  std::vector<double> micros;
  micros.reserve(kCalls);
  beast::flat_buffer buffer;
  for (int i = 0; i < kCalls; ++i) {
    std::string call = Channel::call_frame(i, "host_os", "{}");
    auto t0 = Clock::now();
    channel.write(call);
    channel.read(buffer);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    buffer.consume(buffer.size());
  }
  channel.close();
  bench::stop_headless(app);

  fmt::print(
      "exec to READY, headless ({} starts): {}; varnook-invoke host_os, exec to exit: {}; ratio {:.2f}   "
      "(goal: READY under 100 ms)\n",
      runs, median_and_spread(ready), median_and_spread(invoke), median(ready) / median(invoke));
  fmt::print(
      "host_os round trip over the channel ({} calls): median {:.1f} us, p99 {:.1f} us   (goal: median under 100 us)\n",
      kCalls, percentile(micros, 0.5), percentile(micros, 0.99));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "channel_bench: %s\n", e.what());
  } catch (...) {
    std::fputs("channel_bench: unknown failure\n", stderr);
  }
  return 1;
}
