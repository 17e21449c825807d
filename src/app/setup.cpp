#include "app/setup.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <glib.h>

#include "app/japanese_commands.h"

#include "anki/anki.h"
#include "books/books.h"
#include "db/db.h"
#include "dictdata/dictdata.h"
#include "dictionary/dictionary.h"
#include "japanese/japanese.h"
#include "sync/sync.h"
#include "translation/online_translator.h"
#include "vocab/vocab.h"

#include "media/media.h"
#include "shell/runtime.h"
#include "shell/settings.h"
#include "shell/test_hooks.h"
#include "translation/translation.h"

namespace app {
namespace {

// The sync's content index reads the Japanese analyser and the lemma tables through its own seam.
class SyncLemmaLookup final : public device_sync::LemmaLookup {
 public:
  explicit SyncLemmaLookup(std::shared_ptr<const japanese::LemmaTable> table) : table_(std::move(table)) {}
  std::optional<std::string> lookup(std::string_view word) const override {
    return japanese::lookup_lemma(*table_, word);
  }

 private:
  std::shared_ptr<const japanese::LemmaTable> table_;
};

class SyncContentAnalyser final : public device_sync::ContentAnalyser {
 public:
  SyncContentAnalyser(std::shared_ptr<japanese::LemmaState> lemmas, std::filesystem::path packs_dir)
      : lemmas_(std::move(lemmas)), packs_dir_(std::move(packs_dir)) {}
  bool japanese_available() const override {
    // The analyser loads on first use once UniDic is installed, so asking it is the only sure test.
    try {
      japanese::tokenize_ja("\u65e5");
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  std::vector<db::JaToken> tokenize_ja(std::string_view text) const override { return japanese::tokenize_ja(text); }
  std::shared_ptr<const device_sync::LemmaLookup> acquire_lemma_table(std::string_view lang) override {
    japanese::acquire_lemma_table(*lemmas_, packs_dir_, lang);
    auto table = japanese::get_lemma_table(*lemmas_, lang);
    if (!table) return nullptr;  // no pack for the language: nothing was loaded or counted
    return std::make_shared<SyncLemmaLookup>(std::move(table));
  }
  void release_lemma_table(std::string_view lang) override { japanese::unref_lemma_table(*lemmas_, lang); }

 private:
  std::shared_ptr<japanese::LemmaState> lemmas_;
  std::filesystem::path packs_dir_;
};

// A whole number the end-to-end run sets in the environment under test hooks; none otherwise.
std::optional<uint64_t> sync_test_number(const char* name) {
  const char* text = std::getenv(name);
  if (!shell::TestHooks::get().enabled() || !text || !*text) return std::nullopt;
  try {
    return std::stoull(text);
  } catch (const std::exception&) {
    fmt::print(stderr, "[sync] ignoring {}={}\n", name, text);
    return std::nullopt;
  }
}

// The product's waits; under test hooks the end-to-end run may lengthen the pairing window so
// that a slow machine cannot close it between the attempts of one scenario.
device_sync::SyncTimings sync_timings() {
  device_sync::SyncTimings timings;
  if (auto secs = sync_test_number("TAVESH_TEST_SYNC_PAIRING_WINDOW_SECS"))
    timings.pairing_window = std::chrono::seconds(*secs);
  return timings;
}

// The protocol's caps; under test hooks the end-to-end run may lower the per-file cap, so that a
// file over it is a few bytes and not 64 MiB.
device_sync::FileExchangeCaps sync_file_caps() {
  device_sync::FileExchangeCaps caps;
  if (auto bytes = sync_test_number("TAVESH_TEST_SYNC_FILE_CAP")) caps.file_bytes = *bytes;
  return caps;
}

// Word lookup's online fallback is the translator's dictionary lookup.
class TranslatorLookup final : public dictionary::OnlineLookup {
 public:
  db::LookupResult lookup(const std::string& word, const std::string& source_lang,
                          const std::string& target_lang) const override {
    return translation::google_translate_lookup({.word = word, .source_lang = source_lang, .target_lang = target_lang});
  }
};

// The Anki export's speech for cards without a lesson clip is the translator's word audio.
class TranslatorSpeech final : public anki::Speech {
 public:
  std::string google_tts(std::string_view text, std::string_view lang) const override {
    std::vector<uint8_t> mp3 = translation::google_tts(std::string(text), std::string(lang));
    return std::string(mp3.begin(), mp3.end());
  }
};

// The Anki import's lemmas come from the shared lemma registry.
class AnkiLemmas final : public anki::Lemmas {
 public:
  AnkiLemmas(std::shared_ptr<japanese::LemmaState> state, std::filesystem::path packs_dir)
      : state_(std::move(state)), packs_dir_(std::move(packs_dir)) {}
  void acquire(std::string_view lang) const override { japanese::acquire_lemma_table(*state_, packs_dir_, lang); }
  std::string lemmatize(std::string_view word, std::string_view lang) const override {
    return japanese::lemmatize_word(*state_, word, lang);
  }
  void release(std::string_view lang) const override { japanese::unref_lemma_table(*state_, lang); }

 private:
  std::shared_ptr<japanese::LemmaState> state_;
  std::filesystem::path packs_dir_;
};

// The media commands' neighbours: the settings store, the Japanese analyser, and media's own
// yt-dlp updater with the app's events.
class MediaNeighbours final : public media::Integrations {
 public:
  MediaNeighbours(shell::AppHandle& app, std::shared_ptr<media::MediaState> state)
      : paths_(app.paths()), app_(app), state_(std::move(state)) {}
  bool ytdlp_auto_update_enabled() const override { return shell::ytdlp_auto_update_enabled(paths_); }
  std::optional<std::string> auto_update_ytdlp() const override {
    return media::auto_update_ytdlp(paths_, app_, state_->ytdlp_updates);
  }
  void clear_setting_if_equals(const std::string& key, const std::string& value) const override {
    shell::clear_setting_if_equals(paths_, key, value);
  }
  std::vector<db::JaToken> tokenize_ja(std::string_view text) const override { return japanese::tokenize_ja(text); }

 private:
  shell::Paths paths_;
  shell::AppHandle& app_;
  std::shared_ptr<media::MediaState> state_;
};

}  // namespace

void setup_states(shell::AppHandle& app) {
  // The pool comes first: no command may run before the database is open and migrated.
  // Its failure's text is the learner's, whole: the process stops with it.
  std::shared_ptr<db::Pool> pool = db::init_database(app.paths().data_dir);
  app.states().manage(pool);
  // Before any command can list or look up dictionaries.
  dictionary::finish_interrupted_deletes(app.paths(), *pool);

  // Then the shared states. Several answer to the name "state" (the UniDic download's slot, media's
  // cancel flags, the dictionary and local model downloads' slots); a command finds its own by type.
  app.states().manage(std::make_shared<japanese::UnidicDownloads>());
  auto media_state = std::make_shared<media::MediaState>();
  app.states().manage(media_state);
  app.states().manage(std::make_shared<dictdata::DownloadState>());
  app.states().manage(std::make_shared<translation::LlamaState>(translation::llama_pidfile(app.paths())));
  app.states().manage(std::make_shared<translation::LocalModelDownloads>());
  app.states().manage(std::make_shared<books::ProgressWrites>());
  // "dictConns": word lookup's pools, which the importers and downloads reach through their seam.
  auto connections = std::make_shared<dictionary::DictConnections>();
  app.states().manage(connections);
  app.states().manage<dictdata::DictConnections>(connections);
  app.states().manage<dictionary::OnlineLookup>(std::make_shared<TranslatorLookup>());
  // "lemmaState": the lemma registry, and the vocabulary's view of it and of the analyser.
  auto lemmas = std::make_shared<japanese::LemmaState>();
  app.states().manage(lemmas);
  app.states().manage<vocab::LanguageSupport>(japanese_language_support(lemmas));
  app.states().manage(std::make_shared<device_sync::SyncService>(
      app.paths(), app, pool, std::make_shared<SyncContentAnalyser>(lemmas, japanese::lemma_packs_dir(app.paths())),
      shell::steady_clock(), sync_timings(), sync_file_caps()));
  app.states().manage<media::Integrations>(std::make_shared<MediaNeighbours>(app, media_state));
  // The Anki export's neighbours: the Japanese analyser with pitch accent, and word audio.
  auto anki_hooks = std::make_shared<anki::Neighbours>();
  anki_hooks->japanese = anki_japanese();
  anki_hooks->speech = std::make_shared<TranslatorSpeech>();
  anki_hooks->lemmas = std::make_shared<AnkiLemmas>(lemmas, japanese::lemma_packs_dir(app.paths()));
  app.states().manage(std::move(anki_hooks));

  // KANJIDIC is read after start-up (start_background_tasks) or by the first kanji lookup.
  japanese::use_kanjidic(japanese::kanjidic_path(app.paths()));
  japanese::set_dict_path(japanese::unidic_dir(app.paths()));
  try {
    japanese::init_tokenizer(app.paths());
  } catch (const shell::Error& e) {
    fmt::print(stderr, "tokenizer_ja: deferring init until UniDic is installed ({})\n", e.what());
  }
}

std::optional<shell::CloseQuestion> close_question(shell::AppHandle& app) {
  const auto* media = app.states().find<media::MediaState>();
  // A transcription is at work from its start until its answer is kept; translations hold only a
  // cancel entry.
  if (media && (media->transcriptions_at_work.count() > 0 || media->transcription_cancels.count() > 0))
    return shell::CloseQuestion{"A lesson is still being made",
                                "If you close Varnook now, the work stops. You can resume it at the next start, but "
                                "it begins again from the beginning."};
  // A download in progress holds its cancel slot; a stopped one leaves no part behind to go on from.
  auto download = [](std::string heading) {
    return shell::CloseQuestion{std::move(heading),
                                "If you close Varnook now, the download stops. Started again, it begins from the "
                                "beginning."};
  };
  if (media && media->whisper_download_cancel.running()) return download("A speech model is still downloading");
  if (media && media->ytdlp_updates.installing()) return download("An update of yt-dlp is still downloading");
  const auto* dictionaries = app.states().find<dictdata::DownloadState>();
  const auto* unidic = app.states().find<japanese::UnidicDownloads>();
  if ((dictionaries &&
       (dictionaries->jmdict_download_cancel.running() || dictionaries->catalog_download_cancel.running())) ||
      (unidic && unidic->cancel.running()))
    return download("A dictionary is still downloading");
  const auto* models = app.states().find<translation::LocalModelDownloads>();
  if (models && models->cancel.running()) return download("A translation model is still downloading");
  return std::nullopt;
}

void start_background_tasks(shell::AppHandle& app) {
  // Reading all of KANJIDIC takes longer than the rest of start-up: the app answers first. A slow
  // thread, so the quick lane's workers stay free for the page's first calls.
  shell::Runtime::get().spawn_slow([] { japanese::load_kanjidic(); });
  // Pitch accent comes from the JMdict file that the dictionary-data download installs.
  shell::Runtime::get().spawn(
      [jmdict = dictdata::jmdict_db_path(app.paths())] { japanese::load_pitch_accent(jmdict); });
  // Imports killed half-way left hidden rows and images behind.
  if (db::Pool* pool = app.states().find<db::Pool>()) {
    shell::Runtime::get().spawn([pool, paths = app.paths()] {
      try {
        books::sweep_unfinished_imports(*pool, paths);
      } catch (const shell::Error& e) {
        fmt::print(stderr, "[books] unfinished imports not swept: {}\n", e.what());
      }
    });
  }
  // Lesson audio runs for the life of the process, so it gets a thread of its own rather than
  // holding a runtime worker; the process ends without joining it.
  auto* pool = app.states().find<db::Pool>();
  auto* media_state = app.states().find<media::MediaState>();
  auto* media_hooks = app.states().find<media::Integrations>();
  if (pool && media_state) {
    std::thread([pool, media_state, &app] {
      try {
        media::transcode_lesson_audio_task(*pool, app.paths(), app, *media_state, shell::steady_clock());
      } catch (const std::exception& e) {
        fmt::print(stderr, "[audio] task ended: {}\n", e.what());
      }
    }).detach();
  }
  // yt-dlp's automatic update, once, shortly after the start; it waits, then asks the network,
  // so it takes a slow thread, not a worker that quick commands need.
  if (media_state && media_hooks) {
    shell::Runtime::get().spawn_slow([media_state, media_hooks, &app] {
      media::ytdlp_update_task(app.paths(), app, media_state->ytdlp_updates, *media_hooks, shell::steady_clock());
    });
  }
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
