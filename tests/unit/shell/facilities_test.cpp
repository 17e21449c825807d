// The facility router with a recording channel: ACL refusals, the store limited to prefs.json,
// the opener scope, dialogs headless and scripted, and the window queries.

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/setup.h"
#include "shell/acl.h"
#include "shell/app_handle.h"
#include "shell/facilities.h"
#include "shell/ipc_hub.h"
#include "shell/json_store.h"
#include "shell/test_hooks.h"
#include "support/temp_dir.h"

namespace {

using shell::Json;

// Nothing listens on this port. It ties the granted set to kOrigin, so the two must change
// together.
constexpr uint16_t kPort = 15123;
const std::string kOrigin = "http://localhost:15123/";

// Calls the router directly, without a network or a window. The ACL, the store and the listeners
// are the real ones; the tests replace just the channel and the window host.
class FacilitiesTest : public ::testing::Test {
 protected:
  // paths() already runs in this initializer list and uses `dir`, which is why `dir` is the first
  // member. The hub's own handler does nothing, since call() hands its invocations to the
  // facilities itself.
  FacilitiesTest() : app(paths()), hub([](shell::Invocation) {}), facilities(hub, app) {
    app::setup_states(app);
    // Grants the main window's commands to the page on this port. The compiled set does not cover
    // a localhost page, so without this line the calls below would be refused.
    facilities.acl().add_runtime_set(app::localhost_main_set(kPort));
  }
  shell::Paths paths() {
    shell::Paths p;
    p.data_dir = dir / "data";
    p.cache_dir = dir / "cache";
    p.exe_dir = dir / "bin";
    return p;
  }
  // Calls one facility command as the page of connection 1 and waits for the answer.
  std::pair<bool, Json> call(const std::string& name, Json args = Json::object(), std::string origin = kOrigin,
                             std::string window = "main") {
    // Shared, because a std::promise can only be moved while a callback kept in a std::function
    // has to be copyable.
    auto answer = std::make_shared<std::promise<std::pair<bool, Json>>>();
    shell::Invocation inv;
    inv.command = name;
    inv.payload = std::move(args);
    inv.origin = std::move(origin);
    inv.window = std::move(window);
    inv.connection = 1;
    inv.responder = shell::Responder(name, [answer](bool ok, Json v) { answer->set_value({ok, std::move(v)}); });
    facilities.handle(inv);
    // Blocks until the responder is used, so a command that fails to answer hangs the test instead
    // of failing it.
    return answer->get_future().get();
  }

