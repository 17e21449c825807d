#include "shell/temp_folder.h"

#include <optional>

#include <gtest/gtest.h>

#include "shell/leftovers.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(TempFolder, GoesWithItsOwnerAndNothingOutsideIt) {
  test::TempDir dir;
  test::write_file(dir / "outside/keep.txt", "precious");
  fs::path made;
  {
    std::optional<shell::TempFolder> moved;
    {
      shell::TempFolder folder(dir.path());
      made = folder.path();
      EXPECT_EQ(made.parent_path(), dir.path());
      // Tagged with the owner, so a start after a crash can sweep it.
      EXPECT_TRUE(made.filename().string().starts_with("varnook-" + shell::process_tag() + "-"));
      test::write_file(made / "deep/file.txt", "x");
      fs::create_directory_symlink(dir / "outside", made / "link");
      moved.emplace(std::move(folder));
    }
    EXPECT_TRUE(fs::exists(made)) << "the moved-from owner removed the folder";
    EXPECT_EQ(moved->path(), made);
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_EQ(test::read_file(dir / "outside/keep.txt"), "precious");

  EXPECT_EQ(test::error_of([&] { shell::TempFolder(dir / "missing"); }), "No such file or directory (os error 2)");
  shell::TempFolder in_tmp;
  EXPECT_EQ(in_tmp.path().parent_path(), fs::temp_directory_path());
}

}  // namespace
