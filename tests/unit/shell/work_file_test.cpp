// Work files: the target untouched until keep(), nothing left on any other way out, and what a
// killed writer leaves removed by the sweeps.
#include "shell/work_file.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/leftovers.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using shell::WorkFile;
using shell::WorkFilePlace;

// Every name under `folder`, as paths relative to it, sorted.
std::vector<std::string> names_under(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.push_back(fs::relative(entry.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

// A target that already holds a file of the user's.
fs::path earlier_file(const fs::path& path) {
  test::write_file(path, "earlier");
  return path;
}

struct Place {
  const char* name;
  WorkFilePlace place;
};
const Place kPlaces[] = {{"HiddenSide", WorkFilePlace::HiddenSide}, {"OwnFolder", WorkFilePlace::OwnFolder}};

TEST(WorkFile, TheTargetChangesOnlyAtKeep) {
  for (const Place& p : kPlaces) {
    SCOPED_TRACE(p.name);
    test::TempDir dir;
    const fs::path target = earlier_file(dir / "out.db");
    {
      WorkFile work(target, p.place);
      EXPECT_EQ(work.path().parent_path().parent_path() == dir.path(), p.place == WorkFilePlace::OwnFolder);
      test::write_file(work.path(), "new");
      EXPECT_EQ(test::read_file(target), "earlier");
      work.keep();
      EXPECT_EQ(test::read_file(target), "new");
    }
    EXPECT_EQ(names_under(dir.path()), std::vector<std::string>{"out.db"});
  }
}

// Scope exit, an error half-way through the write and discard() all leave the folder as it was;
// a moved-from owner removes nothing, its successor everything.
TEST(WorkFile, EveryOtherWayOutLeavesNothing) {
  for (const Place& p : kPlaces) {
    SCOPED_TRACE(p.name);
    test::TempDir dir;
    const fs::path target = earlier_file(dir / "out.db");
    {
      WorkFile work(target, p.place);
      test::write_file(work.path(), "half");
    }
    try {
      WorkFile work(target, p.place);
      test::write_file(work.path(), "half");
      throw std::runtime_error("disk full");
    } catch (const std::runtime_error&) {
    }
    {
      std::optional<WorkFile> moved;
      {
        WorkFile work(target, p.place);
        test::write_file(work.path(), "half");
        moved.emplace(std::move(work));
      }
      EXPECT_TRUE(fs::exists(moved->path()));
      moved->discard();
      EXPECT_FALSE(fs::exists(moved->path()));
    }
    EXPECT_EQ(names_under(dir.path()), std::vector<std::string>{"out.db"});
    EXPECT_EQ(test::read_file(target), "earlier");
  }

  fs::path scratch;
  {
    WorkFile work = WorkFile::scratch("picture.jpg");
    scratch = work.path();
    EXPECT_EQ(scratch.parent_path(), shell::private_temp_dir());
    test::write_file(scratch, "x");
    EXPECT_EQ(test::error_of([&] { work.keep(); }), "a scratch file has no target");
  }
  EXPECT_FALSE(fs::exists(scratch));
}

TEST(WorkFile, FailuresTellTheSystemsText) {
  test::TempDir dir;
  for (const Place& p : kPlaces) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(test::error_of([&] { WorkFile(dir / "missing" / "out.db", p.place); }),
              "No such file or directory (os error 2)");
    WorkFile never_written(dir / "out.db", p.place);
    EXPECT_EQ(test::error_of([&] { never_written.keep(); }), "No such file or directory (os error 2)");
  }
  EXPECT_EQ(names_under(dir.path()), std::vector<std::string>{});
}

// A writer killed half-way leaves only names tagged with its process, which the sweeps remove:
// the start-up sweep a work folder in the folders it is given, the next export into a folder the
// hidden side files. The targets stay.
TEST(WorkFile, WhatAKilledWriterLeftIsSwept) {
  test::TempDir dir;
  const fs::path work_folder = dir / "dictionaries", chosen = dir / "exports";
  fs::create_directories(work_folder);
  fs::create_directories(chosen);
  test::write_file(work_folder / "de-en.sqlite", "earlier");
  test::write_file(chosen / "deck.apkg", "earlier");

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    WorkFile build(work_folder / "de-en.sqlite", WorkFilePlace::OwnFolder);
    WorkFile zip(chosen / "deck.apkg");
    test::write_file(build.path(), "half");
    test::write_file(zip.path(), "half");
    if (::write(ready[1], "w", 1) != 1) ::_exit(2);
    for (;;) ::pause();  // killed here, mid-write
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);  // blocks until the child has written
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  const std::vector<std::string> built = names_under(work_folder);
  ASSERT_EQ(built.size(), 3u);  // the target, the work folder and the file in it
  EXPECT_TRUE(built[1].starts_with("varnook-" + std::to_string(child) + "-")) << built[1];
  const std::vector<std::string> zipped = names_under(chosen);
  ASSERT_EQ(zipped.size(), 2u);
  EXPECT_TRUE(zipped[0].starts_with(".deck.apkg.varnook-" + std::to_string(child) + "-")) << zipped[0];

  shell::Paths paths;
  paths.data_dir = dir / "data";
  shell::sweep_leftovers(paths, {work_folder});
  shell::sweep_dead_side_files(chosen);
  EXPECT_EQ(names_under(work_folder), std::vector<std::string>{"de-en.sqlite"});
  EXPECT_EQ(names_under(chosen), std::vector<std::string>{"deck.apkg"});
  EXPECT_EQ(test::read_file(work_folder / "de-en.sqlite"), "earlier");
}

}  // namespace
