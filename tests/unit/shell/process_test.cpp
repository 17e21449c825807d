#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "shell/json_store.h"
#include "shell/process.h"
#include "support/temp_dir.h"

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

// A run of pokes, as a run of large answers gives, runs the action once, after the last of them;
// a poke after that run brings another; the destructor drops one not yet due.
TEST(QuietRunner, RunsOnceAfterTheLastPokeOfARun) {
  using Clock = std::chrono::steady_clock;
  std::mutex mu;
  std::condition_variable ran;
  std::vector<Clock::time_point> runs;
  auto wait_for_runs = [&](size_t n) {
    std::unique_lock lock(mu);
    return ran.wait_for(lock, std::chrono::seconds(30), [&] { return runs.size() >= n; });
  };
  {
    shell::QuietRunner runner(std::chrono::seconds(1), [&] {
      std::lock_guard lock(mu);
      runs.push_back(Clock::now());
      ran.notify_all();
    });
    for (int i = 0; i < 49; ++i) runner.poke();
    const Clock::time_point last_poke = Clock::now();
    runner.poke();
    ASSERT_TRUE(wait_for_runs(1));
    runner.poke();
    ASSERT_TRUE(wait_for_runs(2));
    std::lock_guard lock(mu);
    EXPECT_GE(runs[0] - last_poke, std::chrono::seconds(1));
    runner.poke();  // dropped by the destructor
  }
  EXPECT_EQ(runs.size(), 2u);
}

}  // namespace
