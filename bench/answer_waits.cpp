// Calls waiting while large answers go out, on the real binary: a vocabulary of 4,000 words with
// definitions of 10 KB each (a page of every word is a 40 MB answer).
//   - Pages A and B, side by side, each ask for that page again and again, one call at a time,
//     and read the answers, while page C asks `get_books` every 20 ms. C's round trips are timed,
//     and beside each the same call to a second, idle instance of the app (the floor).
//   - Meanwhile A and B also ask `get_books` on their own channel once their large answer has
//     begun to arrive: how long a page's small answer waits behind its own large one.
//   - Then one page asks for two such pages at once on one channel and reads both: whether it
//     keeps its channel.
// With a second binary (e.g. a build of an older commit) the binaries take turns, run by run.
//
//   answer_waits <path to varnook> [path to an older varnook to compare]
//   (RUNS, default 3: runs of each binary)

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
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
using bench::percentile;

constexpr int kWords = 4000;
constexpr size_t kDefinitionBytes = 10000;
constexpr int kRounds = 5;  // large answers each of pages A and B asks for, one after the other

const char* kPageArgs =
    R"({"sourceLang":"de","targetLang":"en","statusFilter":null,"search":null,"sourceKind":null,"sourceId":null,)"
    R"("limit":-1})";

void seed(Channel& page) {
  std::string definition;
  while (definition.size() < kDefinitionBytes) definition += "a long gloss with examples and usage notes; ";
  for (int i = 0; i < kWords; ++i) {
    std::string answer;
    page.answer_time(i + 1, "upsert_vocab_word",
                     fmt::format(R"({{"word":"wort{}","sourceLang":"de","targetLang":"en","status":1,)"
                                 R"("definition":"{}","phonetic":null,"lessonId":null,"example":null}})",
                                 i, definition),
                     &answer);
    if (answer.find(R"("ok":true)") == std::string::npos) throw std::runtime_error("seeding failed: " + answer);
  }
}

// The size of the answer to one vocabulary page, in bytes.
size_t page_bytes(Channel& page) {
  page.send(1, "get_vocab_page", kPageArgs);
  boost::beast::flat_buffer buffer;
  page.read(buffer);
  return buffer.size();
}

struct Run {
  size_t answer_bytes = 0;
  double seconds = 0;
  std::vector<double> other_page, floor, own_channel;
  std::string two_at_once;
};

// Page A or B: large answers one after the other; once each has begun to arrive, a small call
// on the same channel, timed until its answer.
void fetch(HeadlessApp& app, const char* name, std::vector<double>& own_channel, std::mutex& mu) {
  asio::io_context ioc;
  Channel page(ioc, app, name);
  int id = 1;
  for (int round = 0; round < kRounds; ++round) {
    const int large = id++;
    page.send(large, "get_vocab_page", kPageArgs);
    page.wait_readable();
    const double ms = page.answer_time(id++, "get_books", "{}");
    std::lock_guard lock(mu);
    own_channel.push_back(ms);
  }
  page.close();
}

// One page asks for two large answers at once on one channel and reads both.
std::string two_at_once(HeadlessApp& app) {
  asio::io_context ioc;
  Channel page(ioc, app, "page-d");
  try {
    page.send(1, "get_vocab_page", kPageArgs);
    page.send(2, "get_vocab_page", kPageArgs);
    for (int i = 0; i < 2; ++i) {
      boost::beast::flat_buffer buffer;
      page.read(buffer);
    }
    page.round_trip(3, "get_books");
    return "kept its channel";
  } catch (const std::exception& e) {
    return fmt::format("LOST its channel ({})", e.what());
  }
}

Run measure(const char* exe) {
  bench::TempFolder home("varnook-answer-waits");
  bench::TempFolder idle_home("varnook-answer-waits-idle");
  HeadlessApp app = bench::start_headless(exe, home.path());
  HeadlessApp idle = bench::start_headless(exe, idle_home.path());
  Run run;
  asio::io_context ioc;
  {
    Channel setup(ioc, app);
    seed(setup);
    run.answer_bytes = page_bytes(setup);
    setup.drop();
  }
  Channel page_c(ioc, app, "page-c");
  Channel floor(ioc, idle, "page-c");
  page_c.round_trip(1, "get_books");  // the database is open and warm on both sides
  floor.round_trip(1, "get_books");

  std::atomic<bool> fetching{true};
  std::exception_ptr asker_failed, a_failed, b_failed;
  std::thread asker([&] {
    try {
      for (int id = 2; fetching; ++id) {
        run.other_page.push_back(page_c.round_trip(id, "get_books"));
        run.floor.push_back(floor.round_trip(id, "get_books"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    } catch (...) {
      asker_failed = std::current_exception();
    }
  });
  std::mutex mu;
  const auto t0 = Clock::now();
  auto fetcher = [&](const char* name, std::exception_ptr& failed) {
    return std::thread([&, name] {
      try {
        fetch(app, name, run.own_channel, mu);
      } catch (...) {
        failed = std::current_exception();
      }
    });
  };
  std::thread a = fetcher("page-a", a_failed);
  std::thread b = fetcher("page-b", b_failed);
  a.join();
  b.join();
  run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  fetching = false;
  asker.join();
  for (const auto& failed : {a_failed, b_failed, asker_failed})
    if (failed) std::rethrow_exception(failed);
  run.two_at_once = two_at_once(app);
  bench::stop_headless(app);
  bench::stop_headless(idle);
  return run;
}

void print(const char* exe, const Run& r) {
  fmt::print(
      "{}: page C's get_books while pages A and B each fetched {} vocabulary pages of {:.1f} MB side by side "
      "({:.1f} s): {} calls, median {:.2f} ms, longest {:.2f} ms   (goal: under 1 s);   the same call to an idle "
      "app: median {:.2f} ms, longest {:.2f} ms;   a page's get_books behind its own large answer: median {:.2f} ms, "
      "longest {:.2f} ms;   two large answers asked at once on one channel: {}\n",
      exe, kRounds, r.answer_bytes / 1e6, r.seconds, r.other_page.size(), percentile(r.other_page, 0.5),
      percentile(r.other_page, 1.0), percentile(r.floor, 0.5), percentile(r.floor, 1.0), percentile(r.own_channel, 0.5),
      percentile(r.own_channel, 1.0), r.two_at_once);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc != 2 && argc != 3) {
    std::fputs("usage: answer_waits <varnook> [older varnook]\n", stderr);
    return 2;
  }
  const char* runs_text = std::getenv("RUNS");
  const int runs = runs_text ? std::max(1, std::atoi(runs_text)) : 3;
  try {
    std::vector<std::vector<double>> longest(argc);
    for (int run = 0; run < runs; ++run) {
      for (int i = 1; i < argc; ++i) {
        const Run r = measure(argv[i]);
        print(argv[i], r);
        longest[i].push_back(percentile(r.other_page, 1.0));
      }
    }
    for (int i = 1; i < argc; ++i) {
      fmt::print("{}: page C's longest wait over {} runs: median {:.2f} ms, from {:.2f} to {:.2f} ms\n", argv[i], runs,
                 percentile(longest[i], 0.5), percentile(longest[i], 0.0), percentile(longest[i], 1.0));
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "answer_waits: %s\n", e.what());
  } catch (...) {
    std::fputs("answer_waits: unknown failure\n", stderr);
  }
  return 1;
}
