// The vocabulary export through AnkiConnect: 2,000 words, each with one example sentence,
// exported into the in-process AnkiConnect stand-in twice: the first run creates the note type
// and adds every note in one "addNotes", the second finds them all and rewrites them one
// "updateNoteFields" each. Per run: the requests sent, the connections they came on, the
// seconds, and the share of those seconds the stand-in spent answering (the rest is our
// selection, note building, JSON and HTTP). Peer of the second run: the same request bodies posted again by the curl
// command line over one connection, which is the floor of the exchange itself.
//
// ANKICONNECT_BENCH_WORDS and ANKICONNECT_BENCH_RUNS change the size and the number of runs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "anki/anki.h"
#include "db/db.h"
#include "standins/fake_ankiconnect/fake_ankiconnect.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

size_t env_size(const char* name, size_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoul(value, nullptr, 10) : fallback;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Figure {
  std::vector<double> seconds;
  std::vector<double> wait_share;
  size_t requests = 0;
  size_t connections = 0;  // the most that one run opened
  size_t body_bytes = 0;   // the largest request body
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double spread(const std::vector<double>& v) {
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return *hi - *lo;
}

void print(const char* name, const Figure& f) {
  fmt::print(
      "{}: {} requests on {} connection(s), median {:.3f} s, spread {:.3f} s, {:.0f}% waiting on the stand-in, "
      "largest body {:.2f} MB\n",
      name, f.requests, f.connections, median(f.seconds), spread(f.seconds), 100 * median(f.wait_share),
      static_cast<double>(f.body_bytes) / 1e6);
}

void record(Figure& f, const test::FakeAnkiConnect& anki, Clock::time_point start, std::chrono::nanoseconds busy0) {
  double s = seconds_since(start);
  f.seconds.push_back(s);
  f.wait_share.push_back(std::chrono::duration<double>(anki.busy() - busy0).count() / s);
  auto seen = anki.requests();
  f.requests = seen.size();
  f.connections = std::max(f.connections, anki.connections());
  for (const auto& r : seen) f.body_bytes = std::max(f.body_bytes, r.body.size());
}

// Writes a curl config that posts every body to `url` in order over one connection.
fs::path curl_config(const fs::path& dir, const std::string& url, const std::vector<test::AnkiRequestSeen>& seen) {
  fs::path config = dir / "curl.cfg";
  std::ofstream out(config);
  for (size_t i = 0; i < seen.size(); ++i) {
    fs::path body = dir / fmt::format("body{}.json", i);
    std::ofstream(body, std::ios::binary) << seen[i].body;
    if (i > 0) out << "next\n";
    out << "url = \"" << url << "\"\n"
        << "header = \"Content-Type: application/json\"\n"
        << "data-binary = \"@" << body.string() << "\"\n"
        << "output = \"/dev/null\"\n";
  }
  return config;
}

int run() {
  const size_t words = env_size("ANKICONNECT_BENCH_WORDS", 2000);
  const size_t runs = std::max<size_t>(env_size("ANKICONNECT_BENCH_RUNS", 5), 1);
  bench::TempFolder work("ankiconnect-bench");
  ::setenv("TMPDIR", work.path().c_str(), 1);

  auto pool = db::open_database(work.path() / "data", {}, db::embedded_migrations());
  {
    auto conn = pool->get();
    auto tx = conn->begin_immediate();
    for (size_t i = 0; i < words; ++i) {
      conn->cached(
              "INSERT INTO vocabulary (word, source_lang, target_lang, status, definition, created_at, updated_at) "
              "VALUES (?, 'en', 'de', 1, ?, ?, ?)")
          .run(fmt::format("word{}", i), fmt::format("meaning of word {}", i), 1000 + i, 1000 + i);
      conn->cached("INSERT INTO vocab_example_sentences (vocab_id, sentence, created_at) VALUES (?, ?, 100)")
          .run(conn->last_insert_rowid(), fmt::format("A sentence that holds word{} in its middle.", i));
    }
    tx.commit();
  }

  shell::NullEmitter events;
  anki::Neighbours hooks;
  const anki::VocabExportFilter filter{.source_lang = "en", .target_lang = "de"};
  const anki::VocabExportOptions options{.deck_name = "Bench"};
  Figure first, second, peer;
  for (size_t run = 0; run < runs; ++run) {
    test::FakeAnkiConnect anki;
    const std::string base = anki.start();

    auto start = Clock::now();
    auto added = anki::export_vocab_anki_connect(*pool, events, hooks, filter, options, base);
    record(first, anki, start, std::chrono::nanoseconds(0));
    if (added.words_added != words) {
      fmt::print(stderr, "first run added {} of {} words\n", added.words_added, words);
      return 1;
    }

    anki.clear_requests();
    auto busy0 = anki.busy();
    start = Clock::now();
    auto updated = anki::export_vocab_anki_connect(*pool, events, hooks, filter, options, base);
    record(second, anki, start, busy0);
    if (updated.words_updated != words) {
      fmt::print(stderr, "second run updated {} of {} words\n", updated.words_updated, words);
      return 1;
    }

    const auto seen = anki.requests();
    fs::path config = curl_config(work.path(), base, seen);
    anki.clear_requests();
    busy0 = anki.busy();
    start = Clock::now();
    std::string command = fmt::format("curl -s -K '{}'", config.string());
    if (std::system(command.c_str()) != 0) {
      fmt::print(stderr, "curl failed\n");
      return 1;
    }
    record(peer, anki, start, busy0);
  }

  fmt::print("{} words, {} runs each\n", words, runs);
  print("export_vocab_anki_connect, first run (adds)", first);
  print("export_vocab_anki_connect, second run (updates)", second);
  print("peer: the second run's requests posted by curl", peer);
  const double ratio = median(second.seconds) / median(peer.seconds);
  fmt::print("second run / peer: {:.2f}\n", ratio);
  const bool met = first.connections == 1 && second.connections == 1 && ratio <= 1.1;
  fmt::print("goal: one connection per command and the second run within 1.1 times curl: {}\n",
             met ? "met" : "NOT met");
  return 0;
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[ankiconnect_bench] %s\n", e.what());
    return 1;
  }
}
