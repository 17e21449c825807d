// One page's slow calls against another page's calls, on the real binary:
//   1. Page A sends 4,000 `ankiconnect_ping` calls to a stand-in AnkiConnect that accepts and never
//      answers, without reading the answers; page B then asks `get_books`. Then A closes its
//      channel and the flooded app's resident memory is followed until it is back near where it
//      began.
//   2. Page C opens four channels and sends 100 such pings on each; page D then asks a slow call
//      of its own, `ankiconnect_ping` to a port where nothing listens (answered with an error at
//      once when it runs).
// B's and D's round trips are timed beside the same call to a second, idle instance of the app
// (the floor), the two taken in turn.
//
//   fairness_bench <path to varnook> [calls, default 4000]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>

#include "headless_app.h"
#include "silent_server.h"
#include "temp_folder.h"

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

using bench::Channel;
using bench::HeadlessApp;
using bench::percentile;
using bench::resident_kib;
using bench::SilentServer;

std::string summary(const std::vector<double>& v) {
  return fmt::format("median {:.2f} ms (spread {:.2f}-{:.2f})", percentile(v, 0.5), percentile(v, 0.0),
                     percentile(v, 1.0));
}

int run(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fmt::print(stderr, "usage: fairness_bench <varnook> [calls]\n");
    return 2;
  }
  const int calls = argc == 3 ? std::max(1, std::atoi(argv[2])) : 4000;
  bench::TempFolder flooded_home("varnook-fairness");
  bench::TempFolder idle_home("varnook-fairness-idle");
  SilentServer anki;
  HeadlessApp flooded = bench::start_headless(argv[1], flooded_home.path());
  HeadlessApp idle = bench::start_headless(argv[1], idle_home.path());
  asio::io_context ioc;
  Channel page_b(ioc, flooded);
  Channel floor(ioc, idle);
  page_b.round_trip(0, "get_books");  // the database is open and warm on both sides
  floor.round_trip(0, "get_books");
  const long rss_before = resident_kib(flooded.pid);

  {
    auto page_a = std::make_unique<Channel>(ioc, flooded);
    const std::string args = fmt::format(R"({{"host":"http://127.0.0.1:{}"}})", anki.port());
    for (int i = 0; i < calls; ++i) page_a->send(i, "ankiconnect_ping", args);
    // The pings are under way once the stand-in holds connections.
    const auto waited_from = Clock::now();
    while (anki.accepted() == 0 && Clock::now() - waited_from < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const long rss_flooded = resident_kib(flooded.pid);

    constexpr int kRounds = 30;
    std::vector<double> loaded, unloaded;
    for (int i = 1; i <= kRounds; ++i) {
      loaded.push_back(page_b.round_trip(i, "get_books"));
      unloaded.push_back(floor.round_trip(i, "get_books"));
    }
    fmt::print(
        "get_books from page B while page A has {} ankiconnect_ping calls to a silent server pending ({} rounds): "
        "first {:.2f} ms, {};   the same call to an idle app: {}; ratio of medians {:.2f}   "
        "(goal: every answer under 100 ms)\n",
        calls, kRounds, loaded.front(), summary(loaded), summary(unloaded),
        percentile(loaded, 0.5) / percentile(unloaded, 0.5));
    fmt::print("resident memory: {} KiB before the flood, {} KiB with it pending\n", rss_before, rss_flooded);
    page_a->drop();
  }

  // Resident memory after page A closed, each second for 15 s.
  const auto closed = Clock::now();
  std::string trace;
  double back_after = -1;
  for (int second = 1; second <= 15; ++second) {
    std::this_thread::sleep_until(closed + std::chrono::seconds(second));
    const long rss = resident_kib(flooded.pid);
    trace += fmt::format(" {}", rss);
    if (back_after < 0 && rss <= rss_before + 8 * 1024) back_after = second;
  }
  fmt::print("resident memory after page A closed, each second (KiB):{}\n", trace);
  if (back_after > 0)
    fmt::print("back within 8 MiB of the start {} s after the close   (goal: within 10 s)\n", back_after);
  else fmt::print("not back within 8 MiB of the start after 15 s   (goal: within 10 s)\n");

  // One page on four channels fills the slow lane as far as it may.
  {
    SilentServer hung;
    const std::string hung_args = fmt::format(R"({{"host":"http://127.0.0.1:{}"}})", hung.port());
    std::vector<std::unique_ptr<Channel>> page_c;
    page_c.reserve(4);
    for (int c = 0; c < 4; ++c) page_c.push_back(std::make_unique<Channel>(ioc, flooded, "page-c"));
    for (int i = 0; i < 100; ++i)
      for (auto& channel : page_c) channel->send(i, "ankiconnect_ping", hung_args);
    const auto waited_from = Clock::now();
    int held = 0;  // the stand-in's count once it has stopped growing for 500 ms
    while (Clock::now() - waited_from < std::chrono::seconds(10)) {
      held = hung.accepted();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (held > 0 && hung.accepted() == held) break;
    }
    Channel page_d(ioc, flooded, "page-d");
    Channel idle_d(ioc, idle, "page-d");
    const std::string refused_args = R"({"host":"http://127.0.0.1:9"})";
    std::vector<double> loaded, unloaded;
    for (int i = 1; i <= 3; ++i) {  // few rounds: before the lanes were shared, each waited out a ping's time-out
      loaded.push_back(page_d.answer_time(10'000 + i, "ankiconnect_ping", refused_args));
      unloaded.push_back(idle_d.answer_time(10'000 + i, "ankiconnect_ping", refused_args));
    }
    fmt::print(
        "a slow call (ankiconnect_ping, refused at once) from page D while page C has 4 channels x 100 pings to a "
        "silent server ({} of them running): first {:.2f} ms, {};   the same call to an idle app: {}   "
        "(goal: under 1 s)\n",
        held, loaded.front(), summary(loaded), summary(unloaded));
    for (auto& channel : page_c) channel->drop();
  }
  bench::stop_headless(flooded);
  bench::stop_headless(idle);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fairness_bench: %s\n", e.what());
  } catch (...) {
    std::fputs("fairness_bench: unknown failure\n", stderr);
  }
  return 1;
}
