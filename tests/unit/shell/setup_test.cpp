#include <gtest/gtest.h>

#include "app/setup.h"
#include "dictdata/dictdata.h"
#include "dictionary/dictionary.h"
#include "japanese/japanese.h"
#include "media/media.h"
#include "shell/acl.h"
#include "support/temp_dir.h"
#include "sync/sync.h"
#include "translation/translation.h"
#include "vocab/vocab.h"

namespace {

shell::Paths paths_in(const test::TempDir& dir) {
  shell::Paths p;
  p.data_dir = dir / "data";
  p.cache_dir = dir / "cache";
  return p;
}

TEST(SetupHook, RegistersTheSharedStates) {
  test::TempDir dir;
  shell::AppHandle app(paths_in(dir));
  app::setup_states(app);
  EXPECT_NE(app.states().find<japanese::UnidicDownloads>(), nullptr);
  EXPECT_NE(app.states().find<media::MediaState>(), nullptr);
  EXPECT_NE(app.states().find<translation::LlamaState>(), nullptr);
  EXPECT_NE(app.states().find<dictdata::DictConnections>(), nullptr);
  // The importers forget the very pools word lookup opens.
  EXPECT_EQ(app.states().find<dictdata::DictConnections>(), app.states().find<dictionary::DictConnections>());
  EXPECT_NE(app.states().find<dictionary::OnlineLookup>(), nullptr);
  EXPECT_NE(app.states().find<vocab::LanguageSupport>(), nullptr);
  EXPECT_NE(app.states().find<device_sync::SyncService>(), nullptr);
}

TEST(SetupHook, UnusableDatabaseStopsTheHook) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "data/tavesh.db");
  shell::AppHandle app(paths_in(dir));
  try {
    app::setup_states(app);
    FAIL() << "the hook went on";
  } catch (const shell::Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Varnook cannot open its database, ", 0), 0u) << e.what();
  }
  EXPECT_EQ(app.states().find<japanese::UnidicDownloads>(), nullptr);
}

TEST(SetupHook, RuntimeSetAdmitsTheLoopbackOriginOnly) {
  shell::PermissionSet set = app::localhost_main_set(15000);
  EXPECT_EQ(set.identifier, "localhost-main");
  EXPECT_EQ(set.origins, (std::vector<std::string>{"http://localhost:15000/"}));
  EXPECT_EQ(set.windows, (std::vector<std::string>{"main"}));
  EXPECT_EQ(set.permissions,
            (std::vector<std::string>{"core:default", "opener:allow-open-url", "opener:allow-reveal-item-in-dir",
                                      "dialog:allow-open", "dialog:allow-save", "updater:default",
                                      "process:allow-restart", "store:default"}));
  shell::Acl acl;
  acl.add_runtime_set(set);
  EXPECT_TRUE(acl.allows("plugin:store|load", "main", "http://localhost:15000/"));
  EXPECT_FALSE(acl.allows("plugin:store|load", "main", "http://localhost:15001/"));
}

}  // namespace
