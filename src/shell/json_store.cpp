/*
 * Keeps JSON objects in memory and writes each one whole to its file. A change marks the store
 * dirty and asks one shared background thread for a save after the store's delay; that thread, an
 * exit-time flush and a direct save all end in the same save routine. Each store has one mutex for
 * its data and another that serialises its saves, taken in the order save mutex, then data mutex.
 * The registry maps equivalent paths to one store, so two copies of the same file's data do not
 * compete.
 */
#include "shell/json_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "shell/atomic_file.h"
#include "shell/os_error.h"
#include "shell/owned_fd.h"

namespace shell {
namespace {

using Clock = std::chrono::steady_clock;

// One thread for every store's delayed save: a change asks for a save at now + delay; a second
// change before then does not move it further (saves come at most one delay after a change).
class Autosaver {
 public:
  static Autosaver& get() {
    static Autosaver* instance = new Autosaver();  // lives until exit, like its thread
    return *instance;
  }

  // With a 500 ms delay, changes at 0 and 300 ms share one save at 500 ms; a change at 600 ms is
  // saved at 1100 ms. `key` only identifies the store and is never dereferenced, and the weak
  // pointer lets a store die with a save still pending.
  void schedule(std::weak_ptr<JsonStore> store, const JsonStore* key, std::chrono::milliseconds delay) {
    std::lock_guard lock(mu_);
    if (due_.count(key)) return;
    due_.emplace(key, Pending{std::move(store), Clock::now() + delay});
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    cv_.notify_one();
  }

 private:
  struct Pending {
    std::weak_ptr<JsonStore> store;
    Clock::time_point when;
  };

