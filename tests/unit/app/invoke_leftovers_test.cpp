// varnook-invoke ends the way the app quits: a command that made work files in the private
// temporary folder leaves no folder behind, call after call.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(InvokeLeftovers, AThumbnailLeavesNoTemporaryFolder) {
  test::TempDir dir;
  fs::create_directories(dir / "tmp");
  const fs::path clip = dir / "clip.mp4";
  test::run_program({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=2",
                     "-pix_fmt", "yuv420p", clip.string()},
                    {});
  ASSERT_TRUE(fs::exists(clip));
  for (int call = 0; call < 2; ++call) {
    const std::string out =
        test::run_program({std::string(VARNOOK_BINARY_DIR) + "/varnook-invoke", "extract_thumbnail",
                           R"({"filePath":")" + clip.string() + R"("})"},
                          {"XDG_DATA_HOME=" + (dir / "data").string(), "XDG_CACHE_HOME=" + (dir / "cache").string(),
                           "HOME=" + dir.path().string(), "TMPDIR=" + (dir / "tmp").string()});
    EXPECT_TRUE(out.starts_with(R"({"ok":true,"v":")")) << out.substr(0, 200);
  }
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

}  // namespace
