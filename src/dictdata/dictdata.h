#pragma once
// dictdata: dictionary installation and data downloads. Readers of StarDict, dictd and Yomitan
// sources and of Yomitan frequency lists, the writers of the per-dictionary SQLite files that word
// lookup reads, the JMdict download and the dictionary catalogue.
//
//   dictdata::DetectedDictionary d = dictdata::detect_stardict_languages("/x/de-en.ifo");
//   dictdata::import_stardict_dictionary(paths, events, pool, conns,
//                                        {.path = "/x/de-en.ifo", .source_lang = "de", .target_lang = "en"});
//   // -> <data>/dictionaries/de-en_<book name>.sqlite, one row in installed_dictionaries,
//   //    "dict-import-progress" events, the last one with percent 100.
//
// An import builds its file beside the final name and renames it into place only when it is
// complete, so a failed import leaves the earlier dictionary of that name and its registry row
// as they were. Archives are unpacked into private temporary folders removed when the call ends;
// unsafe entry names fail the call and every inflated size is capped.
//
// Every function may run on any worker thread and blocks it while it reads, writes or downloads;
// failures throw `shell::Error` with the text the user sees. `DictConnections` is the only state
// shared with word lookup; the cancel commands meet the downloads only through `DownloadState`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "shell/shell.h"

