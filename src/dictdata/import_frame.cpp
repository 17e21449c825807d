#include "dictdata/import_frame.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "dictdata/limits.h"
#include "shell/capped_read.h"
#include "shell/events.h"
#include "shell/unicode.h"

namespace dictdata {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kBatch = 5000;

constexpr std::string_view kEntriesTable =
    "CREATE TABLE IF NOT EXISTS entries ( id INTEGER PRIMARY KEY, lemma TEXT NOT NULL, pos TEXT NOT NULL, "
    "gender TEXT, ipa TEXT, senses TEXT NOT NULL, etymology TEXT, related TEXT)";
constexpr std::string_view kFormsTable =
    "CREATE TABLE IF NOT EXISTS forms ( form TEXT NOT NULL, entry_id INTEGER NOT NULL, tags TEXT)";

std::string db_text(const std::exception& e) { return e.what(); }

// Where SQLite writes the temporary files of a sort, by its own order of choice: the first of
// these that is a folder it may write to.
fs::path sqlite_temp_folder() {
  std::vector<fs::path> candidates;
  for (const char* name : {"SQLITE_TMPDIR", "TMPDIR"})
    if (const char* value = std::getenv(name); value && *value) candidates.emplace_back(value);
  for (const char* folder : {"/var/tmp", "/usr/tmp", "/tmp"}) candidates.emplace_back(folder);
  for (const fs::path& folder : candidates)
    if (::access(folder.c_str(), W_OK | X_OK) == 0 && fs::is_directory(folder)) return folder;
  return ".";
}

std::optional<uint64_t> free_bytes(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

// A failed step's exception, as the user reads it when it says the disk is full.
void throw_if_disk_full(const std::exception& e, const fs::path& side) {
  const auto* db_error = dynamic_cast<const db::DbError*>(&e);
  if (db_error && is_disk_full(*db_error)) throw shell::Error(disk_full_text(side.parent_path()));
}

struct Claims {
  std::mutex mu;
  std::condition_variable freed;
  std::set<std::string> held;
};
Claims& claims() {
  static Claims c;
  return c;
}

static_assert(kEntryValueLimit == static_cast<uint64_t>(db::kUntrustedValueLimit));

// Refuses a row that lookup could not read back (see kEntryValueLimit).
void check_row_size(const DictRow& row) {
  const std::optional<std::string>* optional_values[] = {&row.pos, &row.ipa, &row.gender, &row.related, &row.etymology};
  bool too_large = row.lemma.size() > kEntryValueLimit || row.senses.size() > kEntryValueLimit;
  for (const std::optional<std::string>* value : optional_values)
    too_large = too_large || (*value && (*value)->size() > kEntryValueLimit);
  if (too_large) throw shell::Error(entry_too_large_text(row.lemma));
}

// The headword keys of a row that `lemma = key COLLATE NOCASE` would miss, each once; and the
// key with its apostrophes of another form that has one inside ("Jack-o'-lantern" filing "Ignis
// fatuus"), which the key alone cannot tell from the same letters without it.
std::vector<std::string> keys_beyond_nocase(const DictRow& row) {
  std::vector<std::string> keys;
  const std::string nocase = shell::ascii_lower_case(row.lemma);
  auto add = [&](std::string key) {
    if (key.empty() || key == nocase || std::find(keys.begin(), keys.end(), key) != keys.end()) return;
    keys.push_back(std::move(key));
  };
  add(headword_key(row.lemma));
  for (const std::string& form : row.other_forms)
    if (form != row.lemma) {
      add(headword_key(form));
      add(headword_key_with_apostrophes(form));
    }
  return keys;
}

uint64_t file_length(const fs::path& path) {
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

// Makes the rows of an import on threads of their own, ahead of the inserts: reading and
// converting articles costs more than storing them. Each worker takes the next batch of rows from
// the importer (one at a time, in order), converts it, and leaves it under its number; the
// inserting thread takes the batches in that order. A failure while making a batch comes out in
// its place, after the rows before it. The workers also work out each row's headword keys, which
// take ICU case folding: the inserting thread only stores.
struct PreparedRow {
  DictRow row;
  std::vector<std::string> keys;                    // keys_beyond_nocase(row)
  std::vector<std::vector<std::string>> more_keys;  // those of each of row.more
};

class RowPipeline {
 public:
  explicit RowPipeline(const DictImport& import) : import_(import) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned workers = import.convert ? std::clamp(cores - 1, 1u, kMaxWorkers) : 1;
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
  }
  ~RowPipeline() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  RowPipeline(const RowPipeline&) = delete;
  RowPipeline& operator=(const RowPipeline&) = delete;

  // The next row; throws what making it threw.
  const PreparedRow& next() {
    if (++taken_ < current_.size()) return current_[taken_];
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return ready_.contains(delivered_); });
    Batch batch = std::move(ready_.extract(delivered_).mapped());
    ++delivered_;
    --in_flight_;
    ready_bytes_ -= batch.bytes;
    lock.unlock();
    changed_.notify_all();
    if (batch.failure) std::rethrow_exception(batch.failure);
    current_ = std::move(batch.rows);
    taken_ = 0;
    return current_[0];
  }

