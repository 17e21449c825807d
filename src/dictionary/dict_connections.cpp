// The cache of open dictionary pools. The map's lock is held only to find, insert or erase: a
// file is opened outside it, so a slow open never stalls lookups of other files. Two tasks that
// open the same file at once may both open a pool; the later insert wins and both pools work.
// A pool opened while a file was forgotten or dropped is not kept: it may be of the file that was
// just replaced, and kept it would answer with that file until the process ends.

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "dictionary/dict_schema.h"
#include "dictionary/dictionary.h"
#include "shell/unicode.h"

namespace dictionary {

namespace {

// Dictionary files are only read, and a prepared one comes from outside: read-only, never
// created, schema not trusted. Two connections are enough for the concurrent lookups of one file.
db::PoolSettings dictionary_pool_settings() {
  db::PoolSettings settings;
  settings.max_connections = 2;
  settings.mode = db::OpenMode::ReadOnlyUntrusted;
  return settings;
}

std::string key_of(const std::filesystem::path& path) { return shell::lossy_utf8(path.string()); }

void require_table(db::Connection& conn, std::string_view table, std::initializer_list<std::string_view> columns) {
  if (!db::require_plain_table(conn, table, columns)) throw db::DbError(fmt::format("no such table: {}", table), 0);
}

// The file `path` leads to now, or none.
std::optional<std::pair<uint64_t, uint64_t>> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// How the file writes its headwords, from those of two letters or more taken at even steps of the
// file's rows. In capitals, as Littré ("MAISON") and the Devil's Dictionary do: nine in ten have a
// capital after their first letter. A dictionary that capitalises only its first letters
// (GCIDE's "House") or its nouns (German) is not one; nor is one without case. Capitalised, as
// GCIDE does: three in four start with a capital and have none after it (GCIDE's phrases and
// run-on forms, "lead to", "gilled", keep it from nine in ten). Nouns are left out of that count
// where the file names them: German writes every noun with a capital, so a German file of mostly
// nouns ("Abend", "Haus", then "abends") would pass for one that capitalises every word, and its
// noun "Arm" would answer the adjective "arm". Its verbs and adjectives are in small letters,
// GCIDE's ("Run", "Green") are not. A file that names too few words other than nouns is judged
// on all its headwords.
struct HeadwordCase {
  bool capitals = false;
  bool capitalised = false;
};

HeadwordCase headword_case(db::Connection& conn) {
  constexpr int64_t kProbes = 64;
  // Fewer than this many headwords other than nouns among the probes tell nothing of how the file
  // writes its small words.
  constexpr int64_t kFewestOtherWords = 8;
  const auto last = conn.cached("SELECT COALESCE(MAX(rowid), 0) FROM entries").one<int64_t>();
  db::Statement& probe = conn.cached(
      "SELECT lemma, COALESCE(pos LIKE 'noun%' OR pos LIKE 'proper noun%' OR COALESCE(gender, '') <> '', 0) "
      "FROM entries WHERE rowid >= ?1 AND typeof(lemma) = 'text' ORDER BY rowid LIMIT 1");
  // Every row of a small file; of a large one, rows at even steps (no product that could
  // overflow on a huge rowid).
  const int64_t probes = std::min(kProbes, last);
  const int64_t step = probes > 1 ? (last - 1) / (probes - 1) : 0;
  int64_t seen = 0;
  int64_t capitals = 0;
  int64_t capitalised = 0;
  int64_t other_words = 0;
  int64_t other_words_capitalised = 0;
  for (int64_t i = 0; i < probes; ++i) {
    const auto row = probe.maybe_one<std::tuple<std::string, int64_t>>(1 + step * i);
    if (!row) continue;
    const auto& [lemma, noun] = *row;
    size_t after_first = 0;
    shell::decode_code_point(lemma, after_first);
    const std::string_view rest = std::string_view(lemma).substr(after_first);
    if (rest.empty()) continue;
    ++seen;
    if (noun == 0) ++other_words;
    if (shell::lower_case(rest) != rest) {
      ++capitals;
    } else if (shell::lower_case(lemma) != lemma) {
      ++capitalised;
      if (noun == 0) ++other_words_capitalised;
    }
  }
  const bool by_other_words = other_words >= kFewestOtherWords;
  const int64_t judged = by_other_words ? other_words : seen;
  const int64_t judged_capitalised = by_other_words ? other_words_capitalised : capitalised;
  return {seen > 0 && capitals * 10 >= seen * 9, judged > 0 && judged_capitalised * 4 >= judged * 3};
}

}  // namespace

struct DictConnections::AppWatch {
  std::filesystem::path file;
  std::unique_ptr<db::Connection> conn;  // none when the file cannot be watched
  int64_t data_version = 0;
};

DictConnections::DictConnections() = default;
DictConnections::~DictConnections() = default;

void require_dict_schema(db::Connection& conn, DictFileKind kind) {
  if (kind == DictFileKind::FrequencyList) {
    require_table(conn, "frequencies", {"term", "reading", "rank", "display"});
    return;
  }
  require_table(conn, "entries", {"id", "lemma", "pos", "gender", "ipa", "senses", "etymology", "related"});
  db::require_plain_table(conn, "forms");
}

DictFile DictConnections::open_file(const std::filesystem::path& path, DictFileKind kind) {
  const std::string key = key_of(path);
  {
    std::lock_guard lock(mu_);
    if (auto it = files_.find(key); it != files_.end()) return it->second;
  }
  uint64_t changes_before = 0;
  {
    std::lock_guard lock(mu_);
    changes_before = file_changes_;
  }
  DictFile file;
  // Taken before the open: a file renamed into place after it is then seen as another file,
  // and dropped by the next check, never the other way round.
  if (auto identity = file_identity(path)) std::tie(file.device, file.inode) = *identity;
  try {
    file.pool = db::Pool::open(path, dictionary_pool_settings());
    auto conn = file.pool->get();
    require_dict_schema(*conn, kind);
    // Asked once here rather than at every lookup: an open file's tables do not change.
    auto has_index = [&](std::string_view name) {
      return kind == DictFileKind::Dictionary &&
             conn->cached("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1")
                 .maybe_one<int64_t>(name)
                 .has_value();
    };
    file.has_headword_keys = has_index(dictdata::kHeadwordKeyIndex);
    file.has_short_forms = has_index(dictdata::kShortFormIndex);
    if (kind == DictFileKind::Dictionary) {
      const HeadwordCase written = headword_case(*conn);
      file.capital_headwords = written.capitals;
      file.capitalised_headwords = written.capitalised;
    }
  } catch (const std::exception& e) {
    throw shell::Error(fmt::format("Failed to open dictionary {}: {}", key, e.what()));
  }
  std::lock_guard lock(mu_);
  if (file_changes_ == changes_before) files_[key] = file;
  return file;
}

DictFile DictConnections::open_dict_file(const std::filesystem::path& path) {
  return open_file(path, DictFileKind::Dictionary);
}

std::shared_ptr<db::Pool> DictConnections::open_dict_pool(const std::filesystem::path& path, DictFileKind kind) {
  return open_file(path, kind).pool;
}

void DictConnections::forget_dict_pool(const std::filesystem::path& path) {
  std::shared_ptr<db::Pool> dropped;
  {
    std::lock_guard lock(mu_);
    ++file_changes_;
    auto it = files_.find(key_of(path));
    if (it == files_.end()) return;
    dropped = std::move(it->second.pool);
    files_.erase(it);
  }
  // `dropped` closes the pool here, outside the lock, unless a running lookup still holds it.
}

void DictConnections::drop_replaced_files() {
  std::vector<std::pair<std::string, DictFile>> kept;
  {
    std::lock_guard lock(mu_);
    kept.assign(files_.begin(), files_.end());
  }
  std::vector<std::shared_ptr<db::Pool>> dropped;  // closed outside the lock
  for (const auto& [key, file] : kept) {
    const auto identity = file_identity(key);
    if (identity && *identity == std::pair{file.device, file.inode}) continue;
    std::lock_guard lock(mu_);
    ++file_changes_;
    auto it = files_.find(key);
    if (it == files_.end() || it->second.pool != file.pool) continue;
    dropped.push_back(std::move(it->second.pool));
    files_.erase(it);
  }
}

void DictConnections::check_app_database(const db::Pool& app) {
  bool changed = false;
  {
    std::lock_guard lock(watch_mu_);
    if (!watch_ || watch_->file != app.file()) {
      watch_ = std::make_unique<AppWatch>();
      watch_->file = app.file();
      std::error_code ec;
      if (!app.file().empty() && std::filesystem::is_regular_file(app.file(), ec)) {
        try {
          watch_->conn = db::Connection::open_standalone(app.file());
          watch_->data_version = watch_->conn->cached("PRAGMA data_version").one<int64_t>();
        } catch (const std::exception&) {
          watch_->conn.reset();
        }
      }
      // What was kept before the watch began may predate a change it could not see.
      changed = true;
    } else if (watch_->conn) {
      try {
        const auto version = watch_->conn->cached("PRAGMA data_version").one<int64_t>();
        changed = version != watch_->data_version;
        watch_->data_version = version;
      } catch (const std::exception&) {
        changed = true;  // read afresh rather than trust what may be stale
      }
    }
  }
  if (!changed) return;
  registry_changed();
  drop_replaced_files();
}

LanguageFiles DictConnections::language_files(const std::string& source_lang,
                                              const std::function<LanguageFiles()>& read) {
  uint64_t changes_before = 0;
  {
    std::lock_guard lock(mu_);
    if (auto it = languages_.find(source_lang); it != languages_.end()) return it->second;
    changes_before = registry_changes_;
  }
  LanguageFiles files = read();
  std::lock_guard lock(mu_);
  // Rows read while a change was being made may predate it: they serve this lookup only.
  if (registry_changes_ != changes_before) return files;
  // Any text can come as a language code; the kept rows stay few.
  constexpr size_t kMaxLanguagesKept = 64;
  if (languages_.size() >= kMaxLanguagesKept) languages_.clear();
  languages_.emplace(source_lang, files);
  return files;
}

void DictConnections::registry_changed() {
  std::lock_guard lock(mu_);
  languages_.clear();
  ++registry_changes_;
}

}  // namespace dictionary
