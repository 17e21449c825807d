#pragma once
// dictionary: word lookup across the installed dictionary files, the cache of open connections
// to those files, and the registry of installed dictionaries and frequency lists.
//
//   dictionary::DictConnections conns;                  // one per process, shared by every lookup
//   db::LookupResult r = dictionary::lookup(
//       {paths, pool, conns, lemmas, online}, {.word = "Häuser", .source_lang = "de", .target_lang = "en"});
//   // r.resolved_lemma == "haus" when only the lemma is listed; r.source == "offline"
//
//   dictionary::install_local_dictionary(
//       paths, pool, conns, {.source_lang = "de", .target_lang = "en", .local_path = "/home/me/de-en.sqlite"});
//   dictionary::list_dictionaries_for_pair(paths, pool, "de", "en");   // [{id "de-en.sqlite", ...}]
//
// Every dictionary and frequency-list file is read through a pool of at most two read-only
// connections, opened on first use and kept until an importer or a delete forgets it. Files are
// opened as untrusted input: read-only, never created, with SQLite's defensive settings.
//
// Threads: every function may run on any worker thread, and lookups run concurrently; each blocks
// its thread while it reads. `DictConnections` locks its map only to read or change it, never
// while a file is opened. Failures throw `shell::Error` with the user's text.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/db.h"
#include "dictdata/dictdata.h"
#include "japanese/japanese.h"
#include "shell/shell.h"

namespace dictionary {

// ---------------------------------------------------------------------------------------------
// Connections

// What a file is read as: a dictionary (table `entries`, maybe `forms`) or a frequency list
// (table `frequencies`).
enum class DictFileKind { Dictionary, FrequencyList };

// One open dictionary file: its pool; whether it has the key rows of headwords that this
// version's importers write (files from elsewhere and older imports may not); and whether it
// writes its headwords in capitals (Littré's "MAISON"), so that their case tells no word from
// another; and whether it capitalises every headword (GCIDE's "House"), so that a capital at the
// start of one tells no word from another either. `device` and
// `inode` name the file the path led to when it was opened: a file put in its place since (an
// import renames over it) or taken away is seen by them.
struct DictFile {
  std::shared_ptr<db::Pool> pool;
  bool has_headword_keys = false;
  bool has_short_forms = false;  // rows of the short forms in capitals entries are filed under
  bool capital_headwords = false;
  bool capitalised_headwords = false;
  uint64_t device = 0;
  uint64_t inode = 0;
};

// The registry rows one lookup needs: the files of a source language in install order, and its
// frequency list.
struct LanguageFiles {
  std::vector<std::string> dictionary_files;
  std::optional<std::string> frequency_list;
};

// Path -> shared pool of one dictionary or frequency-list file (the shared state "dictConns"),
// and the registry rows that lookups read, kept between lookups until the registry changes.
// Changes made by this process say so (forget_dict_pool, registry_changed); those of another
// process on the same data folder (varnook-invoke, a second instance) are seen by
// check_app_database, which each lookup calls first.
class DictConnections final : public dictdata::DictConnections {
 public:
  DictConnections();
  ~DictConnections() override;
  DictConnections(const DictConnections&) = delete;
  DictConnections& operator=(const DictConnections&) = delete;

  // open_dict_pool() for a dictionary, with what was learnt of its tables at the open.
  DictFile open_dict_file(const std::filesystem::path& path);
  // The file's pool, opened when not cached; its tables are checked once, at the open, to be
  // plain tables with the columns lookup reads (no view, no computed column), so no query of a
  // crafted file can run for ever. A missing, unopenable or ill-formed file throws
  // "Failed to open dictionary {path}: {error}" ("entries is a view, not a table") and leaves
  // nothing cached; no file is created.
  std::shared_ptr<db::Pool> open_dict_pool(const std::filesystem::path& path,
                                           DictFileKind kind = DictFileKind::Dictionary);
  // Drops the cached pool; a lookup still holding it finishes on it. Never fails.
  void forget_dict_pool(const std::filesystem::path& path) override;

  // The rows of `source_lang` as kept since the last registry_changed(), else as `read` gives
  // them (its failure is thrown, and nothing is kept).
  LanguageFiles language_files(const std::string& source_lang, const std::function<LanguageFiles()>& read);
  void registry_changed() override;

  // Whether any connection, of this process or another, committed to the application database
  // `app` since the last call (SQLite's data_version, asked on a connection of its own kept for
  // it: one cheap statement). When it did, the kept registry rows are dropped and so is every
  // cached pool whose path now leads to another file or to none. An application database that
  // cannot be watched (in memory, unopenable) is taken as unchanged. Never fails.
  void check_app_database(const db::Pool& app);

 private:
  DictFile open_file(const std::filesystem::path& path, DictFileKind kind);
  void drop_replaced_files();

  // Guards the members below only.
  std::mutex mu_;
  std::unordered_map<std::string, DictFile> files_;
  std::unordered_map<std::string, LanguageFiles> languages_;
  uint64_t registry_changes_ = 0;
  // Counts the forgets and drops of files_: a pool opened while one happened may be of the file
  // that was replaced, and serves only the lookup that opened it.
  uint64_t file_changes_ = 0;

