// The registry of installed dictionaries and frequency lists, and the files it names. Names from
// the caller become paths here, so each is checked before any path is built: a language code must
// look like one, and a file name to delete must be a bare name inside its folder.

#include <cerrno>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "dictionary/dictionary.h"
#include "shell/atomic_file.h"
#include "shell/os_error.h"

namespace dictionary {

namespace fs = std::filesystem;

// Row readers for the registry queries; found by the db layer through the record's namespace.
void from_row(const db::Row& row, InstalledDictRow& out) {
  out.source_lang = row.get<std::string>("source_lang");
  out.target_lang = row.get<std::string>("target_lang");
  out.filename = row.get<std::string>("filename");
  out.entry_count = row.get<int64_t>("entry_count");
  out.form_count = row.get<int64_t>("form_count");
  out.file_size = row.get<int64_t>("file_size");
  out.quality = row.get<std::string>("quality");
  out.installed_at = row.get<int64_t>("installed_at");
  out.book_name = row.get<std::optional<std::string>>("book_name");
}

void from_row(const db::Row& row, FrequencyListRow& out) {
  out.source_lang = row.get<std::string>("source_lang");
  out.filename = row.get<std::string>("filename");
  out.book_name = row.get<std::optional<std::string>>("book_name");
  out.entry_count = row.get<int64_t>("entry_count");
  out.file_size = row.get<int64_t>("file_size");
  out.installed_at = row.get<int64_t>("installed_at");
}

namespace {

// A name the front end took from a list; anything that could leave the folder is refused.
void check_bare_file_name(const std::string& name) {
  bool bare = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
              name.find('\0') == std::string::npos;
  if (!bare) throw shell::Error(fmt::format("invalid file name: {}", name));
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Streams `from` into a side file beside `to`; `before_rename` runs once the copy is complete.
void copy_through_side_file(const fs::path& from, const fs::path& to, const std::function<void()>& before_rename) {
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(from.c_str(), "rb"));
  if (!in) throw shell::Error(shell::os_error_text(errno));
  shell::AtomicFile out(to);
  std::vector<char> buffer(1 << 20);
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get()))
    out.write(std::string_view(buffer.data(), n));
  if (std::ferror(in.get())) throw shell::Error(shell::os_error_text(EIO));
  before_rename();
  out.commit();
}

int64_t count_rows(db::Pool& pool, const char* sql) {
  try {
    return pool.get()->cached(sql).one<int64_t>();
  } catch (const shell::Error&) {
    return 0;  // a prepared file without that table simply has none
  }
}

void remove_if_present(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return;
  if (!fs::remove(file, ec) && ec) throw shell::Error(shell::os_error_text(ec.value()));
}

}  // namespace

void install_local_dictionary(const shell::Paths& paths, db::Pool& pool, DictConnections& connections,
                              const std::string& source_lang, const std::string& target_lang,
                              const std::string& local_path) {
  std::error_code ec;
  if (!fs::exists(fs::status(local_path, ec))) throw shell::Error(fmt::format("File not found: {}", local_path));
  // The codes name the file as given ("pt-BR-en.sqlite"); they only have to be language codes.
  dictdata::checked_language_code(source_lang);
  dictdata::checked_language_code(target_lang);
  const std::string file_name = fmt::format("{}-{}.sqlite", source_lang, target_lang);
  const fs::path dest = dictdata::app_dictionaries_dir(paths) / file_name;

  try {
    copy_through_side_file(local_path, dest, [&] { connections.forget_dict_pool(dest); });
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format("Failed to copy dictionary: {}", e.what()));
  }
  // A lookup that opened the old file between the forget and the rename must not keep it cached.
  connections.forget_dict_pool(dest);
  const uintmax_t size = fs::file_size(dest, ec);
  const int64_t file_size = ec ? 0 : static_cast<int64_t>(size);

  int64_t entry_count = 0;
  int64_t form_count = 0;
  {
    db::PoolSettings settings;
    settings.max_connections = 1;
    settings.mode = db::OpenMode::ReadOnlyUntrusted;
    std::shared_ptr<db::Pool> copy = db::Pool::open(dest, settings);
    // Reading the schema reads the header: a file that is no database fails here, unregistered.
    copy->get()->cached("SELECT count(*) FROM sqlite_schema").one<int64_t>();
    entry_count = count_rows(*copy, "SELECT COUNT(*) FROM entries");
    form_count = count_rows(*copy, "SELECT COUNT(*) FROM forms");
  }  // closed before the row exists, so nothing holds the file open
  pool.get()
      ->cached(
          "INSERT OR REPLACE INTO installed_dictionaries (source_lang, target_lang, filename, entry_count, form_count, "
          "file_size, sha256, quality) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'local', 'basic')")
      .run(source_lang, target_lang, file_name, entry_count, form_count, file_size);
}

