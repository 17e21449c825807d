/*
 * Checks that a file is replaced whole or not at all, by writing a side file and then moving it
 * over the target. The AtomicFile tests cover the full path from writing to commit, including what
 * happens when the commit never comes. The CommitSideFile tests start from a side file that
 * already exists, named by path or relative to an open folder. After each step the tests read the
 * target and often list the folder, so leftovers show up as well as wrong content.
 */
#include "shell/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "shell/shell.h"
#include "support/temp_dir.h"

namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Sorted because a directory iterator gives no fixed order. Names with a leading dot are included,
// so hidden side files are seen too.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicFile, WithoutCommitTheTargetStaysAndNoSideFileRemains) {
  TempDir dir;
  write_file(dir / "settings.json", "old");
  {
    // The inner scope ends this object's life without a commit; its destructor has to remove the
    // side file before the checks that follow.
    shell::AtomicFile file(dir / "settings.json");
    file.write("half of the new");
    EXPECT_EQ(names_in(dir.path()).size(), 2u);  // the side file exists while writing
  }
  EXPECT_EQ(read_file(dir / "settings.json"), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(AtomicFile, NewFileTakesTheGivenMode) {
  TempDir dir;
  shell::write_file_atomically(dir / "secret.json", "{}", {.mode = 0600});
  struct stat st {};
  ASSERT_EQ(::stat((dir / "secret.json").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(dir / "secret.json"), "{}");
}

TEST(AtomicFile, FixedSideNameIsReusedButNeverFollowed) {
  TempDir dir;
  // A side file left by a crash is truncated and reused.
  write_file(dir / "model.bin.part", std::string(1000, 'x'));
  shell::write_file_atomically(dir / "model.bin", "whole", {.side_name = "model.bin.part"});
  // "whole" is 5 bytes and the old side file had 1,000. Without truncation 995 x's would follow
  // the new text.
  EXPECT_EQ(read_file(dir / "model.bin"), "whole");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"model.bin"});

  // A link planted at the side name is refused, and what it points at is untouched.
  write_file(dir / "victim", "precious");
  std::filesystem::create_symlink(dir / "victim", dir / "model.bin.part");
  try {
    shell::write_file_atomically(dir / "model.bin", "evil", {.side_name = "model.bin.part"});
    ADD_FAILURE() << "the link was followed";
  } catch (const shell::Error& e) {
    // Error 40 is ELOOP on Linux, which open reports when told not to follow a link at the last
    // part of the path.
    EXPECT_STREQ(e.what(), "Too many levels of symbolic links (os error 40)");
  }
  EXPECT_EQ(read_file(dir / "victim"), "precious");
  EXPECT_EQ(read_file(dir / "model.bin"), "whole");
}

}  // namespace

namespace {

TEST(CommitSideFile, ReplacesTheTargetOrLeavesBothAsTheyWere) {
  TempDir dir;
  write_file(dir / "words.sqlite", "old");
  write_file(dir / "words.sqlite.tmp-1", "built");
  shell::commit_side_file(dir / "words.sqlite.tmp-1", dir / "words.sqlite");
  EXPECT_EQ(read_file(dir / "words.sqlite"), "built");
  // The side name is gone because the file was moved, not copied.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"words.sqlite"}));

  // A link planted at the side name is refused, never synced through or renamed into place.
  write_file(dir / "elsewhere", "theirs");
  std::filesystem::create_symlink(dir / "elsewhere", dir / "words.sqlite.tmp-2");
  EXPECT_THROW(shell::commit_side_file(dir / "words.sqlite.tmp-2", dir / "words.sqlite"), shell::Error);
  EXPECT_EQ(read_file(dir / "words.sqlite"), "built");

  try {
    // A failed commit must leave the target as the first commit made it, so "built" is expected
    // again below.
    shell::commit_side_file(dir / "missing", dir / "words.sqlite");
    ADD_FAILURE() << "a missing side file committed";
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(), "No such file or directory (os error 2)");
  }
  EXPECT_EQ(read_file(dir / "words.sqlite"), "built");
}

TEST(CommitSideFile, InsideAFolderDescriptorTheFolderNotItsPathDecides) {
  TempDir dir;
  std::filesystem::create_directory(dir / "exports");
  write_file(dir / "exports" / ".deck.apkg.tmp-1", "built");
  // The descriptor stays bound to this folder whatever its path is called later, which the rename
  // below relies on.
  shell::OwnedFd folder(::open((dir / "exports").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  // After the folder was opened it moves away and another takes its name.
  std::filesystem::rename(dir / "exports", dir / "moved");
  std::filesystem::create_directory(dir / "exports");

  // Both names are resolved inside the open folder, now called moved. Resolved through the old
  // path, they would refer to the new, empty exports.
  shell::commit_side_file(folder.get(), ".deck.apkg.tmp-1", "deck.apkg");
  EXPECT_EQ(read_file(dir / "moved" / "deck.apkg"), "built");
  EXPECT_EQ(names_in(dir / "moved"), std::vector<std::string>{"deck.apkg"});
  EXPECT_TRUE(names_in(dir / "exports").empty());

  // A link planted at the side name is refused, and the committed file stays.
  write_file(dir / "elsewhere", "theirs");
  std::filesystem::create_symlink(dir / "elsewhere", dir / "moved" / ".deck.apkg.tmp-2");
  try {
    shell::commit_side_file(folder.get(), ".deck.apkg.tmp-2", "deck.apkg");
    ADD_FAILURE() << "the link was renamed into place";
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(), "Too many levels of symbolic links (os error 40)");
  }
  EXPECT_EQ(read_file(dir / "moved" / "deck.apkg"), "built");
}

}  // namespace
