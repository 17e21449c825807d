// Kanji information: the shipped KANJIDIC database read once into a process-wide map.
//
// Reading the whole table takes longer than the rest of start-up, so the set-up hook only names
// the file; a background task reads it once the app is up, or the first lookup does, whichever
// comes first. One lock lets one of them read; the other waits for the whole map, never a part.
// The map, once there, never changes or goes away, so readers of a loaded map take no lock.

#include <atomic>
#include <cstdio>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "japanese/japanese.h"
#include "japanese/sqlite_file.h"

namespace japanese {
namespace {

// A reading or meaning list larger than this is no KANJIDIC cell; it reads as empty.
constexpr size_t kMaxListBytes = 64 * 1024;

std::atomic<const KanjiMap*> g_kanji{nullptr};
// Held while the map is read: guards `g_source` and makes the read happen once.
std::mutex g_load_mutex;
std::optional<std::filesystem::path> g_source;

// A JSON array of strings, or an empty list for anything else.
std::vector<std::string> string_list(const std::string& text) {
  if (text.size() > kMaxListBytes) return {};
  try {
    auto doc = nlohmann::json::parse(text);
    if (!doc.is_array()) return {};
    std::vector<std::string> items;
    for (const auto& item : doc) {
      if (!item.is_string()) return {};
      items.push_back(item.get<std::string>());
    }
    return items;
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

std::optional<int64_t> column_int(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(stmt, column);
}

std::string required_text(sqlite3_stmt* stmt, int column) {
  auto text = column_text(stmt, column);
  if (!text)
    throw shell::Error(fmt::format("query: column {} ({}) is not text", column, sqlite3_column_name(stmt, column)));
  return *text;
}

void install(const KanjiMap* map) {
  const KanjiMap* expected = nullptr;
  if (!g_kanji.compare_exchange_strong(expected, map)) delete map;
}

}  // namespace

std::filesystem::path kanjidic_path(const shell::Paths& paths) {
  return paths.resources_dir / "dictionaries" / "kanjidic2-ja.sqlite";
}

KanjiMap query_kanjidic(const std::filesystem::path& db_path) {
  SqliteFile db = open_sqlite_readonly(db_path);
  SqliteStatement stmt;
  try {
    stmt = prepare(db.get(),
                   "SELECT char, on_readings, kun_readings, meanings, jlpt, grade, stroke_count, freq, "
                   "radical_number, radical_char, radical_meaning FROM kanji");
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format("query: {}", e.what()));
  }
  KanjiMap map;
  map.reserve(28'672);
  while (true) {
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw shell::Error(fmt::format("query: {}", sqlite3_errmsg(db.get())));
    sqlite3_stmt* s = stmt.get();
    KanjiRecord record;
    record.character = required_text(s, 0);
    record.on_readings = string_list(required_text(s, 1));
    record.kun_readings = string_list(required_text(s, 2));
    record.meanings = string_list(required_text(s, 3));
    record.jlpt = column_int(s, 4);
    record.grade = column_int(s, 5);
    record.stroke_count = column_int(s, 6);
    record.freq = column_int(s, 7);
    record.radical_number = column_int(s, 8);
    record.radical_char = column_text(s, 9);
    record.radical_meaning = column_text(s, 10);
    std::string key = record.character;
    map.insert_or_assign(std::move(key), std::move(record));
  }
  return map;
}

namespace {

void read_kanjidic(const std::filesystem::path& db_path) {
  std::error_code ec;
  if (!std::filesystem::exists(db_path, ec)) {
    install(new KanjiMap());
    return;
  }
  try {
    install(new KanjiMap(query_kanjidic(db_path)));
  } catch (const std::exception& e) {
    // Out of memory as much as a damaged file: the popups go without, the app goes on.
    fmt::print(stderr, "kanjidic: failed to load {} — kanji-info popups will be empty: {}\n", db_path.string(),
               e.what());
    install(new KanjiMap());
  }
}

// Reads the named file unless the map is there; a caller that comes while another reads waits.
void load_named() {
  std::lock_guard lock(g_load_mutex);
  if (g_kanji.load() || !g_source) return;
  read_kanjidic(*g_source);
}

}  // namespace

void use_kanjidic(const std::filesystem::path& db_path) {
  std::lock_guard lock(g_load_mutex);
  g_source = db_path;
}

void load_kanjidic() {
  if (!g_kanji.load()) load_named();
}

std::vector<KanjiRecord> lookup_kanjis(const std::vector<std::string>& chars) {
  if (!g_kanji.load()) load_named();
  const KanjiMap* map = g_kanji.load();
  if (!map) return {};
  std::vector<KanjiRecord> records;
  for (const std::string& c : chars) {
    if (auto it = map->find(c); it != map->end()) records.push_back(it->second);
  }
  return records;
}

}  // namespace japanese
