// Another page's calls while two pages fetch large answers, on the real binary: a vocabulary of
// 4,000 words with definitions of 10 KB each (a page of every word is a 40 MB answer); pages A and
// B each ask for that page 3 times, 2 calls at a time, and read the answers, while page C asks
// `get_books` again and again. C's round trips are timed, and beside them the same call to a
// second, idle instance of the app (the floor), the two taken in turn. With a second binary (e.g.
// a build of an older commit) both run.
//
//   answer_waits <path to varnook> [path to an older varnook to compare]

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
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
using bench::percentile;

constexpr int kWords = 4000;
constexpr size_t kDefinitionBytes = 10000;
constexpr int kRounds = 3;
// One call at a time per page: two answers of this size queued on one channel pass the channel's
// queue cap, and the app would rightly close it.
constexpr int kCallsAtOnce = 1;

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

void measure(const char* exe) {
  bench::TempFolder home("varnook-answer-waits");
  bench::TempFolder idle_home("varnook-answer-waits-idle");
  HeadlessApp app = bench::start_headless(exe, home.path());
  HeadlessApp idle = bench::start_headless(exe, idle_home.path());
  asio::io_context ioc;
  size_t answer_bytes = 0;
  {
    Channel setup(ioc, app);
    seed(setup);
    answer_bytes = page_bytes(setup);
    setup.drop();
  }
  Channel page_c(ioc, app, "page-c");
  Channel floor(ioc, idle, "page-c");
  page_c.round_trip(1, "get_books");  // the database is open and warm on both sides
  floor.round_trip(1, "get_books");

  std::atomic<bool> fetching{true};
  std::vector<double> loaded, unloaded;
  std::exception_ptr asker_failed;
  std::thread asker([&] {
    try {
      for (int id = 2; fetching; ++id) {
        loaded.push_back(page_c.round_trip(id, "get_books"));
        unloaded.push_back(floor.round_trip(id, "get_books"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    } catch (...) {
      asker_failed = std::current_exception();
    }
  });
  const auto t0 = Clock::now();
  try {
    Channel first(ioc, app, "page-a");
    Channel second(ioc, app, "page-b");
    int id = 1;
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kCallsAtOnce; ++i) {
        first.send(id++, "get_vocab_page", kPageArgs);
        second.send(id++, "get_vocab_page", kPageArgs);
      }
      for (Channel* page : {&first, &second}) {
        for (int i = 0; i < kCallsAtOnce; ++i) {
          boost::beast::flat_buffer buffer;
          page->read(buffer);
        }
      }
    }
  } catch (...) {
    fetching = false;
    asker.join();
    throw;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  fetching = false;
  asker.join();
  if (asker_failed) std::rethrow_exception(asker_failed);
  fmt::print(
      "{}: get_books from page C while pages A and B fetched {} vocabulary pages of {:.1f} MB each ({:.1f} s): "
      "{} calls, median {:.2f} ms, longest {:.2f} ms;   the same call to an idle app: median {:.2f} ms, longest "
      "{:.2f} ms   (goal: under 1 s)\n",
      exe, 2 * kRounds * kCallsAtOnce, answer_bytes / 1e6, seconds, loaded.size(), percentile(loaded, 0.5),
      percentile(loaded, 1.0), percentile(unloaded, 0.5), percentile(unloaded, 1.0));
  bench::stop_headless(app);
  bench::stop_headless(idle);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc != 2 && argc != 3) {
    std::fputs("usage: answer_waits <varnook> [older varnook]\n", stderr);
    return 2;
  }
  try {
    for (int i = 1; i < argc; ++i) measure(argv[i]);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "answer_waits: %s\n", e.what());
  } catch (...) {
    std::fputs("answer_waits: unknown failure\n", stderr);
  }
  return 1;
}