 private:
  static constexpr unsigned kMaxWorkers = 3;
  static constexpr size_t kBatchRows = 256;
  static constexpr uint64_t kMaxBatchBytes = 4 * kMiB;
  // What may be made ahead of the inserts: a few batches of ordinary rows, or few of long ones.
  static constexpr uint64_t kMaxInFlight = 2 * kMaxWorkers + 2;
  static constexpr uint64_t kMaxReadyBytes = 32 * kMiB;

  struct Batch {
    std::vector<PreparedRow> rows;
    std::exception_ptr failure;
    uint64_t bytes = 0;
  };

  void work() {
    while (true) {
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return stop_ || (in_flight_ < kMaxInFlight && ready_bytes_ < kMaxReadyBytes); });
        if (stop_) return;
        ++in_flight_;
      }
      std::optional<uint64_t> number;
      Batch batch;
      try {
        {
          std::lock_guard source(source_mu_);
          if (source_done_ || next_row_ >= import_.total) {
            source_done_ = true;
            std::lock_guard lock(mu_);
            --in_flight_;
            return;
          }
          number = next_batch_++;
          const uint64_t rows = std::min<uint64_t>(kBatchRows, import_.total - next_row_);
          batch.rows.reserve(rows);
          uint64_t source_bytes = 0;
          try {
            // Long articles make short batches: what is in flight stays bounded by bytes too.
            while (batch.rows.size() < rows && source_bytes < kMaxBatchBytes) {
              DictRow& row = batch.rows.emplace_back().row;
              import_.row(next_row_++, row);
              uint64_t bytes = row.lemma.size() + row.source.size() + row.senses.size();
              for (const DictRow& more : row.more) bytes += more.lemma.size() + more.senses.size();
              source_bytes += bytes;
              read_ += bytes;
              if (read_ > import_.read_cap)
                throw shell::Error(article_reads_text(import_.read_cap, import_.source_bytes));
            }
          } catch (...) {
            source_done_ = true;  // the importer's reading may be left half-way: no row after it
            throw;
          }
        }
        for (PreparedRow& prepared : batch.rows) {
          DictRow& row = prepared.row;
          if (import_.convert) import_.convert(row);
          check_row_size(row);
          prepared.keys = keys_beyond_nocase(row);
          batch.bytes += row.lemma.size() + row.senses.size();
          for (const DictRow& more : row.more) {
            check_row_size(more);
            prepared.more_keys.push_back(keys_beyond_nocase(more));
            batch.bytes += more.lemma.size() + more.senses.size();
          }
        }
      } catch (...) {
        batch.rows.clear();
        batch.failure = std::current_exception();  // handed to the inserting thread
      }
      {
        std::lock_guard lock(mu_);
        ready_bytes_ += batch.bytes;
        ready_.emplace(*number, std::move(batch));
      }
      changed_.notify_all();
    }
  }

  const DictImport& import_;
  std::mutex source_mu_;  // the importer's row(), in order
  uint64_t next_row_ = 0;
  uint64_t next_batch_ = 0;
  uint64_t read_ = 0;  // bytes the rows carried so far
  bool source_done_ = false;
  std::mutex mu_;
  std::condition_variable changed_;
  std::map<uint64_t, Batch> ready_;  // by batch number
  uint64_t delivered_ = 0;           // batches the inserting thread has taken
  uint64_t in_flight_ = 0;           // claimed and not yet taken
  uint64_t ready_bytes_ = 0;
  bool stop_ = false;
  std::vector<PreparedRow> current_;  // the inserting thread's alone
  size_t taken_ = 0;
  std::vector<std::thread> workers_;  // last: started once everything they use exists
};

}  // namespace

