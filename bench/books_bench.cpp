// Book import, re-import, deletion and search on a generated EPUB of 60 chapters x 300
// paragraphs with 40 images.
//
//   books_bench generate <file.epub>   writes the EPUB (fixed seed)
//   books_bench fill <file.epub>       imports it into a fresh data folder, then fills the same
//                                      rows into the same full-text table of another fresh
//                                      database with SQLite's own INSERT ... SELECT; prints
//                                      "<rows> <ours ms> <ours commits ms> <sqlite ms> <sqlite commit ms>"
//   books_bench run <file.epub>        imports it into a fresh data folder and prints the figures
// Run by bench/books_bench.sh, which times the whole command against the minimal pipeline and
// runs `fill` several times, so that the import's peak memory is not the generator's.

#include <sqlite3.h>
#include <sys/resource.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "books/books.h"
#include "books/epub.h"
#include "db/db.h"
#include "shell/digest.h"
#include "shell/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kChapters = 60;
constexpr int kParagraphs = 300;
constexpr int kImages = 40;
constexpr size_t kImageBytes = 250 * 1024;
constexpr int kLibraryBooks = 30;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string paragraph(std::mt19937& rng) {
  static const char* words[] = {"the",    "château", "that",  "there",   "river", "house",  "garden",  "evening",
                                "letter", "window",  "quiet", "through", "thing", "silver", "morning", "cheval",
                                "road",   "market",  "stone", "winter",  "other", "these",  "church",  "chance"};
  std::uniform_int_distribution<size_t> pick(0, std::size(words) - 1);
  std::string text;
  for (int w = 0; w < 45; ++w) {
    if (w) text += ' ';
    text += words[pick(rng)];
  }
  return text + ".";
}

int generate(const fs::path& file) {
  std::mt19937 rng(20261213);
  std::vector<std::string> data;  // kept alive until zip_close
  data.reserve(4 + kChapters + kImages);
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) return 1;
  auto add = [&](const std::string& name, std::string bytes, bool store) {
    data.push_back(std::move(bytes));
    zip_source_t* src = zip_source_buffer(archive, data.back().data(), data.back().size(), 0);
    zip_int64_t index = zip_file_add(archive, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(archive, index, store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  };
  add("mimetype", "application/epub+zip", true);
  add("META-INF/container.xml",
      "<?xml version=\"1.0\"?><container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
      "<rootfile full-path=\"OEBPS/content.opf\" "
      "media-type=\"application/oebps-package+xml\"/></rootfiles></container>",
      false);
  std::string manifest, spine, nav;
  for (int c = 0; c < kChapters; ++c) {
    manifest += fmt::format("<item id=\"c{0}\" href=\"Text/ch{0}.xhtml\" media-type=\"application/xhtml+xml\"/>\n", c);
    spine += fmt::format("<itemref idref=\"c{}\"/>\n", c);
    nav += fmt::format(
        "<navPoint id=\"n{0}\"><navLabel><text>Chapter {0}</text></navLabel>"
        "<content src=\"Text/ch{0}.xhtml\"/></navPoint>\n",
        c);
  }
  for (int i = 0; i < kImages; ++i)
    manifest += fmt::format("<item id=\"i{0}\" href=\"Images/img{0}.jpg\" media-type=\"image/jpeg\"/>\n", i);
  add("OEBPS/content.opf",
      "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\"><metadata "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Bench Book</dc:title><dc:creator>Generator"
      "</dc:creator><dc:language>en</dc:language><meta name=\"cover\" content=\"i0\"/></metadata><manifest>"
      "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n" +
          manifest + "</manifest><spine toc=\"ncx\">" + spine + "</spine></package>",
      false);
  add("OEBPS/toc.ncx", "<?xml version=\"1.0\"?><ncx><navMap>" + nav + "</navMap></ncx>", false);
  for (int c = 0; c < kChapters; ++c) {
    std::string body = fmt::format("<h1>Chapter {}</h1>\n", c);
    for (int p = 0; p < kParagraphs; ++p) {
      body += "<p>" + paragraph(rng) + "</p>\n";
      if (p % 100 == 50 && c < kImages * 100 / kParagraphs)  // 40 images over the first chapters
        body += fmt::format("<p><img src=\"../Images/img{}.jpg\"/></p>\n", (c * 3 + p / 100) % kImages);
    }
    add(fmt::format("OEBPS/Text/ch{}.xhtml", c),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body>" + body +
            "</body></html>",
        false);
  }
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < kImages; ++i) {
    std::string image(kImageBytes, '\0');
    for (char& b : image) b = static_cast<char>(byte(rng));  // photos barely compress
    add(fmt::format("OEBPS/Images/img{}.jpg", i), std::move(image), true);
  }
  if (zip_close(archive) != 0) return 1;
  return 0;
}

