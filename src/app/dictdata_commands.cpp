// Commands of dictionary installation and data downloads, and the JSON forms of their records.
// The detection and import commands belong to word lookup's group; their bodies live in dictdata.

#include <cstdlib>

#include "app/commands.h"
#include "db/db.h"
#include "dictdata/dictdata.h"
#include "japanese/japanese.h"
#include "shell/json.h"
#include "shell/test_hooks.h"

namespace dictdata {

void to_json(shell::Json& j, const DetectedDictionary& d) {
  j = shell::Json::object();
  j["book_name"] = d.book_name;
  j["word_count"] = d.word_count;
  j["detected_source_lang"] = d.detected_source_lang ? shell::Json(*d.detected_source_lang) : shell::Json(nullptr);
  j["detected_target_lang"] = d.detected_target_lang ? shell::Json(*d.detected_target_lang) : shell::Json(nullptr);
}

void to_json(shell::Json& j, const YomitanDetection& d) {
  j = shell::Json::object();
  j["book_name"] = d.book_name;
  j["word_count"] = d.word_count;
  j["detected_source_lang"] = d.detected_source_lang ? shell::Json(*d.detected_source_lang) : shell::Json(nullptr);
  j["detected_target_lang"] = d.detected_target_lang ? shell::Json(*d.detected_target_lang) : shell::Json(nullptr);
  j["kind"] = d.kind;
}

void to_json(shell::Json& j, const YomitanImported& d) {
  j = shell::Json::object();
  j["kanji_skipped"] = d.kanji_skipped;
}

}  // namespace dictdata

namespace app {

namespace {

using Conns = dictdata::DictConnections;
using dictdata::DownloadState;

// The catalogue goes out as the array itself, not as text.
shell::Json fetch_dict_catalog(const shell::Paths& paths) {
  return shell::Json::parse(dictdata::fetch_dict_catalog(paths));
}

// The pinned source, or with test hooks on, a digest from TAVESH_TEST_JMDICT_SHA256 so tests can
// serve their own database.
dictdata::JmdictSource jmdict_source() {
  auto source = dictdata::default_jmdict_source();
  const char* digest = std::getenv("TAVESH_TEST_JMDICT_SHA256");
  if (shell::TestHooks::get().enabled() && digest && *digest) source.sha256 = digest;
  return source;
}

bool jmdict_available() { return !dictdata::jmdict_unavailable_reason(jmdict_source()); }

void download_jmdict(const shell::Paths& paths, shell::Emitter& events, DownloadState& state, Conns& connections) {
  // The new database replaces a file word lookup may hold open, so the download reaches the
  // lookup's connections, and the pitch-accent table is read again from the new file.
  dictdata::download_jmdict(jmdict_source(), paths, events, state, connections,
                            [&paths] { japanese::load_pitch_accent(dictdata::jmdict_db_path(paths)); });
}

// The four imports read their source under a key of their own, then the language pair.
shell::RequestParam<dictdata::ImportRequest> import_request(std::string_view path_key) {
  using R = dictdata::ImportRequest;
  return shell::request<R>(shell::field(path_key, &R::path), shell::field("sourceLang", &R::source_lang),
                           shell::field("targetLang", &R::target_lang));
}

shell::RequestParam<dictdata::CatalogDownloadRequest> catalog_download_request() {
  using R = dictdata::CatalogDownloadRequest;
  return shell::request<R>(shell::field("url", &R::url), shell::field("expectedSha", &R::expected_sha),
                           shell::field("sizeBytes", &R::size_bytes));
}

}  // namespace

// clang-format off
void register_dictdata_commands(shell::CommandTable& table) {
  // Detection and import (word lookup's group).
  table.async("detect_stardict_languages", &dictdata::detect_stardict_languages, arg<Str>("ifoPath"));
  table.async("detect_stardict_zip_languages", &dictdata::detect_stardict_zip_languages, arg<Str>("zipPath"));
  table.async("detect_dictd_languages", &dictdata::detect_dictd_languages, paths(), arg<Str>("filePath"));
  table.async("detect_yomitan_languages", &dictdata::detect_yomitan_languages, arg<Str>("path"));
  table.slow("import_stardict_dictionary", &dictdata::import_stardict_dictionary, paths(), shell::emitter(), state<db::Pool>("pool"), state<Conns>("dictConns"), import_request("ifoPath"));
  table.slow("import_stardict_zip_dictionary", &dictdata::import_stardict_zip_dictionary, paths(), shell::emitter(), state<db::Pool>("pool"), state<Conns>("dictConns"), import_request("zipPath"));
  table.slow("import_dictd_dictionary", &dictdata::import_dictd_dictionary, paths(), shell::emitter(), state<db::Pool>("pool"), state<Conns>("dictConns"), import_request("filePath"));
  table.slow("import_yomitan_dictionary", &dictdata::import_yomitan_dictionary, paths(), shell::emitter(), state<db::Pool>("pool"), state<Conns>("dictConns"), import_request("path"));
  table.slow("import_yomitan_frequency", &dictdata::import_yomitan_frequency, paths(), shell::emitter(), state<db::Pool>("pool"), state<Conns>("dictConns"), arg<Str>("path"), arg<Str>("sourceLang"));

  // Downloads.
  table.sync("cancel_jmdict_download", &dictdata::cancel_jmdict_download, state<DownloadState>("state"));
  table.sync("cancel_catalog_download", &dictdata::cancel_catalog_download, state<DownloadState>("state"));
  table.slow("fetch_dict_catalog", &fetch_dict_catalog, paths());
  table.slow("download_catalog_file", &dictdata::download_catalog_file, paths(), shell::emitter(), state<DownloadState>("state"), catalog_download_request());
  table.slow("download_jmdict", &download_jmdict, paths(), shell::emitter(), state<DownloadState>("state"), state<Conns>("dictConns"));
  table.async("check_jmdict_installed", &dictdata::is_jmdict_installed, paths());
  table.slow("check_jmdict_available", &jmdict_available);
}
// clang-format on

}  // namespace app
