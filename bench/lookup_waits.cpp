// Lookups that wait on an unreachable online translator against the page's other calls, on the
// real binary. The translator is a stand-in that accepts and never answers (a network that drops
// packets); no dictionary is installed, so every lookup falls back to it.
//   1. One page sends 4 `lookup_word` calls, then asks `get_books` and an offline-only lookup.
//   2. Three pages send 4 such lookups each; a fourth page asks `get_books`.
// Each call's time to its answer is taken beside the same call to an idle instance of the app
// (the floor), the two in turn. With a second binary (e.g. a build of an older commit) both run.
//
//   lookup_waits <path to varnook> [path to an older varnook to compare]

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
using bench::SilentServer;

constexpr int kHungPerPage = 4;
constexpr int kRounds = 10;

std::string lookup_args(const std::string& word, bool offline_only) {
  return fmt::format(R"({{"word":"{}","sourceLang":"de","targetLang":"en","offlineOnly":{}}})", word,
                     offline_only ? "true" : "false");
}

std::string summary(const std::vector<double>& v) {
  return fmt::format("first {:.2f} ms, median {:.2f} ms (spread {:.2f}-{:.2f})", v.front(), percentile(v, 0.5),
                     percentile(v, 0.0), percentile(v, 1.0));
}

// Waits until the stand-in holds `count` connections, for at most 10 s: the lookups are then
// under way. An older build may start fewer of them at once.
void wait_for_lookups(const SilentServer& translator, int count) {
  const auto from = Clock::now();
  while (translator.accepted() < count && Clock::now() - from < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// `asking` times `cmd` in rounds beside `floor`, the same call to an idle app.
void time_rounds(const char* what, Channel& asking, Channel& floor, const std::string& cmd, const std::string& args,
                 int& next_id) {
  std::vector<double> loaded, unloaded;
  for (int i = 0; i < kRounds; ++i) {
    loaded.push_back(asking.answer_time(next_id++, cmd, args));
    unloaded.push_back(floor.answer_time(next_id++, cmd, args));
  }
  fmt::print("  {}: {};   idle app: {}\n", what, summary(loaded), summary(unloaded));
}

void measure(const char* exe) {
  fmt::print("{}:\n", exe);
  SilentServer translator;
  const std::string url = fmt::format("http://127.0.0.1:{}", translator.port());
  setenv("TAVESH_GT_API_URL", url.c_str(), 1);
  setenv("TAVESH_GT_WEB_URL", url.c_str(), 1);
  bench::TempFolder same_home("varnook-lookup-same"), others_home("varnook-lookup-others"),
      idle_home("varnook-lookup-idle");
  HeadlessApp same = bench::start_headless(exe, same_home.path());
  HeadlessApp others = bench::start_headless(exe, others_home.path());
  HeadlessApp idle = bench::start_headless(exe, idle_home.path());
  asio::io_context ioc;
  Channel floor(ioc, idle);
  int id = 1;
  floor.answer_time(id++, "get_books", "{}");  // the database is open and warm

  {
    Channel page(ioc, same);
    page.answer_time(id++, "get_books", "{}");
    for (int i = 0; i < kHungPerPage; ++i)
      page.send(id++, "lookup_word", lookup_args(fmt::format("zorblax{}", i), false));
    wait_for_lookups(translator, kHungPerPage);
    fmt::print(" one page with {} lookups waiting on the translator ({} rounds):\n", kHungPerPage, kRounds);
    time_rounds("its get_books", page, floor, "get_books", "{}", id);
    time_rounds("its offline-only lookup", page, floor, "lookup_word", lookup_args("haus", true), id);
    page.drop();
  }

  {
    const int held = translator.accepted();
    std::vector<std::unique_ptr<Channel>> pages;
    for (int p = 0; p < 3; ++p) {
      pages.push_back(std::make_unique<Channel>(ioc, others));
      for (int i = 0; i < kHungPerPage; ++i)
        pages.back()->send(id++, "lookup_word", lookup_args(fmt::format("quux{}x{}", p, i), false));
    }
    wait_for_lookups(translator, held + 3 * kHungPerPage);
    Channel page(ioc, others);
    fmt::print(" three pages with {} such lookups each ({} rounds):\n", kHungPerPage, kRounds);
    time_rounds("a fourth page's get_books", page, floor, "get_books", "{}", id);
    for (auto& p : pages) p->drop();
  }
  fmt::print("  (goal: every answer under 100 ms)\n");
  bench::stop_headless(same);
  bench::stop_headless(others);
  bench::stop_headless(idle);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc != 2 && argc != 3) {
    std::fputs("usage: lookup_waits <varnook> [older varnook]\n", stderr);
    return 2;
  }
  try {
    for (int i = 1; i < argc; ++i) measure(argv[i]);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lookup_waits: %s\n", e.what());
  } catch (...) {
    std::fputs("lookup_waits: unknown failure\n", stderr);
  }
  return 1;
}
