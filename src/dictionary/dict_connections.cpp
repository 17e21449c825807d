// The cache of open dictionary pools. The map's lock is held only to find, insert or erase: a
// file is opened outside it, so a slow open never stalls lookups of other files. Two tasks that
// open the same file at once may both open a pool; the later insert wins and both pools work.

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

}  // namespace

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
  DictFile file;
  try {
    file.pool = db::Pool::open(path, dictionary_pool_settings());
    auto conn = file.pool->get();
    require_dict_schema(*conn, kind);
    // Asked once here rather than at every lookup: an open file's tables do not change.
    file.has_headword_keys = kind == DictFileKind::Dictionary &&
                             conn->cached("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1")
                                 .maybe_one<int64_t>(dictdata::kHeadwordKeyIndex)
                                 .has_value();
  } catch (const std::exception& e) {
    throw shell::Error(fmt::format("Failed to open dictionary {}: {}", key, e.what()));
  }
  std::lock_guard lock(mu_);
  files_[key] = file;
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
    auto it = files_.find(key_of(path));
    if (it == files_.end()) return;
    dropped = std::move(it->second.pool);
    files_.erase(it);
  }
  // `dropped` closes the pool here, outside the lock, unless a running lookup still holds it.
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
