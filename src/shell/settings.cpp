/*
 * Keeps the user's settings in one JSON store, which each reader and writer here obtains through
 * settings_store. Writers change the store and then save it, so an Error from either step reaches
 * the caller. Readers check the JSON type before use and treat a mismatch as an absent value. Some
 * of them also turn a store failure into a default, while others let the Error through, so the
 * choice of reader matters. The native language is the one setting that a read may itself derive,
 * from the locale environment, and write back.
 */
#include "shell/settings.h"

#include <array>
#include <cstdlib>

#include "shell/json_store.h"
#include "shell/unicode.h"

namespace shell {
namespace {

// Entries are lower case because default_native_language compares a lowered name with them.
// Regional Portuguese is handled there, not in this list.
constexpr std::array<std::string_view, 21> kSupportedLanguages = {"en", "pt", "fr", "it", "es", "de", "nl",
                                                                  "tr", "sv", "da", "no", "fi", "ru", "uk",
                                                                  "pl", "cs", "ro", "el", "hu", "vi", "id"};

bool supported(std::string_view code) {
  for (std::string_view s : kSupportedLanguages)
    if (s == code) return true;
  return false;
}

std::optional<Json> stored(const Paths& paths, const char* key) { return settings_store(paths)->get(key); }

// A stored 1 or "true" is no boolean and gives the fallback, as does a store that throws Error.
bool stored_bool(const Paths& paths, const char* key, bool fallback) {
  try {
    auto value = stored(paths, key);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
  } catch (const Error&) {
    return fallback;
  }
}

// Unlike stored_bool, lets the store's Error through. An empty stored string is returned as a
// value, not as nullopt.
std::optional<std::string> stored_string(const Paths& paths, const char* key) {
  auto value = stored(paths, key);
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

void set_and_save(const Paths& paths, const char* key, Json value) {
  auto store = settings_store(paths);
  store->set(key, std::move(value));
  store->save();
}

uint64_t n_parallel_of(const std::optional<Json>& value) {
  // Unsigned values are taken first, since one above the int64_t maximum would not survive the
  // signed comparison below. So 0 and 4 are returned as they are, while -1, 2.5 and "4" all give
  // 1.
  if (value && value->is_number_unsigned()) return value->get<uint64_t>();
  if (value && value->is_number_integer() && value->get<int64_t>() >= 0) return value->get<uint64_t>();
  return 1;
}

// "pt_BR.UTF-8" -> "pt_BR"; "de_DE@euro" -> "de_DE".
std::string strip_codeset(std::string_view name) {
  // Without a '.' or '@' the search gives npos and substr keeps the whole name. "C.UTF-8" becomes
  // "C", which preferred_ui_languages then rejects.
  size_t end = name.find_first_of(".@");
  return std::string(name.substr(0, end));
}

}  // namespace

// Because the store belongs to the registry, run_shutdown_hooks flushes it along with the others.
std::shared_ptr<JsonStore> settings_store(const Paths& paths) {
  return StoreRegistry::get().get_or_create(paths.data_dir / "settings.json", kSettingsAutosave);
}

bool ytdlp_auto_update_enabled(const Paths& paths) { return stored_bool(paths, "ytdlp_auto_update", true); }
bool llm_background_mode_enabled(const Paths& paths) { return stored_bool(paths, "llm_background_mode", true); }
bool online_lookup_enabled(const Paths& paths) { return stored_bool(paths, "online_lookup", true); }

// For callers that must go on without a readable store; load_llm_n_parallel applies the same rule
// but reports the Error.
uint64_t get_llm_n_parallel(const Paths& paths) {
  try {
    return n_parallel_of(stored(paths, "llm_n_parallel"));
  } catch (const Error&) {
    return 1;
  }
}

void delete_setting(const Paths& paths, const std::string& key) {
  auto store = settings_store(paths);
  store->remove(key);
  store->save();
}

bool clear_setting_if_equals(const Paths& paths, const std::string& key, const std::string& value) {
  auto store = settings_store(paths);
  auto current = store->get(key);
  // The type test has to precede get_ref, which asks for a string reference. A mismatch returns
  // before anything is removed or saved.
  if (!current || !current->is_string() || current->get_ref<const std::string&>() != value) return false;
  store->remove(key);
  store->save();
  return true;
}

bool load_ytdlp_auto_update(const Paths& paths) { return ytdlp_auto_update_enabled(paths); }
void save_ytdlp_auto_update(const Paths& paths, bool enabled) { set_and_save(paths, "ytdlp_auto_update", enabled); }
bool load_llm_background_mode(const Paths& paths) { return llm_background_mode_enabled(paths); }
void save_llm_background_mode(const Paths& paths, bool enabled) { set_and_save(paths, "llm_background_mode", enabled); }
bool load_online_lookup(const Paths& paths) { return online_lookup_enabled(paths); }
void save_online_lookup(const Paths& paths, bool enabled) { set_and_save(paths, "online_lookup", enabled); }

uint64_t load_llm_n_parallel(const Paths& paths) { return n_parallel_of(stored(paths, "llm_n_parallel")); }
void save_llm_n_parallel(const Paths& paths, uint64_t n) { set_and_save(paths, "llm_n_parallel", n); }

// The first call without a usable value fixes the language: later changes to the environment have
// no effect once the derived code is stored. An empty string counts as unset. The confirmed flag
// is left alone, so a derived language is not taken for one the user chose.
std::string load_native_language(const Paths& paths) {
  auto store = settings_store(paths);
  auto value = store->get("native_language");
  if (value && value->is_string() && !value->get_ref<const std::string&>().empty()) return value->get<std::string>();
  std::string derived = default_native_language(preferred_ui_languages());
  store->set("native_language", derived);
  try {
    store->save();
  } catch (const Error&) {
    // The derived value is still right for this answer; the next successful save stores it.
  }
  return derived;
}

void save_native_language(const Paths& paths, const std::string& lang) { set_and_save(paths, "native_language", lang); }

bool is_native_language_confirmed(const Paths& paths) {
  auto value = stored(paths, "native_language_confirmed");
  return value && value->is_boolean() && value->get<bool>();
}

void confirm_native_language(const Paths& paths, const std::string& lang) {
  auto store = settings_store(paths);
  // Both keys are set before the single save, so that save covers the language together with its
  // confirmation.
  store->set("native_language", lang);
  store->set("native_language_confirmed", true);
  store->save();
}

std::optional<std::string> load_llm_provider(const Paths& paths) {
  auto provider = stored_string(paths, "llm_provider");
  // The Groq provider was retired; its users continue on OpenRouter.
  if (provider && *provider == "groq") return "openrouter";
  return provider;
}
void save_llm_provider(const Paths& paths, const std::string& provider) {
  set_and_save(paths, "llm_provider", provider);
}
std::optional<std::string> load_local_model(const Paths& paths) { return stored_string(paths, "local_model"); }
void save_local_model(const Paths& paths, const std::string& model) { set_and_save(paths, "local_model", model); }
std::optional<std::string> load_local_model_path(const Paths& paths) {
  return stored_string(paths, "local_model_path");
}
void save_local_model_path(const Paths& paths, const std::string& path) {
  set_and_save(paths, "local_model_path", path);
}
std::optional<std::string> load_whisper_model(const Paths& paths) { return stored_string(paths, "whisper_model"); }
void save_whisper_model(const Paths& paths, const std::string& model) { set_and_save(paths, "whisper_model", model); }

std::vector<std::string> preferred_ui_languages() {
  std::string name;
  if (const char* language = std::getenv("LANGUAGE"); language && *language) {
    std::string_view list(language);
    // "de:en" gives "de". A list starting with ':' gives an empty name, so the locale variables
    // below are tried.
    name = std::string(list.substr(0, list.find(':')));
  }
  if (name.empty()) {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(var);
      if (value && *value) {
        name = value;
        break;
      }
    }
  }
  name = strip_codeset(name);
  // Environment bytes may be in any encoding, so a name that is not valid UTF-8 is dropped here,
  // before default_native_language lowers it.
  if (name.empty() || name == "C" || name == "POSIX" || !is_valid_utf8(name)) return {};
  return {name};
}

// "de_AT" becomes "de-at", which is not listed, so its primary part "de" is the answer; "ja_JP"
// fails both lookups and gives "en".
std::string default_native_language(const std::vector<std::string>& preferred) {
  if (preferred.empty()) return "en";
  std::string lower = lower_case(preferred.front());
  for (char& c : lower)
    if (c == '_') c = '-';
  // The exact match comes first, so a bare "pt" stays "pt", whereas "pt_AO" reaches the
  // primary-part test below and becomes "pt-BR".
  if (supported(lower)) return lower;
  if (lower == "pt-br") return "pt-BR";
  if (lower == "pt-pt") return "pt-PT";
  std::string primary = lower.substr(0, lower.find('-'));
  if (primary == "pt") return "pt-BR";
  if (supported(primary)) return primary;
  return "en";
}

}  // namespace shell