namespace dictdata {

// ---------------------------------------------------------------------------------------------
// What word lookup lends the importers

// The lookup side's cache of open connections to dictionary and frequency-list files. The
// importers call forget_dict_pool before they replace or delete a file. Thread-safe.
class DictConnections {
 public:
  virtual ~DictConnections() = default;
  // Drops the cached connections to the file at `path`, if any.
  virtual void forget_dict_pool(const std::filesystem::path& path) = 0;
  // Drops what is kept of the registry rows; called once a change to them is committed.
  virtual void registry_changed() = 0;
};

// ---------------------------------------------------------------------------------------------
// Folders and file names

// <data>/dictionaries, created with its parents. Throws with the system's text.
std::filesystem::path app_dictionaries_dir(const shell::Paths& paths);
// <data>/dictionaries as a path only, for readers: creates nothing.
std::filesystem::path dictionaries_dir(const shell::Paths& paths);
// A file directly in the dictionaries folder (the folder is created).
std::filesystem::path dict_file_path(const shell::Paths& paths, std::string_view file_name);
// A file in <dictionaries>/freq (both folders are created).
std::filesystem::path freq_file_path(const shell::Paths& paths, std::string_view file_name);
// The folders in which dictionary work in progress lives: files being built, copied or
// downloaded, archives being unpacked, each in a shell::TempFolder that carries the process
// tag. The start-up sweep (shell::sweep_leftovers) removes those of processes that no longer
// run. Creates nothing.
std::vector<std::filesystem::path> work_folders(const shell::Paths& paths);

// The most any dictionary archive may unpack to, the largest file an importer reads.
uint64_t largest_import_bytes();

// The folder under the dictionaries folder into which dictd archives are unpacked, one
// TempFolder per call.
inline constexpr std::string_view kExtractFolder = "_extract_tmp";
// <dictionaries>/stardict/<dict_media_folder_name>; an empty name gives the "stardict" folder
// itself. The first only names it, the second also creates it.
std::filesystem::path dict_media_path(const shell::Paths& paths, std::string_view dict_name);
std::filesystem::path dict_media_dir(const shell::Paths& paths, std::string_view dict_name);
// The name with characters other than letters, digits, ' ', '-', '_' as '_', cut to its first 255
// bytes at a character boundary. Dictionaries of one name share the folder, whatever their languages.
std::string dict_media_folder_name(std::string_view dict_name);
// Removes the media folder of `dict_name` with the source copies in it, unless a registered
// dictionary other than `file_name` shares it. Failures are ignored: nothing reads the copies.
void remove_source_copies(const shell::Paths& paths, db::Connection& conn, const std::string& file_name,
                          std::string_view dict_name);

// Letters and digits (any script) and '-' kept, every other character one '_', then lower-cased:
// "Dansk–Engelsk Ordbog (2024)" -> "dansk_engelsk_ordbog__2024_".
std::string sanitize_file_stem(std::string_view name);
// "{src}-{tgt}_{stem}.sqlite", the stem cut to at most 40 bytes at a character boundary; no
// "_{stem}" when the stem is empty.
std::string imported_dict_file_name(std::string_view source, std::string_view target, std::string_view name);
// "{src}_{stem}.sqlite", stem cut as above, "list" when empty.
std::string freq_list_file_name(std::string_view source, std::string_view name);

// "pt-BR" and "pt-PT" become "pt"; then the code must look like a language code (two or three
// letters, optionally '-' and two to four letters), else "invalid language code: {}". Every code
// that becomes part of a file name passes through here first.
std::string checked_language_code(std::string_view code);

// The form under which word lookup finds a headword regardless of case and punctuation: full
// Unicode case folding, letters, digits and marks kept, other characters dropped, white space
// runs one space: "E-Mail" and "email" give "email", "STRASSE" and "straße" give "strasse", "Œil"
// and "oeil" give "oeil" (œ and æ spelt out). A word of punctuation alone is only case-folded.
// The importers store it in `forms` with the tags "headword" where `lemma = key COLLATE NOCASE`
// would not find the entry.
std::string headword_key(std::string_view word);
// The key as files imported before œ and æ were spelt out hold it ("œil" gives "œil"): lookup
// asks for this one too, so those files still answer without being imported again.
std::string headword_key_with_ligatures(std::string_view word);
// The key with the apostrophes inside the word kept, either kind written "'": "Jack-o'-lantern"
// gives "jacko'lantern". Empty when no apostrophe stands inside it. The importers store it beside
// the key of an index form that has one, so that lookup can tell an article filed under
// "Jack-o'-lantern" (kept for that word) from one filed under "id" (no answer to "I'd").
std::string headword_key_with_apostrophes(std::string_view word);
// A headword as spelt but for case, œ and æ, runs of white space, and the affix marks that
// dictionaries write on prefixes, suffixes and compounds (hyphens, dashes, "…" and "..."):
// "Haus…", "huis‐" and "E-Mail" give "haus", "huis" and "email"; "a.m." keeps its dots. Arabic's
// optional vowel and doubling marks go too ("التّجانس" gives "التجانس").
std::string headword_spelling(std::string_view word);
// Whether the word holds such an affix mark.
bool has_affix_marks(std::string_view word);
// The partial index over those rows; a file without it (made elsewhere) has no such rows.
inline constexpr std::string_view kHeadwordKeyIndex = "idx_forms_headword";
// The partial index over the `forms` rows tagged "short form": a short form with capitals that an
// entry is filed under, as its article writes it ("AM" for "Amplitudenmodulation", which the key
// "am" no longer tells from the word "am"), one row an entry. A file without the index (an older
// import, or made elsewhere) has no such rows.
inline constexpr std::string_view kShortFormIndex = "idx_forms_short_form";

// ---------------------------------------------------------------------------------------------
// Detection and import

// What a detection proposes before the user confirms the languages.
struct DetectedDictionary {
  std::string book_name;
  uint64_t word_count = 0;
  std::optional<std::string> detected_source_lang;  // two-letter codes, or none when unknown
  std::optional<std::string> detected_target_lang;
};

// A Yomitan detection: the index's languages as written there, and whether the archive holds
// term definitions ("terms") or only frequency data ("frequency").
struct YomitanDetection {
  std::string book_name;
  uint64_t word_count = 0;
  std::optional<std::string> detected_source_lang;
  std::optional<std::string> detected_target_lang;
  std::string kind;
};

DetectedDictionary detect_stardict_languages(const std::string& ifo_path);
DetectedDictionary detect_stardict_zip_languages(const std::string& zip_path);
DetectedDictionary detect_dictd_languages(const shell::Paths& paths, const std::string& file_path);
YomitanDetection detect_yomitan_languages(const std::string& path);

// What an import reads and the language pair the user confirmed. `path` is the source each
// importer takes: the StarDict .ifo file, the StarDict ZIP archive, the dictd .index file or its
// archive, the Yomitan ZIP archive or unpacked folder.
struct ImportRequest {
  std::string path;
  std::string source_lang;
  std::string target_lang;
};

// The imports: `events` receives "dict-import-progress", `pool` is the application database
// (registry tables), `connections` forgets a dictionary file before a new one replaces it.
void import_stardict_dictionary(const shell::Paths& paths, shell::Emitter& events, db::Pool& pool,
                                DictConnections& connections, const ImportRequest& request);
void import_stardict_zip_dictionary(const shell::Paths& paths, shell::Emitter& events, db::Pool& pool,
                                    DictConnections& connections, const ImportRequest& request);
void import_dictd_dictionary(const shell::Paths& paths, shell::Emitter& events, db::Pool& pool,
                             DictConnections& connections, const ImportRequest& request);
// What a Yomitan import leaves out that the user is told of: the entries of its kanji banks (the
// kanji information shown comes from KANJIDIC, which they do not extend).
struct YomitanImported {
  uint64_t kanji_skipped = 0;
};
YomitanImported import_yomitan_dictionary(const shell::Paths& paths, shell::Emitter& events, db::Pool& pool,
                                          DictConnections& connections, const ImportRequest& request);
// Installs the frequency ranks of a Yomitan source as the one list of `source_lang`; the list
// that language had before is removed once the new one is registered.
void import_yomitan_frequency(const shell::Paths& paths, shell::Emitter& events, db::Pool& pool,
                              DictConnections& connections, const std::string& path, const std::string& source_lang);

// ---------------------------------------------------------------------------------------------
// Downloads

// The cancel slots of the JMdict and catalogue downloads (the shared state "state"). No two of
// its locks are ever held together.
struct DownloadState {
  shell::CancelSlot jmdict_download_cancel;
  shell::CancelSlot catalog_download_cancel;
};
// Set the running download's flag, if any; never fail, never wait.
void cancel_jmdict_download(DownloadState& state);
void cancel_catalog_download(DownloadState& state);

// <dictionaries>/jmdict-ja-en.sqlite; creates nothing.
std::filesystem::path jmdict_db_path(const shell::Paths& paths);
// True when the marker ".jmdict-ready" names this build's JMdict dataset. Never throws.
bool is_jmdict_installed(const shell::Paths& paths);
// Where the JMdict database comes from and the SHA-256 it must have.
struct JmdictSource {
  std::string url;     // the compressed database
  std::string sha256;  // its pinned digest; empty in a build that pins none
};
// The release server's file of this build's dataset and the digest pinned at build time.
JmdictSource default_jmdict_source();
// Why `source` can never give a verified database, in the user's words (a build without a release
// server or without a pinned digest); none when it can. Asks nothing over the network.
std::optional<std::string> jmdict_unavailable_reason(const JmdictSource& source);
// Downloads, verifies and unpacks the JMdict database ("jmdict-download-progress"); answers at
// once when it is installed, and throws jmdict_unavailable_reason before any request.
// `reload_pitch_accent` runs after the marker is written, before "done" (the Japanese
// subsystem's loader; may be empty). `connections` forgets the database before the new one is
// renamed over it.
void download_jmdict(const JmdictSource& source, const shell::Paths& paths, shell::Emitter& events,
                     DownloadState& state, DictConnections& connections,
                     const std::function<void()>& reload_pitch_accent);

// The catalogue document as JSON array text: fetched (and cached), else the cached copy, else "[]".
// Throws only when the dictionaries folder cannot be made.
std::string fetch_dict_catalog(const shell::Paths& paths);
// A catalogue file to fetch: its address, the SHA-256 it must have (when the catalogue gives one)
// and the size the catalogue entry shows.
struct CatalogDownloadRequest {
  std::string url;
  std::optional<std::string> expected_sha;
  std::optional<int64_t> size_bytes;
};
// Downloads `request.url` into <dictionaries>/.catalog-tmp ("catalog-download-progress"),
// verifies it when a digest is given, and answers the file's path. The body may be at most
// catalog_download_cap(request.size_bytes) long.
std::string download_catalog_file(const shell::Paths& paths, shell::Emitter& events, DownloadState& state,
                                  const CatalogDownloadRequest& request);
// Twice the catalogue's size plus 32 MiB (its sizes are estimates for some entries), or 1 GiB
// when it names none.
uint64_t catalog_download_cap(std::optional<int64_t> size_bytes);

// ---------------------------------------------------------------------------------------------
// The registry of installed files
//
// One row per installed dictionary file and per frequency list, in the app database. The importers
// here register what they built; the dictionary registry registers local copies and removes rows
// through these, on the caller's connection.

struct InstalledDictionary {
  std::string source_lang;
  std::string target_lang;
  std::string filename;  // bare file name in the dictionaries folder
  int64_t entry_count = 0;
  int64_t form_count = 0;
  int64_t file_size = 0;
  std::string sha256;   // "local" for a copied file, empty for an import
  std::string quality;  // "basic" or "imported"
  std::optional<std::string> book_name;
};
// Adds the row, or replaces the row of the same file name. Each of these writes on its own (the
// connection is in no transaction) and then tells `connections` that the registry changed.
void register_dictionary(db::Connection& conn, DictConnections& connections, const InstalledDictionary& dict);
void unregister_dictionary(db::Connection& conn, DictConnections& connections, const std::string& filename);

// A language has one frequency list: a new one replaces the row of its language.
void register_frequency_list(db::Connection& conn, DictConnections& connections, const std::string& source_lang,
                             const std::string& filename, const std::string& book_name, int64_t entry_count,
                             int64_t file_size);
void unregister_frequency_list(db::Connection& conn, DictConnections& connections, const std::string& filename);

}  // namespace dictdata