  // The facilities are built from the hub and the app, so both are declared before them and
  // destroyed after them.
  test::TempDir dir;
  shell::AppHandle app;
  shell::IpcHub hub;
  shell::Facilities facilities;
};

using Answer = std::pair<bool, Json>;

// A refusal is an answer with false and the message as a JSON string, the form in which call()
// returns it.
Answer refused(const std::string& text) { return {false, Json(text)}; }

std::string repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Tells two refusals apart: "not allowed by ACL" for a command nobody granted, and "not available
// on this platform" for one that passed the ACL but has nothing behind it here. Without a window
// host, inner_size answers 800 by 600.
TEST_F(FacilitiesTest, AclRefusesWhatNoSetGrants) {
  // The long name has 7 + 200 * 2 = 407 bytes, since "ä" takes two. Kept are 7 + 46 * 2 = 99
  // bytes; one byte more would split the 47th character.
  const std::vector<std::pair<std::string, Answer>> cases = {
      {"plugin:window|set_title", refused("Command plugin:window|set_title not allowed by ACL")},
      {"plugin:dialog|message", refused("Command plugin:dialog|message not allowed by ACL")},
      {"plugin:shell|open", refused("Command plugin:shell|open not allowed by ACL")},
      {"plugin:opener|open_path", refused("Command plugin:opener|open_path not allowed by ACL")},
      {"plugin:process|exit", refused("Command plugin:process|exit not allowed by ACL")},
      {"plugin:window|title", {true, Json("Varnook")}},
      {"plugin:window|inner_size", {true, Json{{"width", 800}, {"height", 600}}}},
      {"plugin:app|version", {true, Json("1.3.0")}},
      {"plugin:app|identifier", {true, Json("com.tollenvaart.varnook")}},
      {"plugin:window|scale_factor", refused("plugin:window|scale_factor is not available on this platform")},
      {"plugin:menu|new", refused("plugin:menu|new is not available on this platform")},
      // A long name is repeated cut, on a character's first byte.
      {"plugin:" + repeat("ä", 200), refused("Command plugin:" + repeat("ä", 46) + "… (407 bytes) not allowed by ACL")},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(call(name), expected) << name;
}

// Every page that listens reads an event on its main thread: one page's event for the others
// (news of a change) is refused past 256 KiB, in the app's words, and nobody is sent it.
TEST_F(FacilitiesTest, AnEventForThePagesHoldsAtMost256KiB) {
  const Json news = {{"kind", "word"}, {"word", "Haus"}, {"sourceLang", "de"}, {"targetLang", "en"}, {"status", 2}};
  // The 307200 letters and the 25 bytes of JSON around them come just above 300 KiB, which the
  // message rounds up to 301.
  const Json huge = {{"kind", "word"}, {"word", std::string(300 << 10, 'x')}};
  const Answer too_large = refused("An event for the app's pages holds at most 256 KiB; this one holds 301 KiB.");
  // The small event goes through. The oversized one is refused by all three emitting commands, and
  // emit_to says so although it is given no target here.
  const std::vector<std::tuple<std::string, Json, Answer>> cases = {
      {"plugin:event|emit_to_others", news, {true, nullptr}},
      {"plugin:event|emit_to_others", huge, too_large},
      {"plugin:event|emit", huge, too_large},
      {"plugin:event|emit_to", huge, too_large},
  };
  for (const auto& [name, payload, expected] : cases)
    EXPECT_EQ(call(name, {{"event", "page-news"}, {"payload", payload}}), expected) << name;
}

// The frames a channel is sent, kept as text.
struct RecordedChannel : shell::ChannelConnection {
  // Keeps the first argument and ignores the second, so the tests see what would go to the page as
  // text.
  void send(std::string frame, std::string) override { frames.push_back(std::move(frame)); }
  std::vector<std::string> frames;
};

// What a page makes the hub keep for its listeners is bounded: a long event name and a channel's
// 1025th listener are refused in the app's words, and a listener told again is kept, and sent
// each event, once.
TEST_F(FacilitiesTest, APagesListenersAreBounded) {
  auto channel = std::make_shared<RecordedChannel>();
  // The same connection number that call() puts into its invocations, which is what ties the
  // listeners to this channel.
  hub.open(1, channel, kOrigin, "page-a");
  auto listen = [&](const std::string& event, uint64_t handler) {
    return call("plugin:event|listen", {{"event", event}, {"handler", handler}});
  };
  // The id answered equals the handler number. Listening again with the same handler gives the
  // same id and not a second listener. 256 bytes is the longest name accepted.
  const std::vector<std::tuple<std::string, uint64_t, Answer>> cases = {
      {"page-news", 1, {true, Json(1)}},
      {"page-news", 1, {true, Json(1)}},
      {std::string(256, 'e'), 2, {true, Json(2)}},
      {std::string(257, 'e'), 3, refused("An event's name holds at most 256 bytes; this one holds 257.")},
  };
  for (const auto& [event, handler, expected] : cases) EXPECT_EQ(listen(event, handler), expected) << event.size();
  hub.emit("page-news", "{}");
  // A single frame, although the page asked to listen to this event twice.
  ASSERT_EQ(channel->frames.size(), 1u);
  // The frame lists the ids of the listeners it is for, and the repeated one is in it once.
  EXPECT_EQ(Json::parse(channel->frames[0])["ids"], Json({1})) << channel->frames[0];

  // Two listen already; the rest of the 1024 fit, one more does not until one stops.
  for (uint64_t handler = 10; handler < 10 + 1022; ++handler) ASSERT_TRUE(listen("progress", handler).first) << handler;
  const Answer full = refused("A page listens to at most 1024 events at once; it must stop listening to one first.");
  EXPECT_EQ(listen("progress", 5000), full);
  // Stopping uses the id that listen answered, here 10. It frees one place, which handler 5000
  // then takes, so 5001 finds the page full again.
  EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "progress"}, {"eventId", 10}}).first);
  EXPECT_EQ(listen("progress", 5000), (Answer{true, Json(5000)}));
  EXPECT_EQ(listen("progress", 5001), full);
}

