// Commands of word lookup and the dictionary registry, and of the online translator, with the
// JSON forms of their records. The detection and import commands of the same group are in
// dictdata_commands.cpp beside their bodies.

#include <optional>
#include <string>

#include "app/commands.h"
#include "app/json_db.h"
#include "db/db.h"
#include "dictionary/dictionary.h"
#include "japanese/japanese.h"
#include "shell/json.h"
#include "translation/online_translator.h"

namespace dictionary {

void to_json(shell::Json& j, const DictChoice& c) {
  j = shell::Json::object();
  j["id"] = c.id;
  j["name"] = c.name;
  j["target_lang"] = c.target_lang;
}

void to_json(shell::Json& j, const InstalledDictRow& r) {
  j = shell::Json::object();
  j["source_lang"] = r.source_lang;
  j["target_lang"] = r.target_lang;
  j["filename"] = r.filename;
  j["entry_count"] = r.entry_count;
  j["form_count"] = r.form_count;
  j["file_size"] = r.file_size;
  j["quality"] = r.quality;
  j["installed_at"] = r.installed_at;
  j["book_name"] = r.book_name;
}

void to_json(shell::Json& j, const FrequencyListRow& r) {
  j = shell::Json::object();
  j["source_lang"] = r.source_lang;
  j["filename"] = r.filename;
  j["book_name"] = r.book_name;
  j["entry_count"] = r.entry_count;
  j["file_size"] = r.file_size;
  j["installed_at"] = r.installed_at;
}

}  // namespace dictionary

namespace app {

namespace {

using dictionary::DictConnections;
using dictionary::OnlineLookup;
using japanese::LemmaState;

shell::RequestParam<dictionary::LookupRequest> lookup_request() {
  using R = dictionary::LookupRequest;
  return shell::request<R>(shell::field("word", &R::word), shell::field("sourceLang", &R::source_lang),
                           shell::field("targetLang", &R::target_lang),
                           shell::optional_field("offlineOnly", &R::offline_only), shell::field("dictId", &R::dict_id),
                           shell::field("reading", &R::reading));
}

shell::RequestParam<dictionary::LocalDictionaryRequest> local_dictionary_request() {
  using R = dictionary::LocalDictionaryRequest;
  return shell::request<R>(shell::field("sourceLang", &R::source_lang), shell::field("targetLang", &R::target_lang),
                           shell::field("localPath", &R::local_path));
}

shell::RequestParam<translation::OnlineLookupRequest> online_lookup_request() {
  using R = translation::OnlineLookupRequest;
  return shell::request<R>(shell::field("word", &R::word), shell::field("sourceLang", &R::source_lang),
                           shell::field("targetLang", &R::target_lang));
}

// An online translator that only notes that the lookup asked for it. A lookup with nothing found
// offline asks the translator, which may wait up to its time-out on a network that drops packets:
// that wait must not hold a thread of the quick lane, so the quick pass stops there.
class OnlineWanted final : public OnlineLookup {
 public:
  db::LookupResult lookup(const std::string&, const std::string&, const std::string&) const override {
    asked_ = true;
    throw shell::Error("the online lookup runs in the slow lane");
  }
  bool asked() const { return asked_; }

 private:
  mutable bool asked_ = false;
};

// The lookup as far as it goes without the network: its answer, or nullopt when the translator
// would be asked, and the whole lookup then runs again in the slow lane (the offline part found
// nothing, so running it again costs little).
std::optional<db::LookupResult> lookup_word_offline(const shell::Paths& paths, db::Pool& pool,
                                                    DictConnections& connections, const LemmaState& lemmas,
                                                    const OnlineLookup&, const dictionary::LookupRequest& request) {
  OnlineWanted wanted;
  try {
    db::LookupResult result = dictionary::lookup_word(paths, pool, connections, lemmas, wanted, request);
    if (wanted.asked()) return std::nullopt;
    return result;
  } catch (const shell::Error&) {
    if (wanted.asked()) return std::nullopt;
    throw;
  }
}

}  // namespace

// clang-format off
void register_dictionary_commands(shell::CommandTable& table) {
  // Word lookup and the registry.
  table.quick_first("lookup_word", &lookup_word_offline, &dictionary::lookup_word, paths(), state<db::Pool>("pool"), state<DictConnections>("dictConns"), state<LemmaState>("lemmaState"), state<OnlineLookup>("onlineLookup"), lookup_request());
  table.slow("install_local_dictionary", &dictionary::install_local_dictionary, paths(), state<db::Pool>("pool"), state<DictConnections>("dictConns"), local_dictionary_request());
  table.async("check_dict_installed", &dictionary::check_dict_installed, state<db::Pool>("pool"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("list_dictionaries_for_pair", &dictionary::list_dictionaries_for_pair, paths(), state<db::Pool>("pool"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("list_installed_dicts", &dictionary::list_installed_dicts, state<db::Pool>("pool"));
  table.async("delete_dictionary", &dictionary::delete_dictionary, paths(), state<db::Pool>("pool"), state<DictConnections>("dictConns"), arg<Str>("filename"));
  table.async("list_frequency_lists", &dictionary::list_frequency_lists, state<db::Pool>("pool"));
  table.async("delete_frequency_list", &dictionary::delete_frequency_list, paths(), state<db::Pool>("pool"), state<DictConnections>("dictConns"), arg<Str>("filename"));

  // The online translator.
  table.slow("get_tts_audio", &translation::google_tts, arg<Str>("word"), arg<Str>("lang"));
  table.slow("online_lookup_word", &translation::google_translate_lookup, online_lookup_request());
}
// clang-format on

}  // namespace app
