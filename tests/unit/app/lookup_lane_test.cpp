// The real `lookup_word` in the app's lanes: a lookup that can be answered from the dictionaries
// stays in the quick lane, and only one that would ask the online translator goes on to the slow
// lane, where waiting on the network holds no thread that the page's other calls need.

#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/setup.h"
#include "shell/app_handle.h"
#include "shell/json.h"
#include "support/temp_dir.h"

namespace {

using shell::Json;
using shell::Lane;

class LookupLane : public ::testing::Test {
 protected:
  LookupLane() : app_(paths()) {
    // Nothing listens there: the translator refuses at once.
    ::setenv("TAVESH_GT_API_URL", "http://127.0.0.1:1", 1);
    ::setenv("TAVESH_GT_WEB_URL", "http://127.0.0.1:1", 1);
    app::setup_states(app_);
    app::register_commands(table_, /*test_hooks=*/false);
  }

  shell::Paths paths() const {
    shell::Paths p;
    p.data_dir = dir_ / "data";
    p.cache_dir = dir_ / "cache";
    return p;
  }

  // Calls `command` as the page would; the lanes its parts ran in, in order, and the answer.
  std::vector<Lane> call(const std::string& command, Json args, std::string* answer = nullptr) {
    std::vector<Lane> lanes;
    shell::Dispatcher dispatcher(table_, app_.states(), app_, [&lanes](const shell::AsyncCall& c) {
      lanes.push_back(c.lane);
      c.run();
    });
    shell::Invocation inv;
    inv.command = command;
    inv.connection = 1;
    inv.payload = std::move(args);
    std::string text;
    inv.responder = shell::Responder(
        command, [&text](bool ok, const Json& v) { text = (ok ? "" : "error: ") + shell::write_json(v); });
    EXPECT_TRUE(dispatcher.invoke_handler(inv));
    if (answer) *answer = text;
    return lanes;
  }

  test::TempDir dir_;
  shell::AppHandle app_;
  shell::CommandTable table_;
};

TEST_F(LookupLane, OnlyALookupThatAsksTheTranslatorLeavesTheQuickLane) {
  const std::vector<Lane> quick_only = {Lane::Quick};
  const std::vector<Lane> quick_then_slow = {Lane::Quick, Lane::Slow};
  const Json missing = {{"word", "Zorblax"}, {"sourceLang", "de"}, {"targetLang", "en"}};
  Json offline_only = missing;
  offline_only["offlineOnly"] = true;
  const std::string empty = R"({"word":"Zorblax","entries":[],"source":"offline"})";

  std::string answer;
  // Nothing installed and online lookup on (the default): the translator would be asked, so the
  // lookup goes on to the slow lane; there the translator is away and the offline answer stands.
  EXPECT_EQ(call("lookup_word", missing, &answer), quick_then_slow);
  EXPECT_EQ(answer, empty);
  EXPECT_EQ(call("lookup_word", offline_only, &answer), quick_only);
  EXPECT_EQ(answer, empty);
  EXPECT_EQ(call("lookup_word", Json::object(), &answer), quick_only);
  EXPECT_EQ(answer,
            R"(error: "invalid args `word` for command `lookup_word`: command lookup_word missing required key word")");

  call("save_online_lookup", {{"enabled", false}});
  EXPECT_EQ(call("lookup_word", missing, &answer), quick_only);
  EXPECT_EQ(answer, empty);
}

}  // namespace
