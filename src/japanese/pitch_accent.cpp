// Pitch accent: the `pitch` table of the JMdict database read once into a process-wide map.
//
// The map is absent until a load finds at least one usable row, then present for good: a later
// load does nothing, so a replaced JMdict file is read at the next start. Installation is one
// atomic pointer swap from null; readers take no lock.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "japanese/pitch_table.h"
#include "japanese/sqlite_file.h"

namespace japanese {
namespace {

std::atomic<const PitchMap*> g_pitch{nullptr};

// A whole number 0..255: digits with an optional leading '+', nothing else.
std::optional<uint8_t> position(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + unsigned(c - '0');
    if (value > 255) return std::nullopt;
  }
  return uint8_t(value);
}

void warn(const std::string& what) { fmt::print(stderr, "pitch_accent: {} — popups will have no pitch graph\n", what); }

}  // namespace

// Length-prefixed so that no lemma and reading pair can collide with another.
std::string pitch_key(std::string_view lemma, std::string_view reading) {
  return fmt::format("{}:{}{}", lemma.size(), lemma, reading);
}

std::vector<uint8_t> parse_pitch_positions(std::string_view text) {
  std::vector<uint8_t> out;
  while (true) {
    const size_t comma = text.find(',');
    if (auto p = position(text.substr(0, comma))) out.push_back(*p);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::optional<PitchMap> read_pitch_table(const std::filesystem::path& jmdict_db) {
  std::error_code ec;
  if (!std::filesystem::exists(jmdict_db, ec)) return std::nullopt;  // JMdict not installed

  SqliteFile db;
  try {
    db = open_sqlite_readonly(jmdict_db);
  } catch (const shell::Error& e) {
    warn(e.what());
    return std::nullopt;
  }
  SqliteStatement stmt;
  try {
    stmt = prepare(db.get(), "SELECT lemma, reading, mora_count, positions FROM pitch");
  } catch (const shell::Error& e) {
    if (std::string_view(e.what()).find("no such table") != std::string_view::npos) return std::nullopt;
    warn(fmt::format("query pitch table: {}", e.what()));
    return std::nullopt;
  }

  struct Row {
    std::string lemma, reading, positions;
    int64_t mora_count;
  };
  std::vector<Row> rows;
  while (true) {
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      warn(fmt::format("query pitch table: {}", sqlite3_errmsg(db.get())));
      return std::nullopt;
    }
    sqlite3_stmt* s = stmt.get();
    auto lemma = column_text(s, 0);
    auto reading = column_text(s, 1);
    auto pos = column_text(s, 3);
    // A row of other types ends the load: the table is not what this code was written for.
    if (!lemma || !reading || !pos || sqlite3_column_type(s, 2) != SQLITE_INTEGER) return std::nullopt;
    rows.push_back({std::move(*lemma), std::move(*reading), std::move(*pos), sqlite3_column_int64(s, 2)});
  }
  stmt.reset();
  db.reset();

  PitchMap map;
  map.reserve(rows.size());
  for (const Row& row : rows) {
    PitchEntry entry;
    entry.positions = parse_pitch_positions(row.positions);
    if (entry.positions.empty()) continue;
    entry.mora_count = uint8_t(std::clamp<int64_t>(row.mora_count, 0, 255));
    map.insert_or_assign(pitch_key(row.lemma, row.reading), std::move(entry));
  }
  if (map.empty()) return std::nullopt;
  return map;
}

void load_pitch_accent(const std::filesystem::path& jmdict_db) {
  if (g_pitch.load()) return;
  auto read = read_pitch_table(jmdict_db);
  if (!read) return;
  auto map = std::make_unique<const PitchMap>(std::move(*read));
  const PitchMap* expected = nullptr;
  if (!g_pitch.compare_exchange_strong(expected, map.get())) return;  // another load won; ours is freed
  // g_pitch owns the table from here to the end of the process: lookups hand out pointers into it.
  static_cast<void>(map.release());
}

const PitchEntry* pitch_accent_lookup(std::string_view lemma, std::string_view reading) {
  const PitchMap* map = g_pitch.load();
  if (!map) return nullptr;
  auto it = map->find(pitch_key(lemma, reading));
  return it == map->end() ? nullptr : &it->second;
}

}  // namespace japanese
