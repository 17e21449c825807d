// varnook-invoke on a profile: beside a running copy it opens nothing; once that copy has quit, it
// works there as before (the tests seed profiles that way before a start).

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/single_instance.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(InvokeProfile, RefusedBesideARunningCopyAndAtWorkOnceItQuits) {
  test::TempDir dir;
  const fs::path data = dir / "data" / "com.tollenvaart.varnook";
  const std::vector<std::string> argv = {std::string(VARNOOK_BINARY_DIR) + "/varnook-invoke", "get_lessons", "{}"};
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + (dir / "data").string(),
                                        "XDG_CACHE_HOME=" + (dir / "cache").string(), "HOME=" + dir.path().string()};

  // A running copy holds the profile, as the app does from its start.
  shell::ProfileClaim running = shell::claim_profile(data, {}, 5s);
  ASSERT_TRUE(running.own);
  test::ProgramRun refused = test::run_program_status(argv, env);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "varnook-invoke: Varnook is running on this profile (process " + std::to_string(::getpid()) +
                             "); close it first, so that its database is not changed under it\n");
  EXPECT_FALSE(fs::exists(data / "tavesh.db"));

  running.own.reset();  // the copy quits
  const std::string out = test::run_program(argv, env);
  EXPECT_TRUE(out.starts_with(R"({"ok":true,)")) << out;
  EXPECT_TRUE(fs::exists(data / "tavesh.db"));
}

}  // namespace
