// The app's memory after large answers, on the real binary: a vocabulary of 4,000 words with
// definitions of 5 KB each (a 20 MB answer for a page of every word). First one page asks for that
// page 15 times, 200 ms after each answer (a learner paging): the median time of an answer, which
// a trim of the heap between two answers makes pay for fresh pages. Then two pages ask for it
// 3 times each, 2 calls at a time, and read the answers; then both pages close. Prints the
// app's resident memory before, at its peak while the answers go out, once they are all read,
// and each few seconds up to a minute after the pages closed. Then two new pages ask 2 such
// pages each and close while the answers are being built (nobody reads them): resident memory
// again until a minute after. With a second binary (e.g. a build of an older commit) both run.
//
//   answer_memory <path to varnook> [path to an older varnook to compare]

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>

#include "headless_app.h"
#include "temp_folder.h"

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

using bench::Channel;
using bench::HeadlessApp;
using bench::resident_kib;

constexpr int kWords = 4000;
constexpr size_t kDefinitionBytes = 5000;
constexpr int kRounds = 3;
constexpr int kCallsAtOnce = 2;
constexpr int kPagings = 15;
constexpr std::chrono::milliseconds kPagingPause(200);

const char* kPageArgs =
    R"({"sourceLang":"de","targetLang":"en","statusFilter":null,"search":null,"sourceKind":null,"sourceId":null,)"
    R"("limit":-1})";

void seed(Channel& page, int& id) {
  std::string definition;
  while (definition.size() < kDefinitionBytes) definition += "a long gloss with examples and usage notes; ";
  for (int i = 0; i < kWords; ++i) {
    std::string answer;
    page.answer_time(id++, "upsert_vocab_word",
                     fmt::format(R"({{"word":"wort{}","sourceLang":"de","targetLang":"en","status":1,)"
                                 R"("definition":"{}","phonetic":null,"lessonId":null,"example":null}})",
                                 i, definition),
                     &answer);
    if (answer.find(R"("ok":true)") == std::string::npos) throw std::runtime_error("seeding failed: " + answer);
  }
}

// " 1 s: <KiB>; 5 s: ..." the app's resident memory at each mark after `from`.
std::string trace_after(pid_t pid, Clock::time_point from) {
  std::string trace;
  for (int s : {1, 5, 10, 20, 60}) {
    std::this_thread::sleep_until(from + std::chrono::seconds(s));
    trace += fmt::format(" {} s: {} KiB;", s, resident_kib(pid));
  }
  return trace;
}

// Reads `count` frames, the answers to a page's calls.
void read_answers(Channel& page, int count) {
  for (int i = 0; i < count; ++i) {
    boost::beast::flat_buffer buffer;
    page.read(buffer);
  }
}

void measure(const char* exe) {
  bench::TempFolder home("varnook-answer-memory");
  HeadlessApp app = bench::start_headless(exe, home.path());
  asio::io_context ioc;
  int id = 1;
  {
    Channel setup(ioc, app);
    seed(setup, id);
    setup.drop();
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // A learner paging through: one page asks for the large page again a short while after each
  // answer arrived. Each answer's time, from the call to its last byte read.
  {
    Channel pager(ioc, app);
    std::vector<double> ms;
    for (int i = 0; i < kPagings; ++i) {
      std::this_thread::sleep_for(kPagingPause);
      ms.push_back(pager.answer_time(id++, "get_vocab_page", kPageArgs));
    }
    pager.drop();
    std::sort(ms.begin(), ms.end());
    fmt::print("{}: the next large answer, {} asked {} ms apart: median {:.1f} ms (spread {:.1f}-{:.1f})\n", exe,
               kPagings, kPagingPause.count(), ms[ms.size() / 2], ms.front(), ms.back());
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  const long before = resident_kib(app.pid);

  std::atomic<bool> sampling{true};
  std::atomic<long> peak{before};
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak.load(), resident_kib(app.pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto first = std::make_unique<Channel>(ioc, app);
  auto second = std::make_unique<Channel>(ioc, app);
  const auto t0 = Clock::now();
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kCallsAtOnce; ++i) {
      first->send(id++, "get_vocab_page", kPageArgs);
      second->send(id++, "get_vocab_page", kPageArgs);
    }
    read_answers(*first, kCallsAtOnce);
    read_answers(*second, kCallsAtOnce);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  sampling = false;
  sampler.join();
  const long read_all = resident_kib(app.pid);
  first->drop();
  second->drop();
  fmt::print(
      "{}: resident memory {} KiB before; peak {} KiB while {} pages of {} words ({} KB definitions) went out "
      "({:.1f} s); {} KiB once all were read; after both pages closed:{}\n",
      exe, before, peak.load(), 2 * kRounds * kCallsAtOnce, kWords, kDefinitionBytes / 1000, seconds, read_all,
      trace_after(app.pid, Clock::now()));

  // Pages that go while their answers are built: both close as soon as the first answer starts
  // to arrive, so the rest are made, or sent, for nobody.
  const long settled = resident_kib(app.pid);
  first = std::make_unique<Channel>(ioc, app);
  second = std::make_unique<Channel>(ioc, app);
  for (int i = 0; i < kCallsAtOnce; ++i) {
    first->send(id++, "get_vocab_page", kPageArgs);
    second->send(id++, "get_vocab_page", kPageArgs);
  }
  first->wait_readable();
  const long grown = resident_kib(app.pid);
  first->drop();
  second->drop();
  fmt::print(
      "  two pages that asked {} such pages and closed at the first answer: {} KiB before, {} KiB then; after:{}\n",
      2 * kCallsAtOnce, settled, grown, trace_after(app.pid, Clock::now()));
  bench::stop_headless(app);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc != 2 && argc != 3) {
    std::fputs("usage: answer_memory <varnook> [older varnook]\n", stderr);
    return 2;
  }
  try {
    for (int i = 1; i < argc; ++i) measure(argv[i]);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "answer_memory: %s\n", e.what());
  } catch (...) {
    std::fputs("answer_memory: unknown failure\n", stderr);
  }
  return 1;
}