  // The watch on the application database, apart from mu_: asking it never stalls the map.
  struct AppWatch;
  std::mutex watch_mu_;
  std::unique_ptr<AppWatch> watch_;
};

// ---------------------------------------------------------------------------------------------
// Lookup

// The online translator as the lookup's fallback; the app supplies it. `lookup` throws
// shell::Error when the translator cannot answer.
class OnlineLookup {
 public:
  virtual ~OnlineLookup() = default;
  virtual db::LookupResult lookup(const std::string& word, const std::string& source_lang,
                                  const std::string& target_lang) const = 0;
};

// The dictionary side's language rule: exactly "pt-BR" and "pt-PT" become "pt"; every other code
// is used as given (case-sensitive).
std::string dictionary_lang(std::string_view code);

// The id of the downloaded JMdict file in dictionary choices and in `dict_id`.
inline constexpr std::string_view kJmdictId = "__jmdict_ja_en";

struct LookupContext {
  const shell::Paths& paths;
  db::Pool& pool;  // the application database
  DictConnections& connections;
  const japanese::LemmaState& lemmas;
  const OnlineLookup& online;
};

struct LookupRequest {
  std::string word;
  std::string source_lang;
  std::string target_lang;
  bool offline_only = false;
  std::optional<std::string> dict_id;  // a registry file name, or kJmdictId
  std::optional<std::string> reading;  // the clicked token's reading (Japanese)
};

// Looks the word up in every dictionary of the source language (JMdict first for "ja"), through
// its lemma where the word itself is not listed, then online when nothing was found and allowed
// (the "online_lookup" setting), and adds reading order, pitch accent and frequency ranks.
// Throws "Failed to open dictionary {}: {}" for a registered file that cannot be opened, or the
// database's text when a query fails; no partial result. A file whose registry row went while the
// lookup ran (a delete) is passed over.
db::LookupResult lookup(const LookupContext& ctx, const LookupRequest& request);

// The most the texts of one answer may take once written out as JSON. The page's channel closes
// when more than 64 MiB wait to be sent to it: one word with a dozen articles of 8 MiB each
// would close it, where half that leaves room for everything else on the way.
inline constexpr size_t kAnswerBudget = size_t{32} << 20;

// Keeps the entries of `result` in order while their texts fit in `budget` bytes of JSON, and
// replaces the rest by one entry headed by the word (id 0, no part of speech) whose one sense
// says how many articles were left out and how large they are. lookup() applies it with
// kAnswerBudget.
void cap_answer(db::LookupResult& result, size_t budget = kAnswerBudget);

// lookup() with the states the `lookup_word` command reads.
db::LookupResult lookup_word(const shell::Paths& paths, db::Pool& pool, DictConnections& connections,
                             const japanese::LemmaState& lemmas, const OnlineLookup& online,
                             const LookupRequest& request);

// ---------------------------------------------------------------------------------------------
// Registry

// One choice of the lookup pop-up: id is the registry file name or kJmdictId.
struct DictChoice {
  std::string id;
  std::string name;
  std::string target_lang;
  bool operator==(const DictChoice&) const = default;
};

struct InstalledDictRow {
  std::string source_lang;
  std::string target_lang;
  std::string filename;
  int64_t entry_count = 0;
  int64_t form_count = 0;
  int64_t file_size = 0;
  std::string quality;
  int64_t installed_at = 0;
  std::optional<std::string> book_name;
};

struct FrequencyListRow {
  std::string source_lang;
  std::string filename;
  std::optional<std::string> book_name;
  int64_t entry_count = 0;
  int64_t file_size = 0;
  int64_t installed_at = 0;
};

// Copies a prepared dictionary database to "<source>-<target>.sqlite" in the dictionaries folder
// and registers it with its row counts. The copy is made and checked aside (its tables as
// open_dict_pool checks them) and only then replaces an earlier copy and its cached pool, so a
// refused file changes nothing. Throws "File not found: {}", "invalid language code: {}" (a code
// that is no language code, before anything is written), "Failed to copy dictionary: {}" (also
// "not a regular file": a FIFO or a device is never read) or the database's text ("no such
// table: entries", "entries is a view, not a table").
struct LocalDictionaryRequest {
  std::string source_lang;
  std::string target_lang;
  std::string local_path;  // the prepared database to copy
};
void install_local_dictionary(const shell::Paths& paths, db::Pool& pool, DictConnections& connections,
                              const LocalDictionaryRequest& request);
// True when at least one dictionary is registered for the pair (JMdict never counts).
bool check_dict_installed(db::Pool& pool, const std::string& source_lang, const std::string& target_lang);
// JMdict first for "ja" when installed, then the registered files in install order; the choices
// for the requested target language come first, each group in that order.
std::vector<DictChoice> list_dictionaries_for_pair(const shell::Paths& paths, db::Pool& pool,
                                                   const std::string& source_lang, const std::string& target_lang);
std::vector<InstalledDictRow> list_installed_dicts(db::Pool& pool);
std::vector<FrequencyListRow> list_frequency_lists(db::Pool& pool);
// Removes the registry row, then the file (a missing one is fine): a lookup running meanwhile
// answers without the dictionary. Throws "invalid file name: {}" for anything but a bare file
// name, before anything changes, or the system's text when the file cannot be removed (the row
// is written again).
void delete_dictionary(const shell::Paths& paths, db::Pool& pool, DictConnections& connections,
                       const std::string& filename);
void delete_frequency_list(const shell::Paths& paths, db::Pool& pool, DictConnections& connections,
                           const std::string& filename);
// At start, before any command: finishes the deletes of dictionaries and frequency lists that a
// process killed half-way left (the row gone, the file still there). Failures are logged.
void finish_interrupted_deletes(const shell::Paths& paths, db::Pool& pool);

}  // namespace dictionary
