// Word lookup on a large imported StarDict dictionary, for bench/lookup_bench.sh:
//   lookup_bench generate <dir>        a StarDict source of 500,000 entries in <dir>/sdcv/dic/bench
//                                      (the layout sdcv reads), 1,000 words to look up in <dir>/words.txt
//                                      (half of them inflected forms listed only under their lemma),
//                                      their lemma pack in <dir>/lemmas, and the source imported by
//                                      the app's StarDict importer into <dir>/data
//   lookup_bench run <dir> <threads>   looks every word up, <threads> lookups at once; prints
//                                      "<p50 ms> <p95 ms> <mean ms> <found>"
// The run mode opens everything before its clock starts: the figures are per lookup, as a click
// in the reader costs once the dictionary is open.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "db/db.h"
#include "dictdata/dictdata.h"
#include "dictionary/dictionary.h"
#include "japanese/fst_writer.h"
#include "japanese/japanese.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kEntries = 500'000;
constexpr int kLookups = 1'000;

void put_be32(std::string& out, uint32_t v) {
  for (int k = 3; k >= 0; --k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}

// Seven lower-case letters from a 32-bit value: distinct values give distinct words, and a
// multiplication by an odd constant keeps them distinct while scattering them over the alphabet.
std::string headword(uint32_t i) {
  uint32_t v = i * 2654435761u;
  std::string w(7, 'a');
  for (int k = 6; k >= 0; --k) {
    w[k] = static_cast<char>('a' + v % 26);
    v /= 26;
  }
  return w;
}

class NoLookupOnline final : public dictionary::OnlineLookup {
 public:
  db::LookupResult lookup(const std::string&, const std::string&, const std::string&) const override {
    throw shell::Error("offline benchmark");
  }
};

void generate(const fs::path& dir) {
  std::vector<std::string> words;
  words.reserve(kEntries);
  for (uint32_t i = 0; i < kEntries; ++i) words.push_back(headword(i));
  // StarDict's index is sorted; with lower-case ASCII only, byte order is its order.
  std::sort(words.begin(), words.end());

  fs::create_directories(dir / "sdcv/dic/bench");
  std::string idx, dict;
  for (const std::string& w : words) {
    std::string article =
        fmt::format("{} (n.)\nfirst meaning of {}\nsecond meaning, as a dictionary would put it\n", w, w);
    idx += w;
    idx += '\0';
    put_be32(idx, static_cast<uint32_t>(dict.size()));
    put_be32(idx, static_cast<uint32_t>(article.size()));
    dict += article;
  }
  std::ofstream(dir / "sdcv/dic/bench/bench.ifo", std::ios::binary)
      << "StarDict's dict ifo file\nversion=2.4.2\nbookname=Bench English-Spanish\nwordcount=" << kEntries
      << "\nidxfilesize=" << idx.size() << "\nsametypesequence=m\n";
  std::ofstream(dir / "sdcv/dic/bench/bench.idx", std::ios::binary) << idx;
  std::ofstream(dir / "sdcv/dic/bench/bench.dict", std::ios::binary) << dict;

  // Half headwords as they stand, half forms ending in "s": eight letters, so never headwords.
  std::mt19937 random(42);
  std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
  std::map<std::string, std::string> lemma_of;
  std::ofstream list(dir / "words.txt", std::ios::binary);
  for (int i = 0; i < kLookups; ++i) {
    const std::string& w = words[pick(random)];
    if (i % 2 == 0) {
      list << w << "\n";
      continue;
    }
    lemma_of[w + "s"] = w;
    list << w << "s\n";
  }
  list.close();
  fs::create_directories(dir / "lemmas");
  japanese::write_lemma_pack(dir / "lemmas", "en", lemma_of);

  shell::Paths paths;
  paths.data_dir = dir / "data";
  auto pool = db::init_database(paths.data_dir);
  dictionary::DictConnections connections;
  shell::NullEmitter events;
  auto start = std::chrono::steady_clock::now();
  dictdata::import_stardict_dictionary(paths, events, *pool, connections, (dir / "sdcv/dic/bench/bench.ifo").string(),
                                       "en", "es");
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  fmt::print("imported {} entries in {:.1f} s\n", kEntries, took.count());
}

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
  std::vector<std::thread> pool_threads;
  pool_threads.reserve(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t) pool_threads.emplace_back(worker);
  for (std::thread& t : pool_threads) t.join();
  double mean = 0;
  for (double m : ms) mean += m / static_cast<double>(ms.size());
  fmt::print("{:.4f} {:.4f} {:.4f} {}\n", percentile(ms, 0.50), percentile(ms, 0.95), mean, found.load());
  return found.load() == static_cast<int>(words.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::string(argv[1]) == "generate") {
      generate(argv[2]);
      return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "run") return run(argv[2], std::stoi(argv[3]));
  } catch (const std::exception& e) {
    fmt::print(stderr, "lookup_bench: {}\n", e.what());
    return 1;
  }
  fmt::print(stderr, "usage: lookup_bench generate <dir> | run <dir> <threads>\n");
  return 2;
}
