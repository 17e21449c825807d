/*
 * Checks where an export may be written and how the write replaces a file, using real folders,
 * files and symlinks in a temporary folder. The fixture lays out that tree; the tests then run the
 * path check alone, the check and write together, or the atomic write on a path validated earlier.
 * SaveTargets is shared by the whole process: writes go to any path that passes the checks until a
 * choice is required, so the test that requires one has to switch it off again. One test forks a
 * child, because the file-size limit it sets would otherwise hold for the tests after it.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>
#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/atomic_file.h"
#include "shell/export_path.h"
#include "support/temp_dir.h"

namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

class ExportPath : public ::testing::Test {
 protected:
  // Builds both sides of the rules: a .ssh folder with a subfolder and a link leading to it, and
  // next to them .SSH and cookies, which are accepted. The app's own folders are not created here;
  // a test that needs them makes them.
  void SetUp() override {
    std::filesystem::create_directories(dir / "x/.ssh/deep");
    std::filesystem::create_directories(dir / "out");
    std::filesystem::create_directories(dir / ".SSH");
    std::filesystem::create_directories(dir / "cookies");
    std::filesystem::create_symlink(dir / "x/.ssh", dir / "link");
    write_file(dir / "out/harmless.txt", "keep");
    // Its target is an ordinary .txt file in the same folder that may itself be overwritten, so a
    // refusal can only be about the link.
    std::filesystem::create_symlink(dir / "out/harmless.txt", dir / "out/existing-link.txt");
  }
  // Joining paths does not tidy them, so a ".." or a link in `rel` reaches the checked function as
  // written.
  std::string at(const std::string& rel) { return (dir / rel).string(); }
  // Declared before paths_, whose initializer uses it.
  TempDir dir;
  // The app's own folders, which no export may write into.
  shell::Paths paths_{.data_dir = dir / "share/com.tollenvaart.varnook",
                      .cache_dir = dir / "cache/com.tollenvaart.varnook"};
};

struct Case {
  std::string path;   // relative to the test folder unless it starts with "!" (taken literally)
  std::string error;  // empty: accepted
};

// Rows that break several rules fix the order: an absolute path first, then the extension, then
// the parent folder, then the sensitive names.
TEST_F(ExportPath, RefusesAndAcceptsByTheChecksInOrder) {
  const std::string ext = R"(extension not allowed; must be one of ["txt", "srt", "json", "md", "apkg"])";
  // Extensions follow std::filesystem: ".txt" is a name without one, "file." has an empty one, and
  // "..txt" does have .txt. Case is ignored for the extension, as a.TXT shows, but not for the
  // sensitive folder, as .SSH shows. A sensitive folder counts at any depth above the file and
  // also when reached through a link.
  const std::vector<Case> cases = {
      {"!relative/file.txt", "path must be absolute"},
      {"!", "path must be absolute"},
      {"out/noext", ext},
      {"out/.txt", ext},
      {"out/file.exe", ext},
      {"out/file.", ext},
      {"missing/overlong-slash.txt\xC0\xAF", ext},  // an ill-formed extension is refused before the parent is read
      {"missing/surrogate.\xED\xA0\x80", ext},
      {"missing/file.txt", "parent directory invalid: No such file or directory (os error 2)"},
      {"x/.ssh/key.txt", "refusing to write inside sensitive directory: .ssh"},
      {"x/.ssh/deep/key.md", "refusing to write inside sensitive directory: .ssh"},
      {"link/key.txt", "refusing to write inside sensitive directory: .ssh"},
      {"out/existing-link.txt", "refusing to overwrite an existing symlink"},
      {"missing/.ssh.txt", "parent directory invalid: No such file or directory (os error 2)"},
      {"out/a.TXT", ""},
      {"out/b.Md", ""},
      {"out/c.srt", ""},
      {"out/d.json", ""},
      {"out/e.apkg", ""},
      {"out/..txt", ""},
      {".SSH/f.txt", ""},
      {"cookies/g.txt", ""},
      {"out/harmless.txt", ""},
  };
  for (const Case& c : cases) {
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test. "!" alone becomes the empty path.
    std::string path = c.path.rfind('!', 0) == 0 ? c.path.substr(1) : at(c.path);
    if (c.error.empty()) {
      EXPECT_NO_THROW(shell::validate_export_path(path, paths_)) << c.path;
    } else {
      try {
        shell::validate_export_path(path, paths_);
        // Records the failure and goes on, so one wrongly accepted path does not hide the rows
        // after it.
        ADD_FAILURE() << c.path << " was accepted";
      } catch (const shell::Error& e) {
        EXPECT_EQ(e.what(), c.error) << c.path;
      }
    }
  }
  // The check looks at the parent folder without creating it.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// The learner picking the app's own settings, preferences or database would have them replaced
// by an export, and the next start would begin afresh: the app's data and cache folders are
// refused, however the path reaches them; a folder that merely shares the name's beginning is not.
TEST_F(ExportPath, RefusesTheAppsOwnFolders) {
  std::filesystem::create_directories(paths_.data_dir / "books");
  std::filesystem::create_directories(paths_.cache_dir);
  // Shares the beginning of the data folder's name. It is accepted below, so the comparison has to
  // be by whole path component and not by string prefix.
  std::filesystem::create_directories(dir / "share/com.tollenvaart.varnook-old");
  std::filesystem::create_symlink(paths_.data_dir, dir / "out/shortcut");
  write_file(paths_.data_dir / "settings.json", R"({"native_language":"en"})");
  // The message names the folder with its links resolved, and the temporary folder may itself lie
  // behind a link. canonical() needs an existing path, so the folders are created first.
  const std::string data = std::filesystem::canonical(paths_.data_dir).string();
  const std::string cache = std::filesystem::canonical(paths_.cache_dir).string();
  // A file in the books subfolder and one reached through the shortcut both report the data folder
  // itself, not the folder they were addressed by.
  const std::vector<Case> cases = {
      {"share/com.tollenvaart.varnook/settings.json", data},
      {"share/com.tollenvaart.varnook/prefs.json", data},
      {"share/com.tollenvaart.varnook/books/notes.txt", data},
      {"out/shortcut/settings.json", data},
      {"cache/com.tollenvaart.varnook/list.json", cache},
      {"share/com.tollenvaart.varnook-old/notes.txt", ""},
      {"share/notes.txt", ""},
  };
  for (const Case& c : cases) {
    if (c.error.empty()) {
      EXPECT_NO_THROW(shell::write_text_file(paths_, at(c.path), "text")) << c.path;
      continue;
    }
    try {
      shell::write_text_file(paths_, at(c.path), "{}");
      ADD_FAILURE() << c.path << " was accepted";
    } catch (const shell::Error& e) {
      EXPECT_EQ(e.what(), "refusing to write inside the app's own directory: " + c.error) << c.path;
    }
  }
  // The refused writes carried "{}", so unchanged text proves that none of them reached the file.
  EXPECT_EQ(read_file(paths_.data_dir / "settings.json"), R"({"native_language":"en"})");
}

TEST_F(ExportPath, NulByteIsCheckedFirst) {
  // The length is given because a plain C string would end at the NUL and leave just "rel". All 13
  // bytes count: 3 before the NUL, the NUL, and 9 after it.
  const std::string path("rel\0ative.exe", 13);  // relative and a bad extension too
  try {
    shell::validate_export_path(path, paths_);
    FAIL();
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(), "path contains null byte");
  }
}

TEST_F(ExportPath, AnswersTheResolvedParentAndTheNameAsSpelled) {
  std::filesystem::create_symlink(dir / "out", dir / "alias");
  // The parent is resolved from alias to out, while the name keeps its capitals. The file does not
  // exist yet, and the check does not ask for it.
  auto resolved = shell::validate_export_path(at("alias/Notes.TXT"), paths_);
  EXPECT_EQ(resolved, std::filesystem::canonical(dir / "out") / "Notes.TXT");
}

TEST_F(ExportPath, WriteTextFileWritesCreatesAndTruncates) {
  shell::write_text_file(paths_, at("out/harmless.txt"), "new");
  EXPECT_EQ(read_file(dir / "out/harmless.txt"), "new");
  // Empty content is a valid export: it creates a file of 0 bytes.
  shell::write_text_file(paths_, at("out/empty.md"), "");
  EXPECT_TRUE(std::filesystem::exists(dir / "out/empty.md"));
  EXPECT_EQ(std::filesystem::file_size(dir / "out/empty.md"), 0u);
  // No side file is left behind.
  size_t files = 0;
  // An ordinary name adds 1 and a side file adds 100, so one sum checks both. The three expected
  // are harmless.txt, existing-link.txt and empty.md.
  for (auto& e : std::filesystem::directory_iterator(dir / "out"))
    files += e.path().filename().string().find(".tmp-") == std::string::npos ? 1 : 100;
  EXPECT_EQ(files, 3u);
}

TEST_F(ExportPath, SizeLimitCountsBytesAndComesBeforeThePath) {
  // Exactly the limit, 52428800 bytes, still passes; one more byte does not.
  std::string exact(shell::kMaxExportBytes, 'a');
  EXPECT_NO_THROW(shell::write_text_file(paths_, at("out/big.txt"), exact));
  try {
    // The path is wrong too, being relative. Getting the size message shows that the size is
    // looked at first.
    shell::write_text_file(paths_, "relative", exact + "b");
    FAIL();
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(), "content too large: 52428801 bytes (max 52428800)");
  }
  // 26,214,399 two-byte characters plus "é" and one more byte: characters under the limit,
  // bytes over it.
  std::string multibyte;
  multibyte.reserve(shell::kMaxExportBytes + 1);
  // Half the limit in two-byte characters fills it exactly, and the "a" afterwards makes 52428801
  // bytes.
  for (uint64_t i = 0; i < shell::kMaxExportBytes / 2; ++i) multibyte += "\xC3\xA9";
  multibyte += "a";
  try {
    shell::write_text_file(paths_, at("out/multi.txt"), multibyte);
    FAIL();
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(), "content too large: 52428801 bytes (max 52428800)");
  }
}

TEST_F(ExportPath, LinkPlantedAfterTheCheckIsReplacedNotFollowed) {
  // Validated while report.txt does not exist. With the link already in place this call would
  // refuse, so the link has to be created between the check and the write.
  auto validated = shell::validate_export_path(at("out/report.txt"), paths_);
  write_file(dir / "victim.txt", "precious");
  std::filesystem::create_symlink(dir / "victim.txt", dir / "out/report.txt");
  // The write must replace the directory entry rather than open what it points to, or the victim's
  // text would be overwritten.
  shell::write_file_atomically(validated, "export");
  EXPECT_EQ(read_file(dir / "victim.txt"), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "out/report.txt"));
  EXPECT_EQ(read_file(dir / "out/report.txt"), "export");
}

TEST_F(ExportPath, ExistingFileKeepsItsMode) {
  // The mode is set by chmod after the file exists, so the umask has no say in it. Replacing a
  // file makes a new one, which would get a default mode unless the old mode is carried over.
  write_file(dir / "out/mode.txt", "old");
  ::chmod((dir / "out/mode.txt").c_str(), 0640);
  shell::write_text_file(paths_, at("out/mode.txt"), "new");
  struct stat st {};
  ::stat((dir / "out/mode.txt").c_str(), &st);
  // The mask keeps the permission bits and drops the file type, which st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ExportPath, FailedWriteLeavesTheOldFileAndNoSideFile) {
  write_file(dir / "out/keep.txt", "previous export");
  // The limit and the ignored signal set below belong to a process, so they are confined to a
  // child. It shares the folder on disk, which lets the parent inspect the outcome.
  pid_t child = fork();
  if (child == 0) {
    // A file-size limit makes the write fail part-way.
    struct rlimit limit {
      1024, 1024
    };
    setrlimit(RLIMIT_FSIZE, &limit);
    // Passing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error that the code can report.
    signal(SIGXFSZ, SIG_IGN);
    try {
      // 1 MiB against a limit of 1024 bytes, so the failure comes after some bytes were written.
      shell::write_text_file(paths_, (dir / "out/keep.txt").string(), std::string(1 << 20, 'z'));
    } catch (const shell::Error&) {
      // _exit skips destructors and the test framework's own ending; otherwise the child could
      // delete the temporary folder that the parent still has to read. Code 7 stands for the
      // expected error, 0 for a write that wrongly succeeded.
      _exit(7);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Fails when a signal ended the child, in which case the exit code below would mean nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(read_file(dir / "out/keep.txt"), "previous export");
  for (auto& e : std::filesystem::directory_iterator(dir / "out"))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

}  // namespace

namespace {

// Writes limited to chosen files, for one test: any file may be written again after it.
struct ChoiceRequired {
  // Switches on the process-wide rule; the destructor switches it off even when a failed FAIL
  // leaves the test early. Without that, the other tests' writes would be refused.
  ChoiceRequired() { shell::SaveTargets::get().require_choice(); }
  ~ChoiceRequired() { shell::SaveTargets::get().require_choice(false); }
};

TEST_F(ExportPath, WritesOnlyWhereTheLearnerChoseOnceChoiceIsRequired) {
  ChoiceRequired required;
  // The path passes the other checks, with a .json name and an existing parent folder outside the
  // app's own, so the refusal can come only from the missing choice.
  std::filesystem::create_directories(dir / ".config/other-program");
  write_file(dir / ".config/other-program/settings.json", R"({"theirs":true})");
  try {
    shell::write_text_file(paths_, at(".config/other-program/settings.json"), R"({"mine":true})");
    FAIL() << "a file nobody chose was written";
  } catch (const shell::Error& e) {
    EXPECT_EQ(std::string(e.what()), "Not saved: " + at(".config/other-program/settings.json") +
                                         " is not a file you chose to save to. Export again and choose where to "
                                         "save it.");
  }
  EXPECT_EQ(read_file(dir / ".config/other-program/settings.json"), R"({"theirs":true})");

  // Chosen in a save dialog, spelled with a detour through "..": the same file.
  shell::SaveTargets::get().allow(at("out/../out/chosen.txt"));
  // Written with the plain spelling although the choice was made with the detour, so both have to
  // be reduced to the same path before they are compared.
  shell::write_text_file(paths_, at("out/chosen.txt"), "mine");
  EXPECT_EQ(read_file(dir / "out/chosen.txt"), "mine");
  // The choice covers one file, not the folder it is in.
  EXPECT_THROW(shell::write_text_file(paths_, at("out/other.txt"), "x"), shell::Error);

  // A download: a fresh file of the app's own, which the page may write, and nothing beside it.
  const std::filesystem::path download = shell::SaveTargets::get().prepare_download("deck.apkg", paths_);
  EXPECT_EQ(download.filename(), "deck.apkg");
  // Preparing a download hands out a path and the permission to write it; the file itself appears
  // with the write.
  EXPECT_FALSE(std::filesystem::exists(download));
  shell::write_text_file(paths_, download.string(), "package");
  EXPECT_EQ(read_file(download), "package");
  EXPECT_THROW(shell::write_text_file(paths_, (download.parent_path() / "other.apkg").string(), "x"), shell::Error);
  // A download name has to be a plain file name with an allowed extension: empty, "..", one with a
  // separator and .exe are refused.
  for (const char* bad : {"", "..", "a/b.apkg", "deck.exe"})
    EXPECT_THROW(shell::SaveTargets::get().prepare_download(bad, paths_), shell::Error) << bad;
}

}  // namespace