bool check_dict_installed(db::Pool& pool, const std::string& source_lang, const std::string& target_lang) {
  return pool.get()
      ->cached("SELECT 1 FROM installed_dictionaries WHERE source_lang = ?1 AND target_lang = ?2")
      .maybe_one<int64_t>(dictionary_lang(source_lang), dictionary_lang(target_lang))
      .has_value();
}

std::vector<DictChoice> list_dictionaries_for_pair(const shell::Paths& paths, db::Pool& pool,
                                                   const std::string& source_lang, const std::string& target_lang) {
  const std::string source = dictionary_lang(source_lang);
  const std::string target = dictionary_lang(target_lang);
  std::vector<DictChoice> choices;
  if (source == "ja" && dictdata::is_jmdict_installed(paths)) {
    try {
      dictdata::jmdict_db_path(paths);
      choices.push_back({std::string(kJmdictId), "JMdict", "en"});
    } catch (const shell::Error&) {
    }
  }
  using Row = std::tuple<std::string, std::optional<std::string>, std::string>;
  for (auto& [filename, book_name, row_target] :
       pool.get()
           ->cached(
               "SELECT filename, book_name, target_lang FROM installed_dictionaries WHERE source_lang = ?1 ORDER BY id")
           .all<Row>(source)) {
    std::string name = book_name.value_or(filename);
    choices.push_back({std::move(filename), std::move(name), std::move(row_target)});
  }
  std::stable_partition(choices.begin(), choices.end(), [&](const DictChoice& c) { return c.target_lang == target; });
  return choices;
}

std::vector<InstalledDictRow> list_installed_dicts(db::Pool& pool) {
  return pool.get()
      ->cached(
          "SELECT source_lang, target_lang, filename, entry_count, form_count, file_size, quality, installed_at, "
          "book_name FROM installed_dictionaries ORDER BY source_lang, target_lang")
      .all<InstalledDictRow>();
}

std::vector<FrequencyListRow> list_frequency_lists(db::Pool& pool) {
  return pool.get()
      ->cached(
          "SELECT source_lang, filename, book_name, entry_count, file_size, installed_at FROM "
          "installed_frequency_lists "
          "ORDER BY source_lang")
      .all<FrequencyListRow>();
}

void delete_dictionary(const shell::Paths& paths, db::Pool& pool, DictConnections& connections,
                       const std::string& filename) {
  check_bare_file_name(filename);
  const fs::path file = dictdata::app_dictionaries_dir(paths) / filename;
  connections.forget_dict_pool(file);
  remove_if_present(file);
  pool.get()->cached("DELETE FROM installed_dictionaries WHERE filename = ?1").run(filename);
}

void delete_frequency_list(const shell::Paths& paths, db::Pool& pool, DictConnections& connections,
                           const std::string& filename) {
  check_bare_file_name(filename);
  const fs::path file = dictdata::freq_file_path(paths, filename);
  connections.forget_dict_pool(file);
  remove_if_present(file);
  pool.get()->cached("DELETE FROM installed_frequency_lists WHERE filename = ?1").run(filename);
}

}  // namespace dictionary