// SQLite's statement profiler on every connection opened after install(): the time of each
// statement that adds rows to the full-text index, and of the COMMIT that ends its transaction,
// where FTS5 writes out the terms it still holds in memory.
class FillProfile {
 public:
  struct Totals {
    double fill_ms = 0;
    double commit_ms = 0;
  };

  static FillProfile& get() {
    static FillProfile profile;
    return profile;
  }

  void install() {
    // SQLite calls an automatic extension with the new connection; the declared type is generic.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&FillProfile::on_open));  // NOLINT
  }

  // The totals since the last call.
  Totals take() {
    std::lock_guard lock(mu_);
    filled_on_.clear();
    return std::exchange(totals_, {});
  }

 private:
  static int on_open(sqlite3* db, const char** /*error*/, const void* /*api*/) {
    sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &FillProfile::on_profile, nullptr);
    return SQLITE_OK;
  }

  static int on_profile(unsigned /*kind*/, void* /*context*/, void* stmt, void* nanoseconds) {
    get().record(static_cast<sqlite3_stmt*>(stmt), *static_cast<const int64_t*>(nanoseconds));
    return 0;
  }

  void record(sqlite3_stmt* stmt, int64_t nanoseconds) {
    const std::string_view sql = sqlite3_sql(stmt);
    const double ms = static_cast<double>(nanoseconds) / 1e6;
    std::lock_guard lock(mu_);
    if (sql.starts_with("INSERT INTO book_blocks_fts (rowid, text)")) {
      totals_.fill_ms += ms;
      filled_on_[sqlite3_db_handle(stmt)] = true;
      return;
    }
    if (sql == "COMMIT" && std::exchange(filled_on_[sqlite3_db_handle(stmt)], false)) totals_.commit_ms += ms;
  }

  std::mutex mu_;
  Totals totals_;
  std::map<sqlite3*, bool> filled_on_;  // connections whose open transaction filled the index
};

// A fresh data folder below the book's folder, with a migrated database.
struct FreshLibrary {
  explicit FreshLibrary(const fs::path& root) {
    fs::remove_all(root);
    paths.data_dir = root / "data";
    paths.cache_dir = root / "cache";
    pool = db::init_database(paths.data_dir);
  }
  shell::Paths paths;
  std::shared_ptr<db::Pool> pool;
};

