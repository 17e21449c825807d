#pragma once
// JSON key-value files ("settings.json" for the native side, "prefs.json" for the page): an
// ordered JSON object under a mutex, saved whole through a side file and a rename so a crash
// never leaves a half-written file, and saved again automatically shortly after each change.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/json.h"

namespace shell {

class JsonStore : public std::enable_shared_from_this<JsonStore> {
 public:
  // Use `StoreRegistry::get_or_create`; public for std::make_shared.
  JsonStore(std::filesystem::path path, std::chrono::milliseconds autosave);

  // Reads the file: missing gives an empty store. A bad file gives an empty store and is kept
  // aside as "<name>.bad-<unix time>" ("-2", "-3" ... added when that name is taken): text that
  // is no JSON object or nests too deep, more than 16 MiB, or anything but a regular file at the
  // name (a symbolic link, which is moved itself and never followed; a FIFO, which is never
  // waited on). A read failure (the path is a folder, no permission) throws Error with the
  // system's text.
  void load();

  std::optional<Json> get(const std::string& key) const;
  bool has(const std::string& key) const;
  void set(const std::string& key, Json value);
  bool remove(const std::string& key);  // true when the key was there
  std::vector<std::string> keys() const;
  std::vector<Json> values() const;
  std::vector<std::pair<std::string, Json>> entries() const;
  size_t length() const;
  void clear();
  void reset();   // no defaults are kept, so the same as clear()
  void reload();  // throws like load()

  // Writes the whole object now; throws Error with the system's text. Saves of one file never
  // overlap.
  void save();
  // Writes pending changes, if any; used at exit. Errors go to stderr.
  void flush();

  const std::filesystem::path& path() const { return path_; }

 private:
  void changed();

  const std::filesystem::path path_;
  const std::chrono::milliseconds autosave_;
  mutable std::mutex mu_;  // guards data_ and dirty_
  Json data_ = Json::object();
  bool dirty_ = false;
  std::mutex save_mu_;  // one save of this file at a time
};

// One store per file for the whole process, shared by native code and the store facility.
class StoreRegistry {
 public:
  static StoreRegistry& get();

  // The store of `path`, loaded on first use. A load failure throws and is retried next time.
  std::shared_ptr<JsonStore> get_or_create(const std::filesystem::path& path, std::chrono::milliseconds autosave);
  // The store of `path` if it is open.
  std::shared_ptr<JsonStore> find(const std::filesystem::path& path);
  // Saves every store with unsaved changes; called at exit.
  void flush_all();

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<JsonStore>> stores_;
};

}  // namespace shell
