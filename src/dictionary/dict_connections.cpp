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

std::shared_ptr<db::Pool> DictConnections::open_dict_pool(const std::filesystem::path& path, DictFileKind kind) {
  const std::string key = key_of(path);
  {
    std::lock_guard lock(mu_);
    if (auto it = pools_.find(key); it != pools_.end()) return it->second;
  }
  std::shared_ptr<db::Pool> pool;
  try {
    pool = db::Pool::open(path, dictionary_pool_settings());
    require_dict_schema(*pool->get(), kind);
  } catch (const std::exception& e) {
    throw shell::Error(fmt::format("Failed to open dictionary {}: {}", key, e.what()));
  }
  std::lock_guard lock(mu_);
  pools_[key] = pool;
  return pool;
}

void DictConnections::forget_dict_pool(const std::filesystem::path& path) {
  std::shared_ptr<db::Pool> dropped;
  {
    std::lock_guard lock(mu_);
    auto it = pools_.find(key_of(path));
    if (it == pools_.end()) return;
    dropped = std::move(it->second);
    pools_.erase(it);
  }
  // `dropped` closes the pool here, outside the lock, unless a running lookup still holds it.
}

}  // namespace dictionary