PathClaim::PathClaim(const fs::path& path) : key_(path.lexically_normal().string()) {
  Claims& c = claims();
  std::unique_lock lock(c.mu);
  c.freed.wait(lock, [&] { return !c.held.contains(key_); });
  c.held.insert(key_);
}

PathClaim::~PathClaim() {
  Claims& c = claims();
  {
    std::lock_guard lock(c.mu);
    c.held.erase(key_);
  }
  c.freed.notify_all();
}

std::string article_reads_text(uint64_t read, uint64_t source_bytes) {
  return fmt::format(
      "The index lists the same articles over and over: its entries would copy more than {} of article text out of "
      "{} of data, more than a real dictionary ever does. Nothing was installed.",
      shell::rounded_size_text(read), shell::rounded_size_text(source_bytes));
}

std::string disk_full_text(const fs::path& build_folder) {
  const fs::path temp = sqlite_temp_folder();
  const auto temp_free = free_bytes(temp);
  const auto build_free = free_bytes(build_folder);
  if (temp_free && (!build_free || *temp_free < *build_free))
    return fmt::format(
        "The temporary folder {} is full: its disk has no room left to sort the dictionary's words. Free some space "
        "there, or point TMPDIR at a folder on a larger disk, and try again. Nothing was installed.",
        shell::lossy_utf8(temp.string()));
  // The build lies in a work folder of its own inside the folder it is installed to.
  const fs::path folder = build_folder.has_parent_path() ? build_folder.parent_path() : build_folder;
  return fmt::format(
      "The disk of {} is full: there is no room left for the dictionary being built. Free some space and try "
      "again. Nothing was installed.",
      shell::lossy_utf8(folder.string()));
}

std::string entry_too_large_text(std::string_view lemma) {
  constexpr size_t kShownCodePoints = 60;
  size_t end = 0;
  for (size_t n = 0; end < lemma.size() && n < kShownCodePoints; ++n) shell::next_code_point(lemma, end);
  std::string shown(lemma.substr(0, end));
  if (end < lemma.size()) shown += "…";
  return fmt::format("The entry '{}' is larger than {}, the most one dictionary entry may hold. Nothing was installed.",
                     shown, shell::size_text(kEntryValueLimit));
}

uint32_t batch_percent(uint64_t processed, uint64_t total) {
  if (total == 0) return 99;
  double percent = std::round(static_cast<double>(processed) / static_cast<double>(total) * 100.0);
  if (percent >= 99.0) return 99;
  return percent <= 0.0 ? 0 : static_cast<uint32_t>(percent);
}

void emit_import_progress(shell::Emitter& events, const std::string& book_name, uint32_t percent, uint64_t processed,
                          uint64_t total) {
  try {
    shell::emit_import_progress(events, "dict-import-progress", {book_name, percent, processed, total});
  } catch (const std::exception&) {
    // A window that went away changes nothing about the import.
  }
}

shell::WorkFile work_file_for(const fs::path& final_path) {
  try {
    return shell::WorkFile(final_path, shell::WorkFilePlace::OwnFolder);
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format("create temp dir: {}", e.what()));
  }
}

namespace {

// Whether a registered dictionary other than `file_name` keeps its copies in the media folder of
// `dict_name`: two dictionaries of one name, for two language pairs, share it.
bool media_folder_shared(db::Connection& conn, const std::string& file_name, std::string_view dict_name) {
  const std::string folder = dict_media_folder_name(dict_name);
  const auto names =
      conn.cached("SELECT book_name FROM installed_dictionaries WHERE filename != ?1 AND book_name IS NOT NULL")
          .all<std::string>(file_name);
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& name) { return dict_media_folder_name(name) == folder; });
}

