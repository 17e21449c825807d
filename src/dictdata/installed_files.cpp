// The registry rows of installed dictionary files and frequency lists. Lookups keep the rows in
// memory (DictConnections), so every change tells it once it is written.
#include "dictdata/dictdata.h"

namespace dictdata {

// Replaces a row that clashes on a unique key as a whole, keeping none of its old values, so a
// caller must fill in each field of `dict`, not just the changed ones.
void register_dictionary(db::Connection& conn, DictConnections& connections, const InstalledDictionary& dict) {
  conn.cached(
          "INSERT OR REPLACE INTO installed_dictionaries (source_lang, target_lang, filename, entry_count, form_count, "
          "file_size, sha256, quality, book_name) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)")
      .run(dict.source_lang, dict.target_lang, dict.filename, dict.entry_count, dict.form_count, dict.file_size,
           dict.sha256, dict.quality, dict.book_name);
  // Reached only when the statement did not throw. Sent earlier, it would let a lookup load the
  // old rows again and keep them.
  connections.registry_changed();
}

// Removes the row only; the file itself is not touched here. A filename without a row deletes
// nothing and raises no error.
void unregister_dictionary(db::Connection& conn, DictConnections& connections, const std::string& filename) {
  conn.cached("DELETE FROM installed_dictionaries WHERE filename = ?1").run(filename);
  connections.registry_changed();
}

// A list has one language, hence no target. The arguments of run() are bound by position and must
// stay in the order of the columns.
void register_frequency_list(db::Connection& conn, DictConnections& connections, const std::string& source_lang,
                             const std::string& filename, const std::string& book_name, int64_t entry_count,
                             int64_t file_size) {
  conn.cached(
          "INSERT OR REPLACE INTO installed_frequency_lists (source_lang, filename, book_name, entry_count, file_size) "
          "VALUES (?1, ?2, ?3, ?4, ?5)")
      .run(source_lang, filename, book_name, entry_count, file_size);
  connections.registry_changed();
}

void unregister_frequency_list(db::Connection& conn, DictConnections& connections, const std::string& filename) {
  conn.cached("DELETE FROM installed_frequency_lists WHERE filename = ?1").run(filename);
  connections.registry_changed();
}

}  // namespace dictdata
