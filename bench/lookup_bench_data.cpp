// The data of bench/lookup_bench.sh:
//   lookup_bench_data <dir>   a StarDict source of 500,000 entries in <dir>/sdcv/dic/bench (the
//                             layout sdcv reads), 1,000 words to look up in <dir>/words.txt (half
//                             of them inflected forms listed only under their lemma), their lemma
//                             pack in <dir>/lemmas, and the source imported by the app's StarDict
//                             importer into <dir>/data
// A program apart from lookup_bench, so that the timed lookup program carries no importer.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/db.h"
#include "dictdata/dictdata.h"
#include "dictionary/dictionary.h"
#include "japanese/fst_writer.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: lookup_bench_data <dir>\n");
    return 2;
  }
  try {
    generate(argv[1]);
    return 0;
  } catch (const std::exception& e) {
    fmt::print(stderr, "lookup_bench_data: {}\n", e.what());
    return 1;
  }
}
