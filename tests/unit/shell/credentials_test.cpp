/*
 * Checks how the service key is stored, judged and validated, and what a user reads when the
 * keyring can't be reached. The key tests run on a memory store put in place before each one, and
 * those that validate send their request to a local HTTP server named by an environment variable.
 * The keyring texts are compared directly first, then produced by the real client in a forked
 * child that reports through a pipe. The last test works on a file store in a temporary folder and
 * reads it back through a second store object.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "http_stand_in.h"
#include "shell/credentials.h"
#include "support/error_text.h"

namespace {

using test::error_of;

// Gives each test a new memory store, so no key carries over from one to the next, and removes the
// server address so that it can't redirect a later test.
class ServiceKey : public ::testing::Test {
 protected:
  void SetUp() override { shell::use_credential_store(shell::make_memory_credential_store()); }
  void TearDown() override { ::unsetenv("TAVESH_OPENROUTER_BASE_URL"); }
};

// Tells apart three cases: an empty text deletes the entry, a blank one is stored but doesn't
// count as a key, and anything else is stored and counts. Surrounding spaces are kept as given, so
// " sk-or-1 " comes back with both of them.
TEST_F(ServiceKey, EmptyKeyRemovesAndBlankKeyIsNotAKey) {
  shell::save_openrouter_key("");
  EXPECT_FALSE(shell::has_openrouter_key());
  EXPECT_EQ(shell::get_openrouter_key(), std::nullopt);

  shell::save_openrouter_key("   ");
  EXPECT_FALSE(shell::has_openrouter_key());
  EXPECT_EQ(shell::get_openrouter_key(), std::optional<std::string>("   "));
  shell::save_openrouter_key("\u00A0\u3000");  // NBSP and the ideographic space are white space too
  EXPECT_FALSE(shell::has_openrouter_key());

  shell::save_openrouter_key(" sk-or-1 ");
  EXPECT_TRUE(shell::has_openrouter_key());
  EXPECT_EQ(shell::get_openrouter_key(), std::optional<std::string>(" sk-or-1 "));
  // Now there is a real key to delete, unlike at the first call with an empty text.
  shell::save_openrouter_key("");
  EXPECT_FALSE(shell::has_openrouter_key());
}

// A UTF-16 unit takes two bytes, so 1280 units fill the 2560 of the message exactly and 1281 would
// need 2562.
TEST_F(ServiceKey, LengthLimitIsCountedInUtf16Units) {
  EXPECT_EQ(error_of([] { shell::save_openrouter_key(std::string(1280, 'k')); }), "no error");
  EXPECT_EQ(error_of([] { shell::save_openrouter_key(std::string(1281, 'k')); }),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  std::string astral;
  // 641 characters become 1282 units, two over the limit; a count of characters would have let
  // them pass.
  for (int i = 0; i < 641; ++i) astral += "\U0001F511";  // two UTF-16 units each
  EXPECT_NE(error_of([&] { shell::save_openrouter_key(astral); }), "no error");
}

TEST_F(ServiceKey, ValidateMapsTheStatusCodes) {
  test::StandIn stand_in;
  std::string seen_auth;
  stand_in.server().Get("/api/v1/key", [&](const httplib::Request& req, httplib::Response& res) {
    seen_auth = req.get_header_value("Authorization");
    // Skips the seven characters of "Bearer ". A shorter header would make substr throw.
    const std::string key = seen_auth.substr(7);
    res.status = key == "good" ? 200 : key == "bad" ? 401 : key == "weak" ? 403 : key == "empty" ? 204 : 500;
  });
  // The extra slashes must be dropped before "/key" is added, or the request would miss the
  // registered path.
  std::string base = stand_in.start() + "/api/v1///";
  ::setenv("TAVESH_OPENROUTER_BASE_URL", base.c_str(), 1);

  // 204 is a success code in HTTP, yet it is reported as a failure here; of the statuses tried,
  // 200 alone accepts the key.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"good", "no error"},
      {"bad", "Invalid API key \u2014 check it and try again."},
      {"weak", "API key lacks permission. Check your OpenRouter account."},
      {"empty", "OpenRouter returned HTTP 204 \u2014 try again later."},
      {"other", "OpenRouter returned HTTP 500 \u2014 try again later."},
  };
  for (const auto& [key, expected] : cases) {
    const std::string& sent = key;  // a lambda cannot capture a structured binding under clang 14
    EXPECT_EQ(error_of([&] { shell::validate_openrouter_key(sent); }), expected) << key;
  }
  // Holds the header of the last case, which shows the full form the key is sent in.
  EXPECT_EQ(seen_auth, "Bearer other");
  EXPECT_EQ(shell::get_openrouter_key(), std::nullopt);  // validating stores nothing
}

// A line break inside the key would end the Authorization header and let the rest of the key pass
// as a header of its own.
TEST_F(ServiceKey, ControlCharactersAreRefusedBeforeAnyRequest) {
  test::StandIn stand_in;
  int requests = 0;
  stand_in.server().Get("/key", [&](const httplib::Request&, httplib::Response& res) { ++requests; });
  std::string base = stand_in.start();
  ::setenv("TAVESH_OPENROUTER_BASE_URL", base.c_str(), 1);
  // The length is given for the key with the null character because a plain literal would end at
  // it.
  for (const std::string& key :
       std::vector<std::string>{"a\r\nX-Evil: 1", "tab\tkey", std::string("nul\0key", 7), "del\x7f"})
    EXPECT_EQ(error_of([&] { shell::validate_openrouter_key(key); }),
              "Network error: the key contains control characters");
  // Shows that the refusal came before sending, not from an answer of the server.
  EXPECT_EQ(requests, 0);
}

TEST_F(ServiceKey, NoServerIsANetworkError) {
  std::string base;
  {
    test::StandIn closed;
    base = closed.start();
  }
  ::setenv("TAVESH_OPENROUTER_BASE_URL", base.c_str(), 1);
  // Checks the prefix alone, since the rest depends on how the connection failed.
  EXPECT_EQ(error_of([] { shell::validate_openrouter_key("k"); }).rfind("Network error: ", 0), 0u);
}

// The store's own text stays first; what the user can do about it follows in plain words.
TEST(SecureStorageText, SaysWhatToStartOrUnlock) {
  using shell::SecureStorageUnreachable;
  const std::string no_keyring =
      " No keyring is running, and Varnook keeps keys (and the sync identity) only there. Start the keyring of "
      "your desktop session, such as GNOME Keyring (install the gnome-keyring package if it is missing, then log "
      "out and in again), and try again.";
  struct Case {
    const char* name;
    SecureStorageUnreachable why;
    std::string inner;
    std::string text;
  };
  // The first and third inner texts get a full stop added; the second brings its own and must not
  // end up with two.
  const Case cases[] = {
      {"NoDisplayNoBus", SecureStorageUnreachable::no_keyring, "Cannot autolaunch D-Bus without X11 $DISPLAY",
       "Couldn't access platform secure storage: Cannot autolaunch D-Bus without X11 $DISPLAY." + no_keyring},
      {"InnerWithItsOwnStop", SecureStorageUnreachable::no_keyring,
       "The name org.freedesktop.secrets was not provided by any .service files.",
       "Couldn't access platform secure storage: The name org.freedesktop.secrets was not provided by any "
       ".service files." +
           no_keyring},
      {"Locked", SecureStorageUnreachable::locked, "Cannot create an item in a locked collection",
       "Couldn't access platform secure storage: Cannot create an item in a locked collection. Your keyring is "
       "locked: unlock it (logging in to the desktop again does), then try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shell::secure_storage_unreachable_text(c.why, c.inner), c.text);
  }
}

// A session without a bus (a terminal without a desktop, as a headless run often has): the real
// Secret Service client fails, and the learner reads what to start. A child process, since the
// client keeps its bus connection per process.
TEST(SecureStorageText, NoSessionBusSaysToStartAKeyring) {
  // Created before the fork so that both processes hold its ends; the child writes its text and
  // the parent reads it.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    // Without these variables the client has neither a bus address nor a display to start a bus
    // from.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"}) ::unsetenv(name);
    // mkdtemp replaces the X's in this buffer, so the string has to be writable and afterwards
    // names the folder that rmdir deletes.
    std::string runtime = (std::filesystem::temp_directory_path() / "varnook-nobus-XXXXXX").string();
    ::setenv("XDG_RUNTIME_DIR", ::mkdtemp(runtime.data()), 1);  // no "bus" socket in it
    std::string text = "no error";
    try {
      // Both calls sit in the try block, so the text is caught whether making the store or the
      // first lookup fails.
      shell::use_credential_store(shell::make_secret_service_store());
      shell::has_openrouter_key();
    } catch (const std::exception& e) {
      text = e.what();
    }
    ::rmdir(runtime.c_str());
    (void)!::write(out[1], text.data(), text.size());
    // Ends the child at once, so it neither runs the remaining tests nor the exit handlers copied
    // from the parent.
    _exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[512];
  // Reads until end of file, which comes only when every write end is closed. That is why the
  // parent closes its own before this loop.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(text.rfind("Couldn't access platform secure storage: ", 0), 0u) << text;
  EXPECT_NE(text.find(". No keyring is running"), std::string::npos) << text;
  EXPECT_NE(text.find("such as GNOME Keyring"), std::string::npos) << text;
}

// Uses two accounts under one service to show that they share a file without disturbing each
// other.
TEST(FileCredentialStore, RoundTripInOnePrivateFile) {
  std::string pattern = (std::filesystem::temp_directory_path() / "varnook-cred-XXXXXX").string();
  std::filesystem::path dir = ::mkdtemp(pattern.data());
  auto store = shell::make_file_credential_store(dir);
  // Nothing has been saved yet, so a lookup in the empty folder gives no value instead of an
  // error.
  EXPECT_EQ(store->get("com.tollenvaart.varnook", "openrouter_api_key"), std::nullopt);
  store->set("com.tollenvaart.varnook", "openrouter_api_key", "sk-1");
  store->set("com.tollenvaart.varnook", "sync_secret_key", "peer");
  // A second store object on the same folder has to find the value on disk, not in the memory of
  // the first.
  EXPECT_EQ(shell::make_file_credential_store(dir)->get("com.tollenvaart.varnook", "openrouter_api_key"),
            std::optional<std::string>("sk-1"));
  // Exactly mode 0600: the owner may read and write, and group and others get nothing.
  EXPECT_EQ(std::filesystem::status(dir / "credentials.json").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  store->remove("com.tollenvaart.varnook", "openrouter_api_key");
  // Removing an entry that is already gone must not throw.
  store->remove("com.tollenvaart.varnook", "openrouter_api_key");
  EXPECT_EQ(store->get("com.tollenvaart.varnook", "openrouter_api_key"), std::nullopt);
  EXPECT_EQ(store->get("com.tollenvaart.varnook", "sync_secret_key"), std::optional<std::string>("peer"));
  std::filesystem::remove_all(dir);
}

}  // namespace
