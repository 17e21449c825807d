// Word lookup on a large imported StarDict dictionary, for bench/lookup_bench.sh, on the data
// that lookup_bench_data made in <dir>:
//   lookup_bench <dir> <threads>   looks every word of <dir>/words.txt up, <threads> lookups at
//                                  once; prints "<p50 ms> <p95 ms> <mean ms> <found>"
// It opens everything before its clock starts: the figures are per lookup, as a click in the
// reader costs once the dictionary is open. The script also times the whole process, start-up
// included; the program links only what a lookup needs, as a lookup run would.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "db/db.h"
#include "dictionary/dictionary.h"
#include "japanese/japanese.h"

namespace fs = std::filesystem;

namespace {

class NoLookupOnline final : public dictionary::OnlineLookup {
 public:
  db::LookupResult lookup(const std::string&, const std::string&, const std::string&) const override {
    throw shell::Error("offline benchmark");
  }
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  auto at = static_cast<size_t>(std::lround(p * static_cast<double>(values.size() - 1)));
  return values[at];
}

int run(const fs::path& dir, int threads) {
  std::vector<std::string> words;
  std::ifstream list(dir / "words.txt");
  for (std::string w; std::getline(list, w);) words.push_back(w);

  shell::Paths paths;
  paths.data_dir = dir / "data";
  auto pool = db::init_database(paths.data_dir);
  dictionary::DictConnections connections;
  japanese::LemmaState lemmas;
  japanese::acquire_lemma_table(lemmas, dir / "lemmas", "en");
  NoLookupOnline online;
  dictionary::LookupContext ctx{paths, *pool, connections, lemmas, online};
  // Opens the dictionary's pool and the application database's connections.
  for (int i = 0; i < threads; ++i) dictionary::lookup(ctx, {words[0], "en", "es", true});

  std::vector<double> ms(words.size());
  std::atomic<size_t> next{0};
  std::atomic<int> found{0};
  auto worker = [&] {
    for (size_t i; (i = next.fetch_add(1)) < words.size();) {
      auto start = std::chrono::steady_clock::now();
      db::LookupResult r = dictionary::lookup(ctx, {words[i], "en", "es", true});
      ms[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (!r.entries.empty()) found.fetch_add(1);
    }
  };
  // One at a time runs on the main thread, as a one-word-at-a-time caller would.
  std::vector<std::thread> pool_threads;
  if (threads == 1) worker();
  for (int t = 0; threads > 1 && t < threads; ++t) pool_threads.emplace_back(worker);
  for (std::thread& t : pool_threads) t.join();
  double mean = 0;
  for (double m : ms) mean += m / static_cast<double>(ms.size());
  fmt::print("{:.4f} {:.4f} {:.4f} {}\n", percentile(ms, 0.50), percentile(ms, 0.95), mean, found.load());
  return found.load() == static_cast<int>(words.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fmt::print(stderr, "usage: lookup_bench <dir> <threads>\n");
    return 2;
  }
  try {
    return run(argv[1], std::stoi(argv[2]));
  } catch (const std::exception& e) {
    fmt::print(stderr, "lookup_bench: {}\n", e.what());
    return 1;
  }
}