TEST_F(FacilitiesTest, OtherOriginsAndWindowsAreRefused) {
  // The same host on another port is another origin, and the right origin in another window is
  // refused as well: a grant needs both to match.
  EXPECT_EQ(call("plugin:app|version", Json::object(), "http://localhost:9999/"),
            refused("Command plugin:app|version not allowed by ACL"));
  EXPECT_EQ(call("plugin:app|version", Json::object(), kOrigin, "other"),
            refused("Command plugin:app|version not allowed by ACL"));
}

TEST(Acl, CompiledSetGrants113Commands) {
  shell::Acl acl;
  auto granted = acl.granted_commands();
  // Pins the number of grants, so that adding or removing one has to be repeated here on purpose.
  EXPECT_EQ(granted.size(), 113u);
  // The compiled set on its own grants a window command to the app's own pages but not to a page
  // on localhost; that takes a runtime set like the fixture's.
  EXPECT_FALSE(acl.allows("plugin:window|title", "main", "http://localhost:1/"));
  EXPECT_TRUE(acl.allows("plugin:window|title", "main", shell::kOwnPagesOrigin));
}

TEST_F(FacilitiesTest, StoreOpensOnlyPrefsJson) {
  // The path has to be exactly "prefs.json". The right file name under another folder is refused
  // like a different name.
  for (const char* path : {"../x.json", "/tmp/prefs.json", "settings.json", "sub/prefs.json"})
    EXPECT_EQ(call("plugin:store|load", Json{{"path", path}}), refused(std::string("store path not allowed: ") + path));
  // The answer is a numeric handle, passed as `rid` in the calls that follow.
  auto [ok, rid] = call("plugin:store|load", Json{{"path", "prefs.json"}, {"options", nullptr}});
  ASSERT_TRUE(ok);
  // Set then save without waiting in between, as the page sends them.
  EXPECT_TRUE(call("plugin:store|set", Json{{"rid", rid}, {"key", "theme"}, {"value", "dark"}}).first);
  EXPECT_TRUE(call("plugin:store|save", Json{{"rid", rid}}).first);
  // Save has written by the time it answers, so the file can be read straight away.
  EXPECT_EQ(test::read_file(dir / "data/prefs.json"), R"({"theme":"dark"})");
  EXPECT_EQ(call("plugin:store|entries", Json{{"rid", rid}}),
            (Answer{true, Json::array({Json::array({"theme", "dark"})})}));
  // A pair of value and whether the key exists, which tells a missing key from one stored as null.
  EXPECT_EQ(call("plugin:store|get", Json{{"rid", rid}, {"key", "nope"}}),
            (Answer{true, Json::array({nullptr, false})}));
  // Asking for the store by path finds the one already open and gives its handle, not a new one.
  EXPECT_EQ(call("plugin:store|get_store", Json{{"path", "prefs.json"}}), (Answer{true, rid}));
  EXPECT_EQ(call("plugin:store|length", Json{{"rid", rid}}), (Answer{true, 1}));
  EXPECT_EQ(call("plugin:store|delete", Json{{"rid", rid}, {"key", "theme"}}), (Answer{true, true}));
  // An unknown handle is answered with an error naming the number.
  EXPECT_EQ(call("plugin:store|keys", Json{{"rid", 999}}), refused("resource id 999 is invalid"));
}

// The page's first read: the handle and the file's entries in one answer, the same handle as
// "load" gives that page, and the entries as they are now.
TEST_F(FacilitiesTest, StoreLoadEntriesAnswersTheHandleWithTheEntries) {
  std::filesystem::create_directories(dir / "data");
  // Written before the first load, since that is when the store takes in the file.
  test::write_file(dir / "data/prefs.json", R"({"theme":"dark","zoom":2})");
  EXPECT_EQ(call("plugin:store|load_entries", Json{{"path", "settings.json"}}),
            refused("store path not allowed: settings.json"));
  auto [ok, first] = call("plugin:store|load_entries", Json{{"path", "prefs.json"}, {"options", Json::object()}});
  ASSERT_TRUE(ok);
  const Json rid = first["rid"];
  EXPECT_EQ(first["entries"], Json::array({Json::array({"theme", "dark"}), Json::array({"zoom", 2})}));
  EXPECT_EQ(call("plugin:store|load", Json{{"path", "prefs.json"}}), (Answer{true, rid}));
  // No save is asked for afterwards, so the entries read next show that the store answers from its
  // current state.
  EXPECT_TRUE(call("plugin:store|set", Json{{"rid", rid}, {"key", "theme"}, {"value", "light"}}).first);
  // The changed value keeps its place before "zoom", so replacing a value does not move its key.
  EXPECT_EQ(
      call("plugin:store|load_entries", Json{{"path", "prefs.json"}}),
      (Answer{true, Json{{"rid", rid},
                         {"entries", Json::array({Json::array({"theme", "light"}), Json::array({"zoom", 2})})}}}));
}