// Copies the sources into the media folder under their own names. The copies an earlier import of
// the dictionary left there under other names go first (a re-import from files named otherwise
// kept both), unless the folder is another dictionary's as well. Failures are ignored: the folder
// keeps copies of the sources for the user, nothing reads them back.
void keep_source_copies(const ImportContext& ctx, std::string_view dict_name, const std::vector<fs::path>& sources,
                        const std::string& file_name) {
  const fs::path media = dict_media_dir(ctx.paths, dict_name);
  std::error_code ec;
  if (!media_folder_shared(*ctx.pool.get(), file_name, dict_name)) {
    std::vector<fs::path> stale;
    for (const fs::directory_entry& entry : fs::directory_iterator(media, ec)) {
      const bool kept = std::any_of(sources.begin(), sources.end(), [&](const fs::path& source) {
        return source.filename() == entry.path().filename();
      });
      if (!kept && entry.is_regular_file(ec)) stale.push_back(entry.path());
    }
    for (const fs::path& file : stale) fs::remove(file, ec);
  }
  for (const fs::path& source : sources)
    fs::copy_file(source, media / source.filename(), fs::copy_options::overwrite_existing, ec);
}

}  // namespace

void remove_source_copies(const shell::Paths& paths, db::Connection& conn, const std::string& file_name,
                          std::string_view dict_name) {
  // No name is the "stardict" folder itself, which holds the other dictionaries' folders.
  if (dict_media_folder_name(dict_name).empty() || media_folder_shared(conn, file_name, dict_name)) return;
  std::error_code ec;
  fs::remove_all(dict_media_path(paths, dict_name), ec);
}

uint64_t build_file(const shell::WorkFile& side, const FileBuild& build, shell::Emitter& events,
                    const BuildHooks& hooks) {
  std::unique_ptr<db::Connection> conn;
  try {
    conn = db::Connection::open_standalone(side.path());
  } catch (const std::exception& e) {
    throw_if_disk_full(e, side.path());
    throw shell::Error(fmt::format(fmt::runtime(build.create_failure), db_text(e)));
  }
  // The side file becomes visible only through the final rename, after one fsync of the whole
  // file; until then a crash leaves garbage nobody reads, so per-batch syncs and an on-disk
  // journal would buy nothing. The index builds sort every row's key: in temporary files, which
  // SQLite spills to past its cache, memory stays flat in the number of rows (kept in memory,
  // the sorts took about 60 bytes a row: 430 MiB for six million).
  try {
    conn->execute(
        "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF; PRAGMA cache_size=-32768; PRAGMA temp_store=FILE;");
  } catch (const std::exception& e) {
    throw_if_disk_full(e, side.path());
    throw shell::Error(fmt::format(fmt::runtime(build.create_failure), db_text(e)));
  }
  if (hooks.on_open) hooks.on_open(*conn);
  for (std::string_view ddl : build.tables) {
    try {
      conn->execute(ddl);
    } catch (const std::exception& e) {
      throw_if_disk_full(e, side.path());
      throw shell::Error(fmt::format("DDL failed: {}", db_text(e)));
    }
  }
  auto begin = [&] {
    try {
      return conn->begin_immediate();
    } catch (const std::exception& e) {
      throw_if_disk_full(e, side.path());
      throw shell::Error(fmt::format("Begin failed: {}", db_text(e)));
    }
  };
  std::optional<db::Transaction> tx(begin());
  uint64_t count = 0;
  for (uint64_t i = 0; i < build.total; ++i) {
    try {
      count += build.insert(*conn, i);
    } catch (const db::DbError& e) {
      throw_if_disk_full(e, side.path());
      throw;
    }
    if ((i + 1) % kBatch != 0) continue;
    try {
      std::exchange(tx, std::nullopt)->commit();
    } catch (const std::exception& e) {
      throw_if_disk_full(e, side.path());
      throw shell::Error(fmt::format("Commit failed: {}", db_text(e)));
    }
    tx.emplace(begin());
    emit_import_progress(events, build.book_name, batch_percent(i + 1, build.total), i + 1, build.total);
  }
  try {
    std::exchange(tx, std::nullopt)->commit();
  } catch (const std::exception& e) {
    throw_if_disk_full(e, side.path());
    throw shell::Error(fmt::format("Final commit failed: {}", db_text(e)));
  }
  for (std::string_view index : build.indexes) {
    try {
      conn->execute(index);
    } catch (const std::exception& e) {
      throw_if_disk_full(e, side.path());
      throw shell::Error(fmt::format("Index failed: {}", db_text(e)));
    }
  }
  return count;
}

