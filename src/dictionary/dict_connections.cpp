// The cache of open dictionary pools. The map's lock is held only to find, insert or erase: a
// file is opened outside it, so a slow open never stalls lookups of other files. Two tasks that
// open the same file at once may both open a pool; the later insert wins and both pools work.

#include <fmt/format.h>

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

}  // namespace

std::shared_ptr<db::Pool> DictConnections::open_dict_pool(const std::filesystem::path& path) {
  const std::string key = key_of(path);
  {
    std::lock_guard lock(mu_);
    if (auto it = pools_.find(key); it != pools_.end()) return it->second;
  }
  std::shared_ptr<db::Pool> pool;
  try {
    pool = db::Pool::open(path, dictionary_pool_settings());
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