TEST_F(FacilitiesTest, OpenerScope) {
  // Scheme and host are compared without regard to case. A user name, a port, plain http and a
  // longer host that begins with an allowed one all take an address out of the scope. The terms
  // page and the mail address are matched whole, so a further path or a query is refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://openrouter.ai/keys", true},
      {"HTTPS://OpenRouter.AI/models", true},
      {"https://varnook.app/terms/", true},
      {"https://varnook.app/terms/x", false},
      {"https://openrouter.ai.evil.example/", false},
      {"https://user@openrouter.ai/", false},
      {"https://openrouter.ai:8443/", false},
      {"http://openrouter.ai/", false},
      {"https://www.youtube.com/watch?v=x", false},
      {"mailto:support@varnook.app", true},
      {"mailto:support@varnook.app?subject=hi", false},
      {"not a url", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(shell::url_in_opener_scope(url), allowed) << url;
  EXPECT_EQ(call("plugin:opener|open_url", Json{{"url", "https://www.youtube.com/"}, {"with", nullptr}}),
            refused("Not allowed to open url https://www.youtube.com/"));
  // The address itself is allowed; the refusal is about the program named in "with", so no browser
  // is started.
  EXPECT_EQ(call("plugin:opener|open_url", Json{{"url", "https://openrouter.ai/"}, {"with", "firefox"}}),
            refused("plugin:opener|open_url with a chosen program is not available on this platform"));
}

TEST_F(FacilitiesTest, DialogsHeadlessWithoutTestHooks) {
  // With the hooks on, dialogs could be scripted. The refusals below hold for a process with
  // neither hooks nor a window host.
  ASSERT_FALSE(shell::TestHooks::get().enabled());
  EXPECT_EQ(call("plugin:dialog|open", Json{{"options", {{"multiple", true}}}}),
            refused("plugin:dialog|open is not available on this platform"));
  EXPECT_EQ(call("plugin:dialog|save", Json{{"options", Json::object()}}),
            refused("plugin:dialog|save is not available on this platform"));
}

// Stands for the window: it records the options it is given and calls `done` before returning, so
// call() gets its answer without an event loop.
class FakeHost final : public shell::WindowHost {
 public:
  void create_main(const std::string&, const std::string&, int, int) override {}
  void open_dialog(const shell::OpenDialogOptions& o, OpenDone done) override {
    seen = o;
    done(answer);
  }
  void save_dialog(const shell::SaveDialogOptions& o, SaveDone done) override {
    saved_default = o.default_path;
    // The learner closed the save dialog without choosing.
    done(std::nullopt);
  }
  void present(const std::string&) override {}
  std::string title() const override { return "Varnook"; }
  // Different from the 800 by 600 answered without a host, so a test can tell which one was asked.
  shell::WindowSize inner_size() const override { return {1024, 700}; }
  // What the next open dialog returns; empty means cancelled.
  std::optional<std::vector<std::string>> answer;
  shell::OpenDialogOptions seen;
  std::optional<std::string> saved_default;
};

TEST_F(FacilitiesTest, DialogAnswersThroughTheWindowHost) {
  FakeHost host;
  // The router gets a plain pointer, so the host has to stay alive through the last call that may
  // reach it.
  facilities.set_window_host(&host);
  host.answer = std::vector<std::string>{"/v/a.mp4"};
  auto filters = Json::array({{{"name", "Video"}, {"extensions", {"mp4", "mkv"}}}});
  // With "multiple" the answer is a list even for one file. The next open call gets the same
  // answer from the host and turns it into a single string.
  EXPECT_EQ(call("plugin:dialog|open", Json{{"options", {{"multiple", true}, {"filters", filters}}}}),
            (Answer{true, Json::array({"/v/a.mp4"})}));
  ASSERT_EQ(host.seen.filters.size(), 1u);
  EXPECT_EQ(host.seen.filters[0].extensions, (std::vector<std::string>{"mp4", "mkv"}));
  EXPECT_EQ(call("plugin:dialog|open", Json{{"options", {{"multiple", false}}}}), (Answer{true, Json("/v/a.mp4")}));
  host.answer = std::nullopt;
  // Cancelling is a success with null, not a refusal, so the page can tell it from an error.
  EXPECT_EQ(call("plugin:dialog|open", Json{{"options", {{"multiple", true}}}}), (Answer{true, Json()}));
  EXPECT_EQ(call("plugin:dialog|save", Json{{"options", {{"defaultPath", "/v/lesson.srt"}}}}), (Answer{true, Json()}));
  // A default path that already names a folder is handed on unchanged.
  EXPECT_EQ(host.saved_default, std::optional<std::string>("/v/lesson.srt"));
  EXPECT_EQ(call("plugin:window|inner_size"), (Answer{true, Json{{"width", 1024}, {"height", 700}}}));
}

// The chooser starts on its first filter: with several, that one must show every kind the page
// takes, or a learner's audio files and books stay hidden behind "Video".
TEST_F(FacilitiesTest, AnOpenDialogWithSeveralFiltersStartsOnAllOfThem) {
  FakeHost host;
  facilities.set_window_host(&host);
  auto filters = Json::array({{{"name", "Video"}, {"extensions", {"mp4", "webm"}}},
                              {{"name", "Audio"}, {"extensions", {"mp3", "webm"}}},
                              {{"name", "Ebook"}, {"extensions", {"epub"}}}});
  call("plugin:dialog|open", Json{{"options", {{"multiple", true}, {"filters", filters}}}});
  // The three filters from the page and a combined one in front. The single filter in the test
  // before this one got no such addition.
  ASSERT_EQ(host.seen.filters.size(), 4u);
  EXPECT_EQ(host.seen.filters[0].name, "All supported files");
  // The union keeps the order of first appearance, and webm, listed under both Video and Audio,
  // appears once.
  EXPECT_EQ(host.seen.filters[0].extensions, (std::vector<std::string>{"mp4", "webm", "mp3", "epub"}));
  EXPECT_EQ(host.seen.filters[1].name, "Video");
  // The page's own filters follow unchanged: Audio keeps its webm.
  EXPECT_EQ(host.seen.filters[2].extensions, (std::vector<std::string>{"mp3", "webm"}));
  EXPECT_EQ(host.seen.filters[3].name, "Ebook");
}

// GTK starts a save dialog given a bare name in the working folder, wherever the app was launched
// from; the name goes into a folder of the learner's instead.
TEST_F(FacilitiesTest, ASaveDialogGivenOnlyANameStartsInAFolderOfTheLearners) {
  FakeHost host;
  facilities.set_window_host(&host);
  call("plugin:dialog|save", Json{{"options", {{"defaultPath", "vocab-de-en.apkg"}}}});
  // Stops here when no default path was handed over, since the next line dereferences it.
  ASSERT_TRUE(host.saved_default);
  std::filesystem::path shown(*host.saved_default);
  // Which folder it is depends on the machine, so the test asks for its properties: an absolute
  // path, the same file name, and a folder that exists.
  EXPECT_TRUE(shown.is_absolute()) << shown;
  EXPECT_EQ(shown.filename(), "vocab-de-en.apkg");
  EXPECT_TRUE(std::filesystem::is_directory(shown.parent_path())) << shown;
}

// The variable is cleared first so that a value in the developer's environment cannot change the
// answer. The check then reports a missing configuration as an ordinary refusal.
TEST_F(FacilitiesTest, UpdaterCheckWithoutAReleaseServer) {
  ::unsetenv("TAVESH_RELEASE_BASE_URL");
  EXPECT_EQ(call("plugin:updater|check", Json::object()),
            refused("update endpoint not configured: https://__R2_PUBLIC_URL_HOST__/latest.json"));
}

TEST(TestHookCommands, RegisteredOnlyWithHooks) {
  // Two tables filled by the same function, so the flag is their only difference. find() answers
  // null for a name that is not registered.
  shell::CommandTable plain, hooked;
  app::register_commands(plain, false);
  app::register_commands(hooked, true);
  for (const char* name : {"test_dialog_push", "test_emit", "test_opener_log"}) {
    EXPECT_EQ(plain.find(name), nullptr) << name;
    EXPECT_NE(hooked.find(name), nullptr) << name;
  }
  // These belong to the ordinary commands: they are present without the hooks and registered as
  // Sync.
  for (const char* name : {"cancel_whisper_download", "cancel_transcription", "write_text_file"})
    EXPECT_EQ(plain.find(name)->mode, shell::Mode::Sync) << name;
}

}  // namespace
