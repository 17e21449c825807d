#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shell/json_store.h"
#include "shell/process.h"
#include "temp_dir.h"

namespace {

TEST(Restart, RunsTheHooksFlushesStoresAndExecutesTheRememberedCommand) {
  test::TempDir dir;
  const std::string marker = (dir / "restarted").string();
  pid_t child = ::fork();
  if (child == 0) {
    // The executable remembered at start-up, not whatever /proc/self/exe names later.
    shell::remember_start_command("/bin/sh", {"sh", "-c", "printf '%s' \"$0\" > " + marker, "again"});
    shell::on_shutdown([&] { test::write_file(dir / "hook-ran", "yes"); });
    auto store = shell::StoreRegistry::get().get_or_create(dir / "prefs.json", std::chrono::hours(1));
    store->set("unsaved", true);
    shell::restart_process();
    _exit(9);  // only when exec failed
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::read_file(marker), "again");
  EXPECT_EQ(test::read_file(dir / "hook-ran"), "yes");
  EXPECT_EQ(test::read_file(dir / "prefs.json"), R"({"unsaved":true})");
}

}  // namespace