  void run() {
    pthread_setname_np(pthread_self(), "autosave");
    std::unique_lock lock(mu_);
    for (;;) {
      if (due_.empty()) {
        cv_.wait(lock);
        continue;
      }
      // The map is ordered by address, not by time, so the earliest deadline has to be searched
      // for.
      auto next = due_.begin();
      for (auto it = due_.begin(); it != due_.end(); ++it)
        if (it->second.when < next->second.when) next = it;
      if (Clock::now() < next->second.when) {
        // A notify may mean that an earlier deadline was added, so after waking the search starts
        // again.
        cv_.wait_until(lock, next->second.when);
        continue;
      }
      auto store = next->second.store.lock();
      // Erased before the flush, so a change made while the file is being written can schedule a
      // new save. The lock is dropped because writing to disk would otherwise block every thread
      // calling schedule().
      due_.erase(next);
      lock.unlock();
      if (store) store->flush();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<const JsonStore*, Pending> due_;
  std::thread thread_;
};

// Reads a whole file; nullopt when it does not exist.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    throw Error(os_error_text(errno));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(os_error_text(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace

JsonStore::JsonStore(std::filesystem::path path, std::chrono::milliseconds autosave)
    : path_(std::move(path)), autosave_(autosave) {}

// Reads and parses before locking, so a read failure throws with the current data untouched. On
// success, unsaved changes in memory are discarded.
void JsonStore::load() {
  std::optional<std::string> text = read_file(path_);
  Json data = Json::object();
  if (text) {
    // Without exceptions a syntax error gives a discarded value, which is not an object, so broken
    // text, an empty file and a valid `[1]` all take the branch below.
    Json parsed = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
      data = std::move(parsed);
    } else {
      // Keep the user's file for inspection instead of overwriting it with the next save.
      auto aside = path_;
      aside += fmt::format(".bad-{}", static_cast<long long>(std::time(nullptr)));
      std::error_code ec;
      std::filesystem::rename(path_, aside, ec);
      fmt::print(stderr, "[store] {} is not a JSON object; kept as {} and starting empty\n", path_.string(),
                 aside.filename().string());
    }
  }
  std::lock_guard lock(mu_);
  data_ = std::move(data);
  dirty_ = false;
}

std::optional<Json> JsonStore::get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

bool JsonStore::has(const std::string& key) const {
  std::lock_guard lock(mu_);
  return data_.contains(key);
}

void JsonStore::set(const std::string& key, Json value) {
  {
    std::lock_guard lock(mu_);
    // A new key goes to the end; an existing one keeps its place.
    data_[key] = std::move(value);
    dirty_ = true;
  }
  // Called after the data mutex is released, so it is never held together with the autosave
  // thread's mutex.
  changed();
}

bool JsonStore::remove(const std::string& key) {
  bool removed;
  {
    std::lock_guard lock(mu_);
    removed = data_.erase(key) > 0;
    if (removed) dirty_ = true;
  }
  if (removed) changed();
  return removed;
}

std::vector<std::string> JsonStore::keys() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back(it.key());
  return out;
}

std::vector<Json> JsonStore::values() const {
  std::lock_guard lock(mu_);
  std::vector<Json> out;
  for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back(it.value());
  return out;
}

// Keys and values come from one locked snapshot, whereas separate keys() and values() calls may
// straddle a change.
std::vector<std::pair<std::string, Json>> JsonStore::entries() const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::string, Json>> out;
  for (auto it = data_.begin(); it != data_.end(); ++it) out.emplace_back(it.key(), it.value());
  return out;
}

size_t JsonStore::length() const {
  std::lock_guard lock(mu_);
  return data_.size();
}

void JsonStore::clear() {
  {
    std::lock_guard lock(mu_);
    data_ = Json::object();
    dirty_ = true;
  }
  changed();
}

void JsonStore::reset() { clear(); }

void JsonStore::reload() { load(); }

void JsonStore::save() {
  std::lock_guard saving(save_mu_);
  std::string text;
  {
    std::lock_guard lock(mu_);
    text = write_json(data_);
    // Cleared together with the snapshot, not after the write: a set() during the write marks the
    // store dirty again and is not lost.
    dirty_ = false;
  }
  try {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    write_file_atomically(path_, text);
  } catch (const Error&) {
    std::lock_guard lock(mu_);
    dirty_ = true;  // the values stay in memory and go out with the next save
    throw;
  }
}

// Catching Error here matters on the autosave thread, where an escaping exception would end the
// process.
void JsonStore::flush() {
  {
    std::lock_guard lock(mu_);
    if (!dirty_) return;
  }
  try {
    save();
  } catch (const Error& e) {
    fmt::print(stderr, "[store] saving {} failed: {}\n", path_.filename().string(), e.what());
  }
}

void JsonStore::changed() {
  // A zero or negative delay turns autosave off, leaving only explicit save() and flush() calls.
  if (autosave_.count() <= 0) return;
  Autosaver::get().schedule(weak_from_this(), this, autosave_);
}

StoreRegistry& StoreRegistry::get() {
  static StoreRegistry registry;
  return registry;
}

std::shared_ptr<JsonStore> StoreRegistry::get_or_create(const std::filesystem::path& path,
                                                        std::chrono::milliseconds autosave) {
  std::error_code ec;
  std::filesystem::path key = std::filesystem::weakly_canonical(path, ec);
  if (ec) key = path;
  // Held through the load, so two threads asking for the same file cannot both create a store. The
  // delay of the first call stays; later callers' values are ignored.
  std::lock_guard lock(mu_);
  for (const auto& store : stores_)
    if (store->path() == key) return store;
  auto store = std::make_shared<JsonStore>(key, autosave);
  store->load();
  stores_.push_back(store);
  return store;
}

std::shared_ptr<JsonStore> StoreRegistry::find(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path key = std::filesystem::weakly_canonical(path, ec);
  if (ec) key = path;
  std::lock_guard lock(mu_);
  for (const auto& store : stores_)
    if (store->path() == key) return store;
  return nullptr;
}

void StoreRegistry::flush_all() {
  std::vector<std::shared_ptr<JsonStore>> stores;
  {
    std::lock_guard lock(mu_);
    // Copies the list so that slow writes do not hold up lookups.
    stores = stores_;
  }
  for (const auto& store : stores) store->flush();
}

}  // namespace shell
