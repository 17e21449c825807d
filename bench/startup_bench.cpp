// Start-up with the language data in place: exec to the READY line of the real app whose
// resources folder holds KANJIDIC, beside the same binary with an empty resources folder (the
// floor: everything but the language data), the two started in turn; and, for the first, the
// first kanji lookup sent as soon as READY is read (it answers from the whole table, so it
// shows what reading KANJIDIC still costs a page that asks at once). The sqlite3 shell reading
// the same table to /dev/null is the peer for that read.
//
//   startup_bench <path to varnook> <path to kanjidic2-ja.sqlite> [runs, at least 6]

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>

#include "headless_app.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string median_and_spread(const std::vector<double>& v) {
  return fmt::format("median {:.1f} ms (spread {:.1f}-{:.1f})", median(v), bench::percentile(v, 0.0),
                     bench::percentile(v, 1.0));
}

// A folder holding a copy of the binary and a resources folder beside it, as an install has.
fs::path install_copy(const fs::path& root, const char* name, const fs::path& exe) {
  const fs::path dir = root / name;
  fs::create_directories(dir / "resources" / "dictionaries");
  fs::copy_file(exe, dir / "varnook");
  return dir / "varnook";
}

// Milliseconds from sending lookup_kanjis for 日 to its answer; fails unless one record comes.
double first_kanji_lookup(const bench::HeadlessApp& app) {
  boost::asio::io_context ioc;
  bench::Channel channel(ioc, app);
  const auto t0 = Clock::now();
  channel.send(1, "lookup_kanjis", R"({"chars":["日"]})");
  boost::beast::flat_buffer buffer;
  channel.read(buffer);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const std::string answer = boost::beast::buffers_to_string(buffer.data());
  if (answer.find(R"("char":"日")") == std::string::npos) {
    fmt::print(stderr, "lookup_kanjis did not answer from KANJIDIC: {}\n", answer.substr(0, 200));
    std::exit(1);
  }
  channel.close();
  return ms;
}

// Milliseconds the sqlite3 shell takes to read the whole table to /dev/null.
double sqlite3_read(const fs::path& db) {
  const std::string command = fmt::format(
      "sqlite3 '{}' 'SELECT char, on_readings, kun_readings, meanings, jlpt, grade, stroke_count, freq, "
      "radical_number, radical_char, radical_meaning FROM kanji' >/dev/null",
      db.string());
  const auto t0 = Clock::now();
  if (std::system(command.c_str()) != 0) {
    fmt::print(stderr, "sqlite3 could not read {}\n", db.string());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

int run(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fmt::print(stderr, "usage: startup_bench <varnook> <kanjidic2-ja.sqlite> [runs]\n");
    return 2;
  }
  const int runs = std::max(6, argc == 4 ? std::atoi(argv[3]) : 9);
  bench::TempFolder root("varnook-startup");
  const fs::path with = install_copy(root.path(), "with-data", argv[1]);
  const fs::path without = install_copy(root.path(), "without-data", argv[1]);
  const fs::path kanjidic = with.parent_path() / "resources" / "dictionaries" / "kanjidic2-ja.sqlite";
  fs::copy_file(argv[2], kanjidic);
  const fs::path home_with = root.path() / "home-with";
  const fs::path home_without = root.path() / "home-without";

  // The first start of each creates its database; no figure includes that.
  bench::stop_headless(bench::start_headless(with.c_str(), home_with));
  bench::stop_headless(bench::start_headless(without.c_str(), home_without));
  std::vector<double> ready_with, ready_without, kanji, peer;
  for (int i = 0; i < runs; ++i) {
    bench::HeadlessApp app = bench::start_headless(with.c_str(), home_with);
    ready_with.push_back(app.ms_to_ready);
    kanji.push_back(first_kanji_lookup(app));
    bench::stop_headless(app);
    app = bench::start_headless(without.c_str(), home_without);
    ready_without.push_back(app.ms_to_ready);
    bench::stop_headless(app);
    peer.push_back(sqlite3_read(kanjidic));
  }
  fmt::print(
      "exec to READY, headless ({} starts each, in turn): with KANJIDIC {}; without language data {}; "
      "difference of medians {:.1f} ms   (goal: under 10 ms)\n",
      runs, median_and_spread(ready_with), median_and_spread(ready_without),
      median(ready_with) - median(ready_without));
  fmt::print("first lookup_kanjis sent on READY: {}; sqlite3 reading the whole table: {}\n", median_and_spread(kanji),
             median_and_spread(peer));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    fmt::print(stderr, "startup_bench: {}\n", e.what());
    return 1;
  }
}
