#pragma once
// The user's settings in "settings.json" of the data folder: the settings commands, the typed
// readers other subsystems call, and the native-language default derived from the environment.
// A value of the wrong JSON type counts as absent. The page cannot open this file (only
// "prefs.json"), so keys such as the sync pairings stay native-only.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace shell {

class JsonStore;  // shell/json_store.h

inline constexpr std::chrono::milliseconds kSettingsAutosave{100};

// The shared store of "settings.json", loaded on first use; throws Error when it cannot be read.
std::shared_ptr<JsonStore> settings_store(const Paths& paths);

// Typed readers; never fail (defaults when the store cannot be opened).
bool ytdlp_auto_update_enabled(const Paths& paths);    // default true
bool llm_background_mode_enabled(const Paths& paths);  // default true
bool online_lookup_enabled(const Paths& paths);        // default true
uint64_t get_llm_n_parallel(const Paths& paths);       // a non-negative integer, else 1

// Removes `key` and saves; throws Error with the store's text.
void delete_setting(const Paths& paths, const std::string& key);
// Removes `key` only when it holds a string equal byte for byte to `value`; answers whether it did.
bool clear_setting_if_equals(const Paths& paths, const std::string& key, const std::string& value);

// The settings commands.
bool load_ytdlp_auto_update(const Paths& paths);
void save_ytdlp_auto_update(const Paths& paths, bool enabled);
bool load_llm_background_mode(const Paths& paths);
void save_llm_background_mode(const Paths& paths, bool enabled);
bool load_online_lookup(const Paths& paths);
void save_online_lookup(const Paths& paths, bool enabled);
uint64_t load_llm_n_parallel(const Paths& paths);
void save_llm_n_parallel(const Paths& paths, uint64_t n);
std::string load_native_language(const Paths& paths);
void save_native_language(const Paths& paths, const std::string& lang);
bool is_native_language_confirmed(const Paths& paths);
void confirm_native_language(const Paths& paths, const std::string& lang);
std::optional<std::string> load_llm_provider(const Paths& paths);
void save_llm_provider(const Paths& paths, const std::string& provider);
std::optional<std::string> load_local_model(const Paths& paths);
void save_local_model(const Paths& paths, const std::string& model);
std::optional<std::string> load_local_model_path(const Paths& paths);
void save_local_model_path(const Paths& paths, const std::string& path);
std::optional<std::string> load_whisper_model(const Paths& paths);
void save_whisper_model(const Paths& paths, const std::string& model);

// The user's preferred UI languages: the first entry of LANGUAGE, else LC_ALL, LC_MESSAGES,
// LANG, without ".codeset" or "@modifier"; empty for "C", "POSIX" or nothing set.
std::vector<std::string> preferred_ui_languages();
// One of the 21 supported codes (or "pt-BR"/"pt-PT") derived from the first preferred language.
std::string default_native_language(const std::vector<std::string>& preferred);

}  // namespace shell
