/*
 * Runs the settings functions and the JsonStore beneath them against real files in a temporary
 * folder made for each test. Most tests put a settings.json in place by hand or through the save
 * functions, read it back through the load functions, and often compare the file's exact bytes as
 * well. The rest cover the language taken from the environment, files that cannot be read or
 * parsed, delayed writes, and a process killed while saving. Tests that write the file by hand do
 * so before their first settings call.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "shell/json.h"
#include "shell/json_store.h"
#include "shell/settings.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace {

using test::error_of;

using test::read_file;
using test::TempDir;
using test::write_file;

// Only names the folders and creates nothing, so a test that begins with a save also relies on
// that save to make the data folder.
shell::Paths paths_in(const TempDir& dir) {
  shell::Paths p;
  p.data_dir = dir / "data";
  p.cache_dir = dir / "cache";
  return p;
}

TEST(Settings, RoundTripSurvivesANewStoreOnTheSameFile) {
  TempDir dir;
  const shell::Paths paths = paths_in(dir);
  shell::save_ytdlp_auto_update(paths, false);
  shell::save_llm_n_parallel(paths, 0);
  shell::save_llm_provider(paths, "local");
  shell::save_whisper_model(paths, "");
  shell::confirm_native_language(paths, "de");

  // What a restarted process reads from the file.
  auto fresh = std::make_shared<shell::JsonStore>(dir / "data/settings.json", std::chrono::milliseconds(0));
  // This store is built directly and not taken from StoreRegistry, so it knows only what load()
  // reads from disk. The saves above must have reached the file without a flush here.
  fresh->load();
  EXPECT_EQ(fresh->get("ytdlp_auto_update"), shell::Json(false));
  EXPECT_EQ(fresh->get("llm_n_parallel"), shell::Json(0));
  EXPECT_EQ(fresh->get("llm_provider"), shell::Json("local"));
  EXPECT_EQ(fresh->get("whisper_model"), shell::Json(""));
  EXPECT_EQ(fresh->get("native_language"), shell::Json("de"));
  EXPECT_EQ(fresh->get("native_language_confirmed"), shell::Json(true));

  EXPECT_FALSE(shell::load_ytdlp_auto_update(paths));
  // Zero and the empty string are stored values like others and must not be taken for a missing
  // setting.
  EXPECT_EQ(shell::load_llm_n_parallel(paths), 0u);
  EXPECT_EQ(shell::load_whisper_model(paths), std::optional<std::string>(""));
  EXPECT_TRUE(shell::is_native_language_confirmed(paths));
}

TEST(Settings, ValuesOfTheWrongTypeReadAsAbsent) {
  TempDir dir;
  write_file(dir / "data/settings.json", R"({
    "ytdlp_auto_update": "false", "online_lookup": "false", "llm_background_mode": 0,
    "llm_n_parallel": 4.0, "native_language_confirmed": "true",
    "llm_provider": "groq", "local_model": 7, "local_model_path": "", "whisper_model": null})");
  const shell::Paths paths = paths_in(dir);
  // The string "false" is not the boolean false, so the setting counts as absent and its default,
  // true, applies.
  EXPECT_TRUE(shell::load_ytdlp_auto_update(paths));
  EXPECT_TRUE(shell::online_lookup_enabled(paths));
  EXPECT_TRUE(shell::llm_background_mode_enabled(paths));
  // 4.0 is a floating-point number in JSON, so it is not accepted as the integer 4 and the default
  // 1 is given.
  EXPECT_EQ(shell::get_llm_n_parallel(paths), 1u);
  EXPECT_FALSE(shell::is_native_language_confirmed(paths));
  EXPECT_EQ(shell::load_llm_provider(paths), std::optional<std::string>("openrouter"));
  EXPECT_EQ(shell::load_local_model(paths), std::nullopt);
  // An empty string has the right type, so it is returned as it stands, unlike the number stored
  // for local_model.
  EXPECT_EQ(shell::load_local_model_path(paths), std::optional<std::string>(""));
  EXPECT_EQ(shell::load_whisper_model(paths), std::nullopt);
  // Reading rewrites nothing: "groq" stays in the file.
  shell::save_online_lookup(paths, true);
  EXPECT_NE(read_file(dir / "data/settings.json").find("\"groq\""), std::string::npos);
}

TEST(Settings, NParallelTable) {
  // Only a non-negative JSON integer is taken as stored; a negative, fractional or quoted number
  // gives 1. Zero is valid and does not fall back.
  const std::vector<std::pair<std::string, uint64_t>> cases = {{"-1", 1},  {"2.5", 1}, {"\"3\"", 1},
                                                               {"4.0", 1}, {"0", 0},   {"6", 6}};
  for (const auto& [stored, expected] : cases) {
    // A new folder gives each row its own file path, so nothing loaded for an earlier row can
    // answer for this one.
    TempDir dir;
    write_file(dir / "data/settings.json", "{\"llm_n_parallel\":" + stored + "}");
    const shell::Paths paths = paths_in(dir);
    EXPECT_EQ(shell::load_llm_n_parallel(paths), expected) << stored;
  }
}

// Only the exact spelling "groq" is read as "openrouter"; "Groq" comes back unchanged.
TEST(Settings, ProviderKeepsOtherSpellings) {
  TempDir dir;
  write_file(dir / "data/settings.json", R"({"llm_provider":"Groq"})");
  const shell::Paths paths = paths_in(dir);
  EXPECT_EQ(shell::load_llm_provider(paths), std::optional<std::string>("Groq"));
}

TEST(Settings, ClearSettingIfEqualsIsByteExact) {
  TempDir dir;
  const shell::Paths paths = paths_in(dir);
  shell::save_local_model(paths, "Qwen3-4B");
  // A value that differs only in case does not match, and a missing key matches nothing; both
  // calls return false and leave the stored model alone.
  EXPECT_FALSE(shell::clear_setting_if_equals(paths, "local_model", "qwen3-4b"));
  EXPECT_FALSE(shell::clear_setting_if_equals(paths, "absent", "x"));
  EXPECT_EQ(shell::load_local_model(paths), std::optional<std::string>("Qwen3-4B"));
  EXPECT_TRUE(shell::clear_setting_if_equals(paths, "local_model", "Qwen3-4B"));
  // The key itself is removed, not set to null or to an empty string.
  EXPECT_EQ(read_file(dir / "data/settings.json"), "{}");
  shell::save_local_model_path(paths, "/m.gguf");
  shell::delete_setting(paths, "local_model_path");
  EXPECT_EQ(shell::load_local_model_path(paths), std::nullopt);
}

TEST(Settings, NativeLanguageIsDerivedStoredAndNotConfirmed) {
  TempDir dir;
  write_file(dir / "data/settings.json", R"({"native_language":""})");
  const shell::Paths paths = paths_in(dir);
  ::setenv("LANGUAGE", "pt_BR:en", 1);
  // The stored empty string counts as no choice, so the language comes from the first entry of
  // LANGUAGE, with pt_BR becoming pt-BR. Loading also writes the result to the file, but without
  // the confirmed key.
  std::string lang = shell::load_native_language(paths);
  ::unsetenv("LANGUAGE");
  EXPECT_EQ(lang, "pt-BR");
  EXPECT_EQ(read_file(dir / "data/settings.json"), R"({"native_language":"pt-BR"})");
  EXPECT_FALSE(shell::is_native_language_confirmed(paths));
  EXPECT_EQ(shell::load_native_language(paths), "pt-BR");  // now stored, whatever the environment
}

TEST(Settings, LocaleTable) {
  struct Case {
    const char* language;
    const char* lc_all;
    const char* lang;
    const char* expected;
  };
  // The first variable that is set and not empty decides: LC_ALL "POSIX" gives "en" although LANG
  // names French, while an empty LANGUAGE lets LANG through. Encoding and modifier are dropped,
  // case is ignored, and languages such as nb fall back to "en". For Portuguese the region
  // matters: pt_AO.UTF-8 becomes pt-BR, yet a bare "pt" stays "pt".
  const std::vector<Case> cases = {
      {nullptr, nullptr, "pt_BR.UTF-8", "pt-BR"},
      {"PT_pt", nullptr, nullptr, "pt-PT"},
      {"pt", nullptr, nullptr, "pt"},
      {nullptr, "pt_AO.UTF-8", "en_US", "pt-BR"},
      {"es_419", nullptr, nullptr, "es"},
      {nullptr, nullptr, "nb_NO.UTF-8", "en"},
      {"zh_Hans_CN", nullptr, nullptr, "en"},
      {nullptr, nullptr, "C.UTF-8", "en"},
      {nullptr, nullptr, nullptr, "en"},
      {"", nullptr, "de_DE@euro", "de"},
      {"en_GB:fr", nullptr, nullptr, "en"},
      {nullptr, "POSIX", "fr_FR", "en"},
  };
  const char* saved[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  for (const Case& c : cases) {
    // LC_MESSAGES is cleared too, though no row sets it, so that the locale of the machine running
    // the tests cannot decide a result.
    for (const char* v : saved) ::unsetenv(v);
    if (c.language) ::setenv("LANGUAGE", c.language, 1);
    if (c.lc_all) ::setenv("LC_ALL", c.lc_all, 1);
    if (c.lang) ::setenv("LANG", c.lang, 1);
    EXPECT_EQ(shell::default_native_language(shell::preferred_ui_languages()), c.expected)
        << (c.language ? c.language : "-") << " " << (c.lc_all ? c.lc_all : "-") << " " << (c.lang ? c.lang : "-");
  }
  for (const char* v : saved) ::unsetenv(v);
}

TEST(Settings, UnreadableFileGivesDefaultsToReadersAndTheErrorToCommands) {
  TempDir dir;
  // A directory in the file's place makes reading fail with EISDIR even for root, whom permission
  // bits would not stop.
  std::filesystem::create_directories(dir / "data/settings.json");
  const shell::Paths paths = paths_in(dir);
  EXPECT_TRUE(shell::load_ytdlp_auto_update(paths));
  EXPECT_TRUE(shell::load_llm_background_mode(paths));
  EXPECT_TRUE(shell::load_online_lookup(paths));
  EXPECT_EQ(shell::get_llm_n_parallel(paths), 1u);
  const std::string is_dir = "Is a directory (os error 21)";
  // load_llm_n_parallel passes the error on, while get_llm_n_parallel above hides it behind the
  // default of 1.
  EXPECT_EQ(error_of([&] { shell::load_llm_n_parallel(paths); }), is_dir);
  EXPECT_EQ(error_of([&] { shell::load_native_language(paths); }), is_dir);
  EXPECT_EQ(error_of([&] { shell::save_online_lookup(paths, false); }), is_dir);
  EXPECT_EQ(error_of([&] { shell::load_llm_provider(paths); }), is_dir);
}

TEST(Settings, InvalidJsonIsKeptAsideAndTheStoreStartsEmpty) {
  TempDir dir;
  write_file(dir / "data/settings.json", "{\"online_lookup\": fals");
  const shell::Paths paths = paths_in(dir);
  EXPECT_TRUE(shell::load_online_lookup(paths));
  shell::save_online_lookup(paths, false);
  EXPECT_EQ(read_file(dir / "data/settings.json"), R"({"online_lookup":false})");
  int aside = 0;
  for (auto& e : std::filesystem::directory_iterator(dir / "data"))
    if (e.path().filename().string().rfind("settings.json.bad-", 0) == 0) {
      ++aside;
      EXPECT_EQ(read_file(e.path()), "{\"online_lookup\": fals");
    }
  // Exactly one copy: the load and the later save together set the broken file aside once.
  EXPECT_EQ(aside, 1);
}

TEST(Settings, PendingChangeReachesTheFileAtFlush) {
  TempDir dir;
  auto store = shell::StoreRegistry::get().get_or_create(dir / "data/prefs.json", std::chrono::milliseconds(1));
  store->set("theme", "dark");
  // The 1 ms delay may or may not have run out by now; either way the file must hold the value
  // once flush_all returns.
  shell::StoreRegistry::get().flush_all();  // also what the exit path does
  EXPECT_EQ(read_file(dir / "data/prefs.json"), R"({"theme":"dark"})");
}

TEST(Settings, KilledDuringSavesLeavesAParseableFile) {
  TempDir dir;
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipefd[0]);
    auto store = std::make_shared<shell::JsonStore>(dir / "settings.json", std::chrono::milliseconds(0));
    for (int i = 0;; ++i) {
      // Each of the first 500 saves adds a key, then the names repeat, which holds the file near 1
      // MB. A repeated key gets a new value: k0 is filled with 'a' at i = 0 and with 'g' at i =
      // 500.
      store->set("k" + std::to_string(i % 500), std::string(2000, static_cast<char>('a' + i % 26)));
      store->save();
      // The byte is sent only after save() has returned, so the parent counts finished saves.
      // _exit keeps the child from running the exit handlers it inherited from the test process.
      if (::write(pipefd[1], "s", 1) != 1) _exit(1);
    }
  }
  ::close(pipefd[1]);
  char buf[64];
  size_t saves = 0;
  while (saves < 200) {
    // One read may bring several bytes, each standing for one save. With the parent's write end
    // closed, a child that dies early shows up as a read of 0 and not as an endless wait.
    ssize_t n = ::read(pipefd[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    saves += static_cast<size_t>(n);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipefd[0]);
  // With exceptions turned off, broken JSON gives a discarded value, which is not an object, so
  // the next check fails instead of the parse throwing.
  shell::Json parsed = shell::Json::parse(read_file(dir / "settings.json"), nullptr, false);
  ASSERT_TRUE(parsed.is_object());
  // At least 200 saves had finished, each with a new key, so the kill may cost only the save then
  // under way.
  EXPECT_GE(parsed.size(), 200u);
}

}  // namespace
