// Runs against a real Secret Service: scripts/run-tests starts these on a private session bus
// with an unlocked gnome-keyring (label "keyring").

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "shell/credentials.h"
#include "shell/settings.h"

namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 256> buf;
  while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
  ::pclose(p);
  return out;
}

bool file_tree_contains(const std::filesystem::path& root, const std::string& needle) {
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return false;
  for (auto& e : std::filesystem::recursive_directory_iterator(root, ec)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text.find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST(Keyring, SaveHasAndRemoveThroughTheSecretService) {
  shell::use_credential_store(shell::make_secret_service_store());
  const std::string key = "sk-or-v1-keyring-test-" + std::to_string(::getpid());
  shell::save_openrouter_key(key);
  EXPECT_TRUE(shell::has_openrouter_key());
  EXPECT_EQ(shell::get_openrouter_key(), std::optional<std::string>(key));
  // Another program finds it under the service and user names.
  EXPECT_EQ(run("secret-tool lookup service com.tollenvaart.varnook username openrouter_api_key 2>/dev/null"), key);

  // Never in a file of the data folder, even after the settings were written.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path data =
      xdg ? std::filesystem::path(xdg) : std::filesystem::path(home ? home : "/") / ".local/share";
  shell::Paths paths;
  paths.data_dir = data / "com.tollenvaart.varnook";
  shell::save_online_lookup(paths, true);
  EXPECT_FALSE(file_tree_contains(paths.data_dir, key));

  shell::save_openrouter_key("");
  EXPECT_FALSE(shell::has_openrouter_key());
  shell::save_openrouter_key("");  // removing a missing entry is no failure
}

TEST(Keyring, DeadBusCannotBeAccessed) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string keep = saved ? saved : "";
  pid_t child = ::fork();
  if (child == 0) {
    // A fresh process: libsecret caches its connection to the bus per process.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    shell::use_credential_store(shell::make_secret_service_store());
    try {
      shell::has_openrouter_key();
    } catch (const shell::Error& e) {
      _exit(std::string(e.what()).rfind("Couldn't access platform secure storage: ", 0) == 0 ? 0 : 2);
    }
    _exit(3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
