// Commands of dictionary installation and data downloads, and the JSON forms of their records.
// The detection and import commands belong to word lookup's group; their bodies live in dictdata.

#include "app/commands.h"
#include "db/db.h"
#include "dictdata/dictdata.h"
#include "japanese/japanese.h"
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

using Conns = dictdata::DictConnections;
using Paths = shell::Paths;
using Emitter = shell::Emitter;
using dictdata::DownloadState;

dictdata::ImportContext context(const Paths& p, Emitter& e, db::Pool& pool, Conns& conns) { return {p, e, pool, conns}; }

}  // namespace

// clang-format off
void register_dictdata_commands(shell::CommandTable& table) {
  // Detection and import (word lookup's group).
  table.async("detect_stardict_languages", &dictdata::detect_stardict_languages, arg<Str>("ifoPath"));
  table.async("detect_stardict_zip_languages", &dictdata::detect_stardict_zip_languages, arg<Str>("zipPath"));
  table.async("detect_dictd_languages", &dictdata::detect_dictd_languages, paths(), arg<Str>("filePath"));
  table.async("detect_yomitan_languages", &dictdata::detect_yomitan_languages, arg<Str>("path"));
  table.async("import_stardict_dictionary", [](const Paths& p, Emitter& e, db::Pool& pool, Conns& c, Str path, Str src, Str tgt) { dictdata::import_stardict_dictionary(context(p, e, pool, c), path, src, tgt); },
              paths(), shell::emitter(), state<db::Pool>("pool"), state<Conns>("dictConns"), arg<Str>("ifoPath"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("import_stardict_zip_dictionary", [](const Paths& p, Emitter& e, db::Pool& pool, Conns& c, Str path, Str src, Str tgt) { dictdata::import_stardict_zip_dictionary(context(p, e, pool, c), path, src, tgt); },
              paths(), shell::emitter(), state<db::Pool>("pool"), state<Conns>("dictConns"), arg<Str>("zipPath"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("import_dictd_dictionary", [](const Paths& p, Emitter& e, db::Pool& pool, Conns& c, Str path, Str src, Str tgt) { dictdata::import_dictd_dictionary(context(p, e, pool, c), path, src, tgt); },
              paths(), shell::emitter(), state<db::Pool>("pool"), state<Conns>("dictConns"), arg<Str>("filePath"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("import_yomitan_dictionary", [](const Paths& p, Emitter& e, db::Pool& pool, Conns& c, Str path, Str src, Str tgt) { dictdata::import_yomitan_dictionary(context(p, e, pool, c), path, src, tgt); },
              paths(), shell::emitter(), state<db::Pool>("pool"), state<Conns>("dictConns"), arg<Str>("path"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("import_yomitan_frequency", [](const Paths& p, Emitter& e, db::Pool& pool, Conns& c, Str path, Str src) { dictdata::import_yomitan_frequency(context(p, e, pool, c), path, src); },
              paths(), shell::emitter(), state<db::Pool>("pool"), state<Conns>("dictConns"), arg<Str>("path"), arg<Str>("sourceLang"));

  // Downloads.
  table.sync("cancel_jmdict_download", &dictdata::cancel_jmdict_download, state<DownloadState>("state"));
  table.sync("cancel_catalog_download", &dictdata::cancel_catalog_download, state<DownloadState>("state"));
  table.async("fetch_dict_catalog", [](const Paths& p) { return shell::Json::parse(dictdata::fetch_dict_catalog(p)); }, paths());
  table.async("download_catalog_file", &dictdata::download_catalog_file, paths(), shell::emitter(), state<DownloadState>("state"), arg<Str>("url"), opt<Str>("expectedSha"));
  // The new database replaces a file word lookup may hold open, so the download reaches the
  // lookup's connections through the app, and the pitch-accent table is read again from it.
  table.async("download_jmdict", [](shell::AppHandle& a, DownloadState& s) { dictdata::download_jmdict(a.paths(), a, s, *a.states().find<Conns>(), [&a] { japanese::load_pitch_accent(dictdata::jmdict_db_path(a.paths())); }); },
              shell::app(), state<DownloadState>("state"));
  table.async("check_jmdict_installed", &dictdata::is_jmdict_installed, paths());
}
// clang-format on

}  // namespace app
