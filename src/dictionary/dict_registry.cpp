// The registry of installed dictionaries and frequency lists, and the files it names. Names from
// the caller become paths here, so each is checked before any path is built: a language code must
// look like one, and a file name to delete must be a bare name inside its folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "dictionary/dict_schema.h"
#include "dictionary/dictionary.h"
#include "shell/atomic_file.h"
#include "shell/capped_read.h"
#include "shell/os_error.h"
#include "shell/owned_fd.h"
#include "shell/temp_folder.h"
#include "shell/unicode.h"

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

// Copies the regular file `from` to `to` (a new file), no more than the size it had when opened,
// so a file that keeps growing cannot hold the copy.
void copy_regular_file(const fs::path& from, const fs::path& to) {
  shell::OwnedFd in = shell::open_regular_file(from);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) throw shell::Error(shell::os_error_text(errno));
  shell::AtomicFile out(to, {.mode = 0644});
  std::vector<char> buffer(1 << 20);
  for (auto left = static_cast<uint64_t>(st.st_size); left > 0;) {
    ssize_t n = ::read(in.get(), buffer.data(), std::min<uint64_t>(buffer.size(), left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw shell::Error(shell::os_error_text(errno));
    if (n == 0) break;
    out.write(std::string_view(buffer.data(), static_cast<size_t>(n)));
    left -= static_cast<uint64_t>(n);
  }
  out.commit();
}

struct RowCounts {
  int64_t entries = 0;
  int64_t forms = 0;
};

// SQLite's code for a value past the connection's length limit ("string or blob too big").
constexpr int kSqliteTooBig = 18;

// A file from elsewhere is read with a cap on the size of one value (db::kUntrustedValueLimit), so
// a larger value would install and then fail every lookup that reaches its row. Each value a
// lookup reads is read here once: a value past the cap fails the read before it is loaded.
void require_readable_values(db::Connection& conn) {
  const auto too_big = [](const db::DbError& e) { return (e.code & 0xff) == kSqliteTooBig; };
  const std::string refusal = fmt::format(
      "The dictionary holds an entry larger than {} MiB, more than a lookup can read. Nothing was installed.",
      db::kUntrustedValueLimit >> 20);
  try {
    conn.cached(
            "SELECT 1 FROM entries WHERE length(lemma) < 0 OR length(pos) < 0 OR length(gender) < 0 OR "
            "length(ipa) < 0 OR length(senses) < 0 OR length(etymology) < 0 OR length(related) < 0")
        .maybe_one<int64_t>();
  } catch (const db::DbError& e) {
    if (too_big(e)) throw shell::Error(refusal);
    throw;
  }
  try {
    conn.cached("SELECT 1 FROM forms WHERE length(form) < 0 OR length(tags) < 0").maybe_one<int64_t>();
  } catch (const db::DbError& e) {
    if (too_big(e)) throw shell::Error(refusal);
    // a file without forms, or with other columns, has none that a lookup reads
  }
}

// The rows of a prepared dictionary, once its tables have passed the checks lookup relies on.
RowCounts count_prepared_rows(const fs::path& file) {
  db::PoolSettings settings;
  settings.max_connections = 1;
  settings.mode = db::OpenMode::ReadOnlyUntrusted;
  std::shared_ptr<db::Pool> pool = db::Pool::open(file, settings);
  auto conn = pool->get();
  require_dict_schema(*conn, DictFileKind::Dictionary);
  require_readable_values(*conn);
  RowCounts counts;
  counts.entries = conn->cached("SELECT COUNT(*) FROM entries").one<int64_t>();
  try {
    counts.forms = conn->cached("SELECT COUNT(*) FROM forms").one<int64_t>();
  } catch (const shell::Error&) {
    // a prepared file without forms simply has none
  }
  return counts;
}

void remove_if_present(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return;
  if (!fs::remove(file, ec) && ec) throw shell::Error(shell::os_error_text(ec.value()));
}

// A delete removes the row before the file, so a process killed between the two would leave a file
// no row names, which nothing lists or removes. The mark beside the file, made first and removed
// last, lets the next start finish such a delete (finish_interrupted_deletes).
fs::path delete_mark(const fs::path& file) { return fs::path(file.string() + ".deleting"); }

void mark_delete(const fs::path& file) {
  // Deleting is how a learner frees a full disk: a mark that cannot be made never stops it.
  const shell::OwnedFd mark(::open(delete_mark(file).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

void unmark_delete(const fs::path& file) {
  std::error_code ec;
  fs::remove(delete_mark(file), ec);
}

// For each mark in `folder`: the file goes when `registered_sql` finds no row for its name (the
// row went, the file did not), and stays when it does (the delete was cut off before anything
// changed). The mark goes either way.
void finish_deletes_in(const fs::path& folder, db::Pool& pool, const char* registered_sql) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    const fs::path& mark = entry.path();
    if (mark.extension() != ".deleting" || !entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    const fs::path file = mark.parent_path() / mark.stem();
    try {
      const bool registered =
          pool.get()->cached(registered_sql).maybe_one<int64_t>(file.filename().string()).has_value();
      if (!registered) remove_if_present(file);
      unmark_delete(file);
    } catch (const std::exception& e) {
      fmt::print(stderr, "[dictionaries] finishing the delete of {}: {}\n", shell::lossy_utf8(file.string()), e.what());
    }
  }
}

}  // namespace

void install_local_dictionary(const shell::Paths& paths, db::Pool& pool, DictConnections& connections,
                              const LocalDictionaryRequest& request) {
  const std::string& source_lang = request.source_lang;
  const std::string& target_lang = request.target_lang;
  const std::string& local_path = request.local_path;
  std::error_code ec;
  if (!fs::exists(fs::status(local_path, ec))) throw shell::Error(fmt::format("File not found: {}", local_path));
  // The codes name the file as given ("pt-BR-en.sqlite"); they only have to be language codes.
  dictdata::checked_language_code(source_lang);
  dictdata::checked_language_code(target_lang);
  const std::string file_name = fmt::format("{}-{}.sqlite", source_lang, target_lang);
  const fs::path dest = dictdata::app_dictionaries_dir(paths) / file_name;

  // The copy is made and checked in a work folder of its own (removed with it, or by the next
  // start after a kill), so the earlier dictionary of the pair stays until a good one replaces it.
  std::optional<shell::TempFolder> work;
  const auto copy_failed = [](const shell::Error& e) {
    return shell::Error(fmt::format("Failed to copy dictionary: {}", e.what()));
  };
  try {
    work.emplace(dest.parent_path());
    copy_regular_file(local_path, work->path() / file_name);
  } catch (const shell::Error& e) {
    throw copy_failed(e);
  }
  const fs::path copy = work->path() / file_name;
  const RowCounts counts = count_prepared_rows(copy);  // closed again before the rename
  const uintmax_t size = fs::file_size(copy, ec);
  const int64_t file_size = ec ? 0 : static_cast<int64_t>(size);
  connections.forget_dict_pool(dest);
  try {
    shell::commit_side_file(copy, dest);
  } catch (const shell::Error& e) {
    throw copy_failed(e);
  }
  // A lookup that opened the old file between the forget and the rename must not keep it cached.
  connections.forget_dict_pool(dest);
  dictdata::register_dictionary(*pool.get(), connections,
                                {.source_lang = source_lang,
                                 .target_lang = target_lang,
                                 .filename = file_name,
                                 .entry_count = counts.entries,
                                 .form_count = counts.forms,
                                 .file_size = file_size,
                                 .sha256 = "local",
                                 .quality = "basic"});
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
  // The row goes first: a lookup that reads the registry from now on does not name the file, and
  // one that read it before and finds the file gone sees that it is no longer registered.
  using Row = std::tuple<std::string, std::string, int64_t, int64_t, int64_t, std::optional<std::string>, std::string,
                         std::optional<std::string>>;
  const std::optional<Row> row =
      pool.get()
          ->cached(
              "SELECT source_lang, target_lang, entry_count, form_count, file_size, sha256, quality, book_name "
              "FROM installed_dictionaries WHERE filename = ?1")
          .maybe_one<Row>(filename);
  mark_delete(file);
  dictdata::unregister_dictionary(*pool.get(), connections, filename);
  connections.forget_dict_pool(file);
  try {
    remove_if_present(file);
    unmark_delete(file);
  } catch (const shell::Error&) {
    // The file stays, and so must its row.
    unmark_delete(file);
    if (row) {
      const auto& [source, target, entries, forms, size, sha256, quality, book_name] = *row;
      dictdata::register_dictionary(*pool.get(), connections,
                                    {.source_lang = source,
                                     .target_lang = target,
                                     .filename = filename,
                                     .entry_count = entries,
                                     .form_count = forms,
                                     .file_size = size,
                                     .sha256 = sha256.value_or(""),
                                     .quality = quality,
                                     .book_name = book_name});
    }
    throw;
  }
  // The copies of its sources that an import kept go with the dictionary (its book name names their folder).
  const std::optional<std::string> book_name = row ? std::get<7>(*row) : std::nullopt;
  if (book_name) dictdata::remove_source_copies(paths, *pool.get(), filename, *book_name);
}

void delete_frequency_list(const shell::Paths& paths, db::Pool& pool, DictConnections& connections,
                           const std::string& filename) {
  check_bare_file_name(filename);
  const fs::path file = dictdata::freq_file_path(paths, filename);
  // As for a dictionary: the row first, back again when the file cannot be removed.
  using Row = std::tuple<std::string, std::optional<std::string>, int64_t, int64_t>;
  const std::optional<Row> row = pool.get()
                                     ->cached(
                                         "SELECT source_lang, book_name, entry_count, file_size FROM "
                                         "installed_frequency_lists WHERE filename = ?1")
                                     .maybe_one<Row>(filename);
  mark_delete(file);
  dictdata::unregister_frequency_list(*pool.get(), connections, filename);
  connections.forget_dict_pool(file);
  try {
    remove_if_present(file);
    unmark_delete(file);
  } catch (const shell::Error&) {
    unmark_delete(file);
    if (row) {
      const auto& [source, book_name, entries, size] = *row;
      dictdata::register_frequency_list(*pool.get(), connections, source, filename, book_name.value_or(filename),
                                        entries, size);
    }
    throw;
  }
}

void finish_interrupted_deletes(const shell::Paths& paths, db::Pool& pool) {
  const fs::path folder = dictdata::dictionaries_dir(paths);
  finish_deletes_in(folder, pool, "SELECT 1 FROM installed_dictionaries WHERE filename = ?1");
  finish_deletes_in(folder / "freq", pool, "SELECT 1 FROM installed_frequency_lists WHERE filename = ?1");
}

}  // namespace dictionary