void run_dict_import(const ImportContext& ctx, const DictImport& import, const BuildHooks& hooks) {
  std::string source = checked_language_code(import.source_lang);
  std::string target = checked_language_code(import.target_lang);
  // Any text file named ".index" reads as a dictionary of no entries; installing it would list an
  // empty dictionary for the pair, and replace a real one of the same name.
  if (import.total == 0) throw shell::Error("No dictionary entries found in this file: nothing was installed");
  std::string file_name = imported_dict_file_name(source, target, import.book_name);
  fs::path final_path = dict_file_path(ctx.paths, file_name);
  PathClaim claim(final_path);
  shell::WorkFile side = work_file_for(final_path);

  FileBuild build;
  build.create_failure = "Failed to create dictionary SQLite: {}";
  build.tables = {kEntriesTable, kFormsTable};
  build.indexes = {"CREATE INDEX IF NOT EXISTS idx_entries_lemma ON entries(lemma)",
                   "CREATE INDEX IF NOT EXISTS idx_entries_lemma_pos ON entries(lemma, pos)",
                   // Word lookup matches lemmas without regard to case.
                   "CREATE INDEX IF NOT EXISTS idx_entries_lemma_nocase ON entries(lemma COLLATE NOCASE)",
                   // ... and by headword key; other `forms` rows (none here) are no headwords.
                   "CREATE INDEX IF NOT EXISTS idx_forms_headword ON forms(form) WHERE tags = 'headword'",
                   // ... and asks an entry's short form in capitals by the entry.
                   "CREATE INDEX IF NOT EXISTS idx_forms_short_form ON forms(entry_id) WHERE tags = 'short form'"};
  build.book_name = import.book_name;
  build.total = import.total;
  RowPipeline rows(import);
  auto insert_row = [](db::Connection& conn, const DictRow& row, const std::vector<std::string>& keys) {
    try {
      conn.cached(
              "INSERT INTO entries (lemma, pos, gender, ipa, senses, etymology, related) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
          .run(row.lemma, row.pos ? std::string_view(*row.pos) : std::string_view("other"), row.gender, row.ipa,
               row.senses, row.etymology, row.related);
      const int64_t id = conn.last_insert_rowid();
      for (const std::string& key : keys)
        conn.cached("INSERT INTO forms (form, entry_id, tags) VALUES (?1, ?2, 'headword')").run(key, id);
      if (row.short_form)
        conn.cached("INSERT INTO forms (form, entry_id, tags) VALUES (?1, ?2, 'short form')").run(*row.short_form, id);
    } catch (const db::DbError& e) {
      if (is_disk_full(e)) throw;  // build_file says so in plain words
      throw shell::Error(fmt::format("Insert failed for '{}': {}", row.lemma, db_text(e)));
    } catch (const std::exception& e) {
      throw shell::Error(fmt::format("Insert failed for '{}': {}", row.lemma, db_text(e)));
    }
  };
  build.insert = [&](db::Connection& conn, uint64_t) {
    const PreparedRow& prepared = rows.next();
    insert_row(conn, prepared.row, prepared.keys);
    for (size_t m = 0; m < prepared.row.more.size(); ++m) insert_row(conn, prepared.row.more[m], prepared.more_keys[m]);
    return 1 + static_cast<uint64_t>(prepared.row.more.size());
  };
  uint64_t count = build_file(side, build, ctx.events, hooks);
  uint64_t size = file_length(side.path());
  keep_source_copies(ctx, import.book_name, import.sources, file_name);

  ctx.connections.forget_dict_pool(final_path);
  side.keep();
  // A lookup that opened the old file between the forget and the rename must not keep it.
  ctx.connections.forget_dict_pool(final_path);
  register_dictionary(*ctx.pool.get(), ctx.connections,
                      {.source_lang = source,
                       .target_lang = target,
                       .filename = file_name,
                       .entry_count = static_cast<int64_t>(count),
                       .file_size = static_cast<int64_t>(size),
                       .quality = "imported",
                       .book_name = import.book_name});
  emit_import_progress(ctx.events, import.book_name, 100, import.total, import.total);
}

}  // namespace dictdata
