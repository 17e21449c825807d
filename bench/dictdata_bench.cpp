// Dictionary imports on generated sources, for bench/dictdata_bench.sh:
//   dictdata_bench generate <dir>          StarDict (300,000 entries), Yomitan ZIP (60 banks) and,
//                                          for the sqlite3 shell, CSVs of the very rows they store
//   dictdata_bench stardict <dir> <data>   imports <dir>/stardict/bench.ifo into a fresh <data>
//   dictdata_bench yomitan <dir> <data>    imports <dir>/yomitan.zip into a fresh <data>
// The import modes print "<rows> <seconds>"; peak memory is measured around the process.

#include <zip.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "db/db.h"
#include "dictdata/dictdata.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStarDictEntries = 300'000;
// 60 banks of 5,000 rows make 300,000 terms, as many as the StarDict source holds, so the two
// imports can be compared row for row.
constexpr int kBanks = 60;
constexpr int kRowsPerBank = 5'000;

// One call to deflate is enough because the output is sized by deflateBound, asked after
// deflateInit2 so that it knows the chosen settings. Adding 16 to the window bits makes zlib write
// a gzip header and trailer. The input length must fit a uInt.
std::string gzip(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  // Cuts the unused slack, which would otherwise trail the gzip data as zero bytes.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Quotes every field and doubles inner quotes, so JSON with its commas stays one column: a"b
// becomes "a""b".
std::string csv_field(const std::string& s) {
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Most significant byte first, as StarDict indexes store numbers: 300 becomes 00 00 01 2C.
void put_be32(std::string& out, uint32_t v) {
  for (int k = 3; k >= 0; --k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}

// The zero padding makes byte order match numeric order, which keeps the StarDict index sorted;
// unpadded, wort10 would come before wort2.
std::string word(int i) { return fmt::format("wort{:06d}", i); }

void generate(const fs::path& dir) {
  fs::create_directories(dir / "stardict");
  std::string idx, dict;
  std::ofstream csv(dir / "stardict.csv", std::ios::binary);
  for (int i = 0; i < kStarDictEntries; ++i) {
    std::string first = fmt::format("meaning {} of the headword, as a dictionary would put it", i);
    std::string second = fmt::format("second sense {} with \"quotes\" and more words", i);
    std::string article = fmt::format("{}\n{}\n", first, second);
    idx += word(i);
    idx += '\0';
    // The offset is the length of dict before this article is appended, so the append must stay
    // last. Article 0 is 100 bytes long, so entry 1 starts at offset 100.
    put_be32(idx, static_cast<uint32_t>(dict.size()));
    put_be32(idx, static_cast<uint32_t>(article.size()));
    dict += article;
    // The stored JSON escapes the quotes of the second sense.
    std::string senses = R"([{"glosses":[")" + first + R"("]},{"glosses":["second sense )" + std::to_string(i) +
                         R"( with \"quotes\" and more words"]}])";
    csv << csv_field(word(i)) << ",other,," << csv_field(senses) << "\n";
  }
  std::ofstream(dir / "stardict/bench.ifo", std::ios::binary)
      << "StarDict's dict ifo file\nversion=2.4.2\nbookname=Bench German-English\nwordcount=" << kStarDictEntries
      << "\nsametypesequence=m\n";
  std::ofstream(dir / "stardict/bench.idx", std::ios::binary) << idx;
  std::ofstream(dir / "stardict/bench.dict.dz", std::ios::binary) << gzip(dict);

  std::ofstream ycsv(dir / "yomitan.csv", std::ios::binary);
  int err = 0;
  zip_t* zip = zip_open((dir / "yomitan.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  // Sized once and kept until zip_close: the sources made with a last argument of 0 only point
  // into these strings, and libzip reads them when the archive is closed.
  std::vector<std::string> banks(kBanks + 1);
  banks[0] = R"({"title":"Bench Yomitan","format":3,"sourceLanguage":"ja","targetLanguage":"en"})";
  zip_file_add(zip, "index.json", zip_source_buffer(zip, banks[0].data(), banks[0].size(), 0), 0);
  for (int b = 1; b <= kBanks; ++b) {
    std::string& bank = banks[b];
    bank = "[";
    for (int r = 0; r < kRowsPerBank; ++r) {
      // Numbers run on across banks, so no term repeats: bank 2 starts at 5,000 and bank 60 ends
      // at 299,999.
      int n = (b - 1) * kRowsPerBank + r;
      std::string term = fmt::format("語{:06d}", n);
      std::string reading = fmt::format("ご{:06d}", n);
      std::string g1 = fmt::format("gloss one of {}", n);
      std::string g2 = fmt::format("gloss two of {}", n);
      if (r) bank += ",";
      // Doubled braces are fmt's escape for single ones. One gloss is plain text and the other
      // sits inside structured content; the CSV row below lists both as plain glosses of one
      // sense.
      bank += fmt::format(
          R"(["{}","{}","n","v5",0,["{}",{{"type":"structured-content","content":{{"tag":"ul","content":[{{"tag":"li","content":"{}"}}]}}}}],{},""])",
          term, reading, g1, g2, n);
      ycsv << csv_field(term) << ",v5," << csv_field(reading) << ","
           << csv_field(fmt::format(R"([{{"glosses":["{}","{}"]}}])", g1, g2)) << "\n";
    }
    bank += "]";
    std::string name = fmt::format("term_bank_{}.json", b);
    zip_file_add(zip, name.c_str(), zip_source_buffer(zip, bank.data(), bank.size(), 0), 0);
  }
  // The entries are compressed and written here, while banks is still alive.
  zip_close(zip);
}

struct KeepNothing final : dictdata::DictConnections {
  void forget_dict_pool(const fs::path&) override {}
  void registry_changed() override {}
};

// Deletes the whole data folder first, so it must hold nothing worth keeping.
int import(const std::string& kind, const fs::path& dir, const fs::path& data) {
  fs::remove_all(data);
  shell::Paths paths;
  paths.data_dir = data;
  auto pool = db::init_database(data);
  shell::NullEmitter events;
  KeepNothing conns;
  // The clock starts after the database is set up, so the figure covers the import alone.
  auto start = std::chrono::steady_clock::now();
  if (kind == "stardict")
    dictdata::import_stardict_dictionary(
        paths, events, *pool, conns,
        {.path = (dir / "stardict/bench.ifo").string(), .source_lang = "de", .target_lang = "en"});
  else
    dictdata::import_yomitan_dictionary(
        paths, events, *pool, conns,
        {.path = (dir / "yomitan.zip").string(), .source_lang = "ja", .target_lang = "en"});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int64_t rows = pool->get()->cached("SELECT sum(entry_count) FROM installed_dictionaries").one<int64_t>();
  fmt::print("{} {:.3f}\n", rows, seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "generate") {
    generate(argv[2]);
    return 0;
  }
  if (argc == 4) return import(argv[1], argv[2], argv[3]);
  std::fputs("usage: dictdata_bench generate <dir> | (stardict|yomitan) <dir> <data dir>\n", stderr);
  return 2;
}
