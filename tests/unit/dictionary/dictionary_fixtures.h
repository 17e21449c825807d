/*
 * Builds small SQLite files for lookup tests and records them in the application database. Writing
 * and registering are separate steps: the writers take a full path and create tables and rows
 * there, while the register functions only insert a row with a bare file name. A test must use the
 * same name in both.
 */
#pragma once
// Dictionary and frequency-list files written row by row inside the tests, in the format the
// importers produce, and their registry rows in a real application database.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace dictionary::testing {

struct EntryRow {
  // Becomes the primary key, so it must be unique within one file.
  int64_t id;
  std::string lemma;
  std::string pos;
  std::optional<std::string> ipa;
  std::string senses = R"([{"glosses":["x"]}])";
  std::optional<std::string> related = std::nullopt;  // a JSON list of words, as the importers write it
};

// A dictionary file with `entries` (and its indexes) and an empty `forms` table.
inline void write_dictionary(const std::filesystem::path& file, const std::vector<EntryRow>& rows) {
  std::filesystem::create_directories(file.parent_path());
  auto conn = db::Connection::open_standalone(file);
  // Plain CREATE TABLE fails if the tables exist, so each call needs a fresh path. NOCASE folds
  // ASCII letters only: WATER matches water, but Ä does not match ä.
  conn->execute(
      "CREATE TABLE entries (id INTEGER PRIMARY KEY, lemma TEXT NOT NULL, pos TEXT NOT NULL, gender TEXT, ipa TEXT, "
      "senses TEXT NOT NULL, etymology TEXT, related TEXT);"
      "CREATE TABLE forms (form TEXT NOT NULL, entry_id INTEGER NOT NULL, tags TEXT);"
      "CREATE INDEX idx_entries_lemma ON entries(lemma);"
      "CREATE INDEX idx_entries_lemma_nocase ON entries(lemma COLLATE NOCASE);");
  for (const EntryRow& r : rows)
    conn->cached("INSERT INTO entries (id, lemma, pos, ipa, senses, related) VALUES (?, ?, ?, ?, ?, ?)")
        .run(r.id, r.lemma, r.pos, r.ipa, r.senses, r.related);
}

struct FrequencyRow {
  std::string term;
  // With no reading, the rank serves entries whose reading has no row: given 書く at 5 and 書く/カク at
  // 900, the かく entry gets 900 and しょ gets 5.
  std::optional<std::string> reading;
  int64_t rank;
  // When null, the lookup's JSON leaves out the "display" key and gives the rank alone.
  std::optional<std::string> display;
};

inline void write_frequency_list(const std::filesystem::path& file, const std::vector<FrequencyRow>& rows) {
  std::filesystem::create_directories(file.parent_path());
  auto conn = db::Connection::open_standalone(file);
  conn->execute(
      "CREATE TABLE frequencies (term TEXT NOT NULL, reading TEXT, rank INTEGER NOT NULL, display TEXT);"
      "CREATE INDEX idx_freq_term ON frequencies(term);");
  for (const FrequencyRow& r : rows)
    conn->cached("INSERT INTO frequencies (term, reading, rank, display) VALUES (?, ?, ?, ?)")
        .run(r.term, r.reading, r.rank, r.display);
}

inline void register_dictionary(db::Pool& pool, const std::string& file, const std::string& source,
                                const std::string& target, const std::optional<std::string>& book_name = std::nullopt) {
  pool.get()
      ->cached(
          "INSERT INTO installed_dictionaries (source_lang, target_lang, filename, quality, book_name) "
          "VALUES (?, ?, ?, 'imported', ?)")
      .run(source, target, file, book_name);
}

// The file name doubles as the book name. OR REPLACE drops a row that conflicts on a unique key,
// where register_dictionary's plain INSERT would fail.
inline void register_frequency_list(db::Pool& pool, const std::string& file, const std::string& source) {
  pool.get()
      ->cached("INSERT OR REPLACE INTO installed_frequency_lists (source_lang, filename, book_name) VALUES (?, ?, ?)")
      .run(source, file, file);
}

}  // namespace dictionary::testing
