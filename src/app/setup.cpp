#include "app/setup.h"

#include <memory>

#include <fmt/format.h>
#include <glib.h>

#include "app/states.h"

#include "anki/anki.h"
#include "db/db.h"
#include "vocab/vocab.h"

#include "media/media.h"
#include "shell/app_state.h"
#include "shell/settings.h"

namespace app {
namespace {

// The cards' Japanese analysis comes from the vocabulary's language support (the registered
// "lemmaState"), so both find words the same way; no pitch table is loaded until the Japanese
// support provides one.
class CardJapanese final : public anki::Japanese {
 public:
  explicit CardJapanese(std::shared_ptr<const vocab::LanguageSupport> support) : support_(std::move(support)) {}
  std::vector<anki::JaToken> tokenize_ja(std::string_view text) const override { return support_->tokenize_ja(text); }
  std::optional<anki::PitchEntry> pitch_accent_lookup(std::string_view, std::string_view) const override {
    return std::nullopt;
  }

 private:
  std::shared_ptr<const vocab::LanguageSupport> support_;
};

}  // namespace

void setup_states(shell::AppHandle& app) {
  // The pool comes first: no command may run before the database is open and migrated.
  std::shared_ptr<db::Pool> pool;
  try {
    pool = db::init_database(app.paths().data_dir);
  } catch (const std::exception& e) {
    throw shell::Error(fmt::format("failed to initialise database: {}", e.what()));
  }
  app.states().manage(std::move(pool));

  // Step 2: the shared states, in their order ("state" is two: the shell's remaining download
  // slots and media's cancel flags).
  app.states().manage(std::make_shared<shell::AppState>());
  app.states().manage(std::make_shared<media::MediaState>());
  app.states().manage(std::make_shared<LlamaState>());
  app.states().manage(std::make_shared<DictConnections>());
  // "lemmaState": no lemma table or Japanese analyser until the Japanese support is installed.
  auto language_support = std::make_shared<vocab::UninstalledLanguageSupport>();
  app.states().manage<vocab::LanguageSupport>(language_support);
  app.states().manage(std::make_shared<SyncService>());
  // The media commands' neighbours: the settings store here; yt-dlp updates and the Japanese
  // analyser keep their "none installed" defaults until those subsystems land.
  auto media_hooks = std::make_shared<media::Integrations>();
  media_hooks->ytdlp_auto_update_enabled = [paths = app.paths()] { return shell::ytdlp_auto_update_enabled(paths); };
  media_hooks->clear_setting_if_equals = [paths = app.paths()](const std::string& key, const std::string& value) {
    shell::clear_setting_if_equals(paths, key, value);
  };
  app.states().manage(std::move(media_hooks));
  // The Anki export's neighbours: Japanese analysis as above; the online translator's speech
  // keeps its "none installed" default until the translation subsystem lands.
  auto anki_hooks = std::make_shared<anki::Neighbours>();
  anki_hooks->japanese = std::make_shared<CardJapanese>(language_support);
  app.states().manage(std::move(anki_hooks));

  // Steps 5-7 (KANJIDIC, UniDic folder, tokenizer) come with Japanese language support.
}

void start_background_tasks(shell::AppHandle& app) {
  // Steps 3, 4 and 8 (lesson audio, pitch accent, yt-dlp update) come with their subsystems.
  (void)app;
}

shell::PermissionSet localhost_main_set(uint16_t port) {
  const std::string address = fmt::format("http://localhost:{}", port);
  GError* error = nullptr;
  GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) {
    std::string text = error ? error->message : "";
    if (error) g_error_free(error);
    throw shell::Error(fmt::format("invalid localhost URL: {}", text));
  }
  g_uri_unref(uri);
  // The URL standard's serialisation adds the path "/"; the channel reports origins that way.
  return shell::PermissionSet{"localhost-main", {"main"}, {address + "/"}, shell::app_permissions()};
}

}  // namespace app
