// Commands of dictionary installation and data downloads, and the JSON forms of their records.
// The detection and import commands belong to word lookup's group; their bodies live in dictdata.

#include "app/dictdata_commands.h"

#include "db/db.h"
#include "dictdata/dictdata.h"
#include "shell/app_handle.h"
#include "shell/json.h"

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

}  // namespace dictdata

namespace app {

namespace {

using shell::AppHandle;
using shell::arg;
using shell::opt;
using shell::state;
using Str = std::string;
using Conns = dictdata::DictConnections;

dictdata::ImportContext context(AppHandle& a, db::Pool& pool, Conns& conns) { return {a.paths(), a, pool, conns}; }

}  // namespace

// clang-format off
void register_dictdata_commands(shell::CommandTable& table) {
  // Detection and import (word lookup's group).
  table.async("detect_stardict_languages", [](Str path) { return dictdata::detect_stardict_languages(path); }, arg<Str>("ifoPath"));
  table.async("detect_stardict_zip_languages", [](Str path) { return dictdata::detect_stardict_zip_languages(path); }, arg<Str>("zipPath"));
  table.async("detect_dictd_languages", [](AppHandle& a, Str path) { return dictdata::detect_dictd_languages(a.paths(), path); }, shell::app(), arg<Str>("filePath"));
  table.async("detect_yomitan_languages", [](Str path) { return dictdata::detect_yomitan_languages(path); }, arg<Str>("path"));
  table.async("import_stardict_dictionary", [](AppHandle& a, db::Pool& p, Conns& c, Str path, Str src, Str tgt) { dictdata::import_stardict_dictionary(context(a, p, c), path, src, tgt); },
              shell::app(), state<db::Pool>("pool"), state<Conns>("dictConns"), arg<Str>("ifoPath"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("import_stardict_zip_dictionary", [](AppHandle& a, db::Pool& p, Conns& c, Str path, Str src, Str tgt) { dictdata::import_stardict_zip_dictionary(context(a, p, c), path, src, tgt); },
              shell::app(), state<db::Pool>("pool"), state<Conns>("dictConns"), arg<Str>("zipPath"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("import_dictd_dictionary", [](AppHandle& a, db::Pool& p, Conns& c, Str path, Str src, Str tgt) { dictdata::import_dictd_dictionary(context(a, p, c), path, src, tgt); },
              shell::app(), state<db::Pool>("pool"), state<Conns>("dictConns"), arg<Str>("filePath"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("import_yomitan_dictionary", [](AppHandle& a, db::Pool& p, Conns& c, Str path, Str src, Str tgt) { dictdata::import_yomitan_dictionary(context(a, p, c), path, src, tgt); },
              shell::app(), state<db::Pool>("pool"), state<Conns>("dictConns"), arg<Str>("path"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("import_yomitan_frequency", [](AppHandle& a, db::Pool& p, Conns& c, Str path, Str src) { dictdata::import_yomitan_frequency(context(a, p, c), path, src); },
              shell::app(), state<db::Pool>("pool"), state<Conns>("dictConns"), arg<Str>("path"), arg<Str>("sourceLang"));

  // Downloads. The cancel commands sit with the other AppState cancels.
  table.async("fetch_dict_catalog", [](AppHandle& a) { return shell::Json::parse(dictdata::fetch_dict_catalog(a.paths())); }, shell::app());
  table.async("download_catalog_file", [](AppHandle& a, shell::AppState& s, Str url, std::optional<Str> sha) { return dictdata::download_catalog_file(a.paths(), a, s, url, sha); },
              shell::app(), state<shell::AppState>("state"), arg<Str>("url"), opt<Str>("expectedSha"));
  // The JMdict database replaces a file word lookup may hold open; the pitch-accent reload joins
  // when the Japanese support lands.
  table.async("download_jmdict", [](AppHandle& a, shell::AppState& s) { dictdata::download_jmdict(a.paths(), a, s, *a.states().find<Conns>(), {}); },
              shell::app(), state<shell::AppState>("state"));
  table.async("check_jmdict_installed", [](AppHandle& a) { return dictdata::is_jmdict_installed(a.paths()); }, shell::app());
}
// clang-format on

}  // namespace app
