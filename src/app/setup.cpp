#include "app/setup.h"

#include <memory>

#include <fmt/format.h>
#include <glib.h>

#include "app/japanese_commands.h"
#include "app/states.h"

#include "db/db.h"
#include "japanese/japanese.h"
#include "vocab/vocab.h"

#include "media/media.h"
#include "shell/app_state.h"
#include "shell/runtime.h"
#include "shell/settings.h"

namespace app {

namespace {

// The media commands' neighbours: the settings store and the Japanese analyser here; yt-dlp
// updates keep "none installed" until that work lands.
class MediaNeighbours final : public media::Integrations {
 public:
  explicit MediaNeighbours(shell::Paths paths) : paths_(std::move(paths)) {}
  bool ytdlp_auto_update_enabled() const override { return shell::ytdlp_auto_update_enabled(paths_); }
  std::optional<std::string> auto_update_ytdlp() const override { return std::nullopt; }
  void clear_setting_if_equals(const std::string& key, const std::string& value) const override {
    shell::clear_setting_if_equals(paths_, key, value);
  }
  std::vector<db::JaToken> tokenize_ja(std::string_view text) const override { return japanese::tokenize_ja(text); }

 private:
  shell::Paths paths_;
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
  app.states().manage(std::make_shared<dictdata::DownloadState>());
  app.states().manage(std::make_shared<LlamaState>());
  app.states().manage<dictdata::DictConnections>(std::make_shared<DictConnections>());
  // "lemmaState": the lemma registry, and the vocabulary's view of it and of the analyser.
  auto lemmas = std::make_shared<japanese::LemmaState>();
  app.states().manage(lemmas);
  app.states().manage<vocab::LanguageSupport>(japanese_language_support(lemmas));
  app.states().manage(std::make_shared<SyncService>());
  app.states().manage<media::Integrations>(std::make_shared<MediaNeighbours>(app.paths()));

  // KANJIDIC is in memory before the window exists; the analyser waits for its dictionary.
  japanese::load_kanjidic(japanese::kanjidic_path(app.paths()));
  japanese::set_dict_path(japanese::unidic_dir(app.paths()));
  try {
    japanese::init_tokenizer(app.paths());
  } catch (const shell::Error& e) {
    fmt::print(stderr, "tokenizer_ja: deferring init until UniDic is installed ({})\n", e.what());
  }
}

void start_background_tasks(shell::AppHandle& app) {
  // Pitch accent comes from the JMdict file that the dictionary-data download installs.
  shell::Runtime::get().spawn(
      [jmdict = dictdata::jmdict_db_path(app.paths())] { japanese::load_pitch_accent(jmdict); });
  // Steps 3 and 8 (lesson audio, yt-dlp update) come with their subsystems.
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
