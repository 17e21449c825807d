#pragma once
// The import frame shared by the dictionary importers and the frequency-list import.
//
// A file is built in a work folder beside its final name, in BEGIN IMMEDIATE batches of 5000
// rows, indexed, closed and flushed; only then is it renamed over the final name and registered.
// Invariants:
//   1. The final file and its registry row change only together, after the build succeeded, so
//      a failed import leaves the earlier dictionary of that name usable.
//   2. Imports that resolve to one final path run one after the other (PathClaim).
//   3. "dict-import-progress" says 100 only in the last event, sent after the registry row exists.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictdata/dictdata.h"
#include "shell/work_file.h"

namespace dictdata {

// Everything an import needs from its surroundings.
struct ImportContext {
  const shell::Paths& paths;
  shell::Emitter& events;  // receives "dict-import-progress"
  db::Pool& pool;          // the application database (registry tables)
  DictConnections& connections;
};

// One `entries` row as an importer hands it to the frame.
struct DictRow {
  std::string lemma;
  std::optional<std::string> pos;  // none is stored as "other"
  std::optional<std::string> ipa;
  std::optional<std::string> gender;
  std::string senses;                  // JSON array text
  std::optional<std::string> related;  // JSON array of words
  std::optional<std::string> etymology;
  std::string source;  // what `convert` turns into the fields above (DictImport)
  // Other spellings the source lists the entry under (dictd's index form); with the lemma they
  // give the entry's headword keys. Emptied by the frame before each row.
  std::vector<std::string> other_forms;
  // The short form with capitals that the source files the entry under, as it writes it ("AM",
  // which the index lists as "am"): stored as it is (kShortFormIndex).
  std::optional<std::string> short_form;
  // Further rows the same source record makes, stored right after this one (a StarDict article
  // that joins several articles of one index word). The frame's `total` counts records.
  std::vector<DictRow> more;
};

// What an importer supplies, after it has read its source (nothing has been touched yet).
struct DictImport {
  std::string source_lang;  // as the user chose them; the frame checks and normalises
  std::string target_lang;
  std::string book_name;
  uint64_t total = 0;
  // The most bytes of lemma, article and senses that the rows `row` produces may carry in all
  // (article_reads_cap of the data); past it the import is refused with
  // article_reads_text(source_bytes), nothing installed.
  uint64_t read_cap = UINT64_MAX;
  uint64_t source_bytes = 0;  // the data the cap was worked out from, for the message
  // Produces row `index` (0-based, in source order) ahead of its insert; may throw shell::Error.
  // Called once per row, in order, never two at a time, though not always on the same thread.
  std::function<void(uint64_t index, DictRow& row)> row;
  // Optional: finishes a row that `row` left with its `source`, on any of several threads at once,
  // so it may use nothing but the row. May throw shell::Error.
  std::function<void(DictRow& row)> convert;
  // The source files the dictionary's media folder keeps copies of.
  std::vector<std::filesystem::path> sources;
};

// Test seams: a hook on the build connection (limits), nothing else.
struct BuildHooks {
  std::function<void(db::Connection&)> on_open;
};

// Runs the whole frame; throws shell::Error with the text of the failed step, or "No dictionary
// entries found in this file: nothing was installed" (before anything is touched) for no rows.
void run_dict_import(const ImportContext& ctx, const DictImport& import, const BuildHooks& hooks = {});

// ---- pieces shared with the frequency-list import ----

// What one SQLite file build does; the texts are the failure templates of its steps.
struct FileBuild {
  std::string_view create_failure;  // "Failed to create dictionary SQLite: {}"
  std::vector<std::string_view> tables;
  std::vector<std::string_view> indexes;
  std::string book_name;
  uint64_t total = 0;
  // Inserts the rows of source record `index`, answering how many; throws shell::Error with the
  // full "Insert failed ..." text.
  std::function<uint64_t(db::Connection& conn, uint64_t index)> insert;
};

// Builds `side` from scratch; answers the number of rows inserted. Emits batch progress in
// records (capped at 99). On failure the build is left for `side` to remove as the error leaves its owner. A full
// disk, of the build or of SQLite's temporary files (`insert` lets a db::DbError that is
// is_disk_full through as it is), throws disk_full_text.

uint64_t build_file(const shell::WorkFile& side, const FileBuild& build, shell::Emitter& events,
                    const BuildHooks& hooks);

// Where a file is built before it is renamed over `final_path` (keep()): under the final name in
// a work folder of its own beside it (same file system), which goes with everything in it when
// the work file does, or at the next start when the process was killed (dictdata::work_folders).
// Throws "create temp dir: {system text}".
shell::WorkFile work_file_for(const std::filesystem::path& final_path);

// Holds one final path for the duration of an import; a second claim of it waits.
class PathClaim {
 public:
  explicit PathClaim(const std::filesystem::path& path);
  ~PathClaim();
  PathClaim(const PathClaim&) = delete;
  PathClaim& operator=(const PathClaim&) = delete;

 private:
  std::string key_;
};

// "The entry '{lemma}' is larger than 16 MiB, the most one dictionary entry may hold. Nothing was
// installed." (a long lemma cut to its first 60 characters).
std::string entry_too_large_text(std::string_view lemma);

// SQLite's "database or disk is full": the disk of the build or of its temporary files has no
// room left (or the file reached its page limit).
inline bool is_disk_full(const db::DbError& e) { return (e.code & 0xFF) == 13; }

// "The temporary folder /tmp is full: ... Nothing was installed." or the same of the disk of the
// folder a file is built in (`build_folder`): whichever of the two has less room left.
std::string disk_full_text(const std::filesystem::path& build_folder);

// "The index lists the same articles over and over: ... Nothing was installed."
std::string article_reads_text(uint64_t read, uint64_t source_bytes);

// Emits "dict-import-progress" {book_name, percent, entries_processed, total_entries}.
void emit_import_progress(shell::Emitter& events, const std::string& book_name, uint32_t percent, uint64_t processed,
                          uint64_t total);
// c / total * 100, rounded half away from zero, capped at 99 (the final event alone says 100).
uint32_t batch_percent(uint64_t processed, uint64_t total);

}  // namespace dictdata