// The import's full-text fill beside SQLite's own: the same rows, the same empty table in a fresh
// database of the same schema, one INSERT ... SELECT in one transaction.
int fill(const fs::path& file) {
  FillProfile& profile = FillProfile::get();
  profile.install();
  const fs::path root = file.parent_path() / "fill";
  FreshLibrary library(root);
  const shell::Paths& paths = library.paths;
  db::Pool* pool = library.pool.get();
  shell::NullEmitter quiet;
  profile.take();
  books::BookRow book = books::import_epub(*pool, paths, quiet, file.string());
  const FillProfile::Totals ours = profile.take();

  auto peer_pool = db::init_database(root / "peer");
  auto conn = peer_pool->get();
  conn->cached("ATTACH DATABASE ? AS imported").run((paths.data_dir / "tavesh.db").string());
  {
    auto tx = conn->begin_immediate();
    conn->execute(
        "INSERT INTO books (id, source_path) VALUES ('peer', '');"
        "INSERT INTO book_blocks_bulk_index (book_id) VALUES ('peer')");
    conn->cached(
            "INSERT INTO book_blocks (id, book_id, idx, chapter_idx, kind, text, image_path, heading_level, "
            "updated_at) SELECT id, 'peer', idx, chapter_idx, kind, text, image_path, heading_level, updated_at "
            "FROM imported.book_blocks WHERE book_id = ? ORDER BY id")
        .run(book.id);
    conn->execute("DELETE FROM book_blocks_bulk_index");
    tx.commit();
  }
  conn->execute("DETACH DATABASE imported");
  profile.take();
  {
    auto tx = conn->begin_immediate();
    conn->cached(
            "INSERT INTO book_blocks_fts (rowid, text) SELECT id, text FROM book_blocks WHERE book_id = ? ORDER BY id")
        .run("peer");
    tx.commit();
  }
  const FillProfile::Totals peer = profile.take();
  fmt::print("{} {:.1f} {:.1f} {:.1f} {:.1f}\n", book.block_count, ours.fill_ms, ours.commit_ms, peer.fill_ms,
             peer.commit_ms);
  return 0;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Runs `work` while another thread writes one row at a time (as a command would), and answers
// the longest time one of those writes took.
template <class Work>
double with_concurrent_writes(db::Pool& pool, Work work) {
  std::atomic<bool> done{false};
  double longest = 0;
  std::thread writer([&] {
    for (int i = 0; !done; ++i) {
      auto start = Clock::now();
      try {
        pool.get()
            ->cached(
                "INSERT INTO vocabulary (word, source_lang, target_lang) VALUES (?, 'xx', 'yy') "
                "ON CONFLICT DO UPDATE SET updated_at = updated_at + 1")
            .run(fmt::format("w{}", i));
      } catch (const shell::Error& e) {
        fmt::print("  a concurrent write failed: {}\n", e.what());
      }
      longest = std::max(longest, ms_since(start));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  try {
    work();
  } catch (...) {
    done = true;
    writer.join();
    throw;
  }
  done = true;
  writer.join();
  return longest;
}

int run(const fs::path& file) {
  const fs::path root = file.parent_path() / "run";
  FreshLibrary library(root);
  const shell::Paths& paths = library.paths;
  db::Pool* pool = library.pool.get();
  shell::NullEmitter quiet;

  // The whole command first, so the peak memory is the import's own; then the parts alone: the
  // database share is the difference. A writer beside the import records how long its writes wait.
  auto start = Clock::now();
  books::BookRow book;
  double longest_wait_ms =
      with_concurrent_writes(*pool, [&] { book = books::import_epub(*pool, paths, quiet, file.string()); });
  double import_ms = ms_since(start);
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  const long import_peak_mib = usage.ru_maxrss / 1024;

  start = Clock::now();
  auto hash = shell::sha256_file_hex(file);
  double hash_ms = ms_since(start);
  start = Clock::now();
  books::ParsedEpub parsed = books::read_epub(file, root / "parse-only");
  double parse_ms = ms_since(start);
  size_t blocks = parsed.blocks.size();
  parsed = {};
  fs::remove_all(root / "parse-only");

  double db_ms = import_ms - hash_ms - parse_ms;
  fmt::print("import_epub: {:.0f} ms for {} blocks ({:.0f} blocks/s; goal < 1500 ms)\n", import_ms, blocks,
             blocks / (import_ms / 1000.0));
  fmt::print("  hash {:.0f} ms, parse (unzip, XML, images) {:.0f} ms, database {:.0f} ms; peak RSS {} MiB\n", hash_ms,
             parse_ms, db_ms, import_peak_mib);
  fmt::print("  longest wait of a concurrent write during the import: {:.0f} ms (goal < 1000 ms)\n", longest_wait_ms);
  (void)hash;

  start = Clock::now();
  longest_wait_ms = with_concurrent_writes(*pool, [&] { books::import_epub(*pool, paths, quiet, file.string()); });
  fmt::print("second import_epub of the same file: {:.0f} ms; longest wait of a concurrent write {:.0f} ms\n",
             ms_since(start), longest_wait_ms);

  start = Clock::now();
  books::delete_book(*pool, paths, quiet, book.id);
  fmt::print("delete_book: {:.0f} ms\n", ms_since(start));

  // A library of 30 such books: the book imported again plus 29 copies of its blocks under other
  // ids, so the full-text index holds 30 books' terms.
  book = books::import_epub(*pool, paths, quiet, file.string());
  {
    auto conn = pool->get();
    auto tx = conn->begin_immediate();
    for (int i = 1; i < kLibraryBooks; ++i) {
      std::string id = shell::sha256_hex(fmt::format("copy {}", i));
      conn->cached("INSERT INTO books (id, source_path, title) VALUES (?, '', 'copy')").run(id);
      conn->cached(
              "INSERT INTO book_blocks (book_id, idx, chapter_idx, kind, text, image_path, heading_level) "
              "SELECT ?, idx, chapter_idx, kind, text, image_path, heading_level FROM book_blocks WHERE book_id = ?")
          .run(id, book.id);
    }
    tx.commit();
  }
  for (const char* query : {"th", "ch", "château", "zzqx"}) {
    std::vector<double> times;
    size_t hits = 0;
    for (int i = 0; i < 40; ++i) {
      start = Clock::now();
      hits = books::search_book(*pool, {.book_id = book.id, .query = query}).size();
      times.push_back(ms_since(start));
    }
    fmt::print(
        "search_book \"{}\" in a library of {} books: p50 {:.1f} ms, p95 {:.1f} ms, {} hits (goal p95 < 50 ms)\n",
        query, kLibraryBooks, percentile(times, 0.5), percentile(times, 0.95), hits);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: books_bench generate|fill|run <file.epub>\n", stderr);
    return 2;
  }
  shell::keep_heap_headroom();  // as the app's processes do
  std::string mode = argv[1];
  try {
    if (mode == "generate") return generate(argv[2]);
    if (mode == "fill") return fill(argv[2]);
    if (mode == "run") return run(argv[2]);
  } catch (const std::exception& e) {
    fmt::print(stderr, "books_bench: {}\n", e.what());
    return 1;
  }
  return 2;
}
