// What killed saves and dead instances leave behind, and the sweep at the next start.
#include "shell/leftovers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/process.h"
#include "shell/temp_folder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Points the temporary folder at `folder` for the life of the object.
class TmpdirOverride {
 public:
  explicit TmpdirOverride(const fs::path& folder) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TmpdirOverride() {
    if (old_.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", old_.c_str(), 1);
  }

 private:
  std::string old_;
};

void make_old(const fs::path& path) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(5));
}

// A tag naming this process's pid with another start time: a process that no longer runs.
std::string dead_tag() {
  const std::string& mine = shell::process_tag();
  const size_t dash = mine.find('-');
  return fmt::format("{}-{}", mine.substr(0, dash), std::stoull(mine.substr(dash + 1)) + 1);
}

TEST(Leftovers, ProcessTagsTellLiveFromDead) {
  EXPECT_TRUE(shell::process_tag_alive(shell::process_tag()));
  for (const std::string& tag : {dead_tag(), std::string("1x-2"), std::string(""), std::string("12")}) {
    SCOPED_TRACE(tag);
    EXPECT_FALSE(shell::process_tag_alive(tag));
  }
}

// Only our own leftovers go: side files of the stores, of book images and of kept transcriptions
// older than a minute, and temporary folders of processes that no longer run.
TEST(Leftovers, SweepRemovesOnlyOwnLeftovers) {
  TempDir dir;
  TmpdirOverride tmpdir(dir / "tmp");
  shell::Paths paths;
  paths.data_dir = dir / "data";
  const fs::path data = paths.data_dir, images = data / "books" / std::string(64, 'a') / "images";
  // A subsystem's own work folder (dictionary builds), named to the sweep; another is not.
  const fs::path work = data / "dictionaries", unlisted = data / "elsewhere";
  const fs::path blobs = data / "sync-files", kept = data / "kept-transcriptions";
  const fs::path models = data / "models", local_model = models / "local-llm" / "qwen2.5-7b-instruct-q4_k_m";
  const std::string hash(64, 'c');
  struct Case {
    const char* name;
    fs::path path;
    bool folder;
    bool old;
    bool swept;
  };
  const Case cases[] = {
      {"OldSettingsSideFile", data / "settings.json.tmp-0123456789abcdef", false, true, true},
      {"OldPrefsSideFile", data / "prefs.json.tmp-fedcba9876543210", false, true, true},
      {"FreshSideFile", data / "settings.json.tmp-0123456789abcdee", false, false, false},
      {"OtherFilesSideFile", data / "notes.json.tmp-0123456789abcdef", false, true, false},
      {"ShortSuffix", data / "settings.json.tmp-0123", false, true, false},
      {"TheStoreItself", data / "settings.json", false, true, false},
      {"OldImageSideFile", images / "cover.png.tmp-0123456789abcdef", false, true, true},
      {"Image", images / "cover.png", false, true, false},
      {"OldKeptTranscriptionSideFile", kept / "5e1d-20.json.tmp-0123456789abcdef", false, true, true},
      {"FreshKeptTranscriptionSideFile", kept / "5e1d-21.json.tmp-0123456789abcdef", false, false, false},
      {"KeptTranscription", kept / "5e1d-20.json", false, true, false},
      {"DeadWritersBlobSideFile", blobs / fmt::format(".tmp-{}-{}-0000002a", hash, dead_tag()), false, false, true},
      {"LiveWritersBlobSideFile", blobs / shell::tagged_side_name(".tmp-" + hash + "-"), false, true, false},
      {"OldUntaggedBlobSideFile", blobs / fmt::format(".tmp-{}-0123abcd", hash), false, true, true},
      {"FreshUntaggedBlobSideFile", blobs / fmt::format(".tmp-{}-0123abce", hash), false, false, false},
      {"BlobSideFileOfNoHash", blobs / fmt::format(".tmp-{}-{}-0000002a", std::string(63, 'c'), dead_tag()), false,
       true, false},
      {"Blob", blobs / hash, false, true, false},
      {"DeadInstanceFolder", dir / "tmp" / fmt::format("varnook-{}-Ab12Cd", dead_tag()), true, true, true},
      {"OwnFolder", dir / "tmp" / fmt::format("varnook-{}-Ab12Cd", shell::process_tag()), true, true, false},
      {"UntaggedFolder", dir / "tmp" / "varnook-Ab12Cd", true, true, false},
      {"TestFolder", dir / "tmp" / "varnook-test-Ab12Cd", true, true, false},
      {"WordTaggedFolder", dir / "tmp" / "varnook-e2e-Ab12Cd", true, true, false},
      {"OtherProgramsFolder", dir / "tmp" / fmt::format("other-{}-Ab12Cd", dead_tag()), true, true, false},
      {"DeadInstanceWorkInData", data / fmt::format("varnook-{}-Ab12Cd", dead_tag()), true, true, true},
      {"OwnWorkInData", data / fmt::format("varnook-{}-Ab12Cd", shell::process_tag()), true, true, false},
      {"UntaggedFolderInData", data / "varnook-Ab12Cd", true, true, false},
      {"DeadInstanceInWorkFolder", work / fmt::format("varnook-{}-Ab12Cd", dead_tag()), true, true, true},
      {"OwnInWorkFolder", work / fmt::format("varnook-{}-Ab12Cd", shell::process_tag()), true, true, false},
      {"DictionaryInWorkFolder", work / "de-en.sqlite", false, true, false},
      {"DeadInstanceInUnlistedFolder", unlisted / fmt::format("varnook-{}-Ab12Cd", dead_tag()), true, true, false},
      // A download killed half-way: however fresh, no download of this profile runs yet.
      {"SpeechModelDownload", models / "ggml-base.bin.part", false, false, true},
      {"SpeechModel", models / "ggml-base.bin", false, true, false},
      {"LocalModelDownload", local_model / "Qwen2.5-7B-Instruct-Q4_K_M.part", false, false, true},
      {"LocalModel", local_model / "Qwen2.5-7B-Instruct-Q4_K_M.gguf", false, true, false},
      {"JmdictArchiveDownload", work / "jmdict-ja-en.sqlite.gz.tmp.part", false, false, true},
      {"UnidicArchiveDownload", work / "unidic-cwj-3.1.zip.tmp.part", false, false, true},
      {"UnidicArchiveBeingUnpacked", work / "unidic-cwj-3.1.zip.tmp", false, false, true},
      {"JmdictArchiveBeingUnpacked", work / "jmdict-ja-en.sqlite.gz.tmp", false, false, true},
      {"DictionaryNamedPart", work / "notes.part", false, true, false},
      {"DictionaryNamedTmp", work / "notes.tmp", false, true, false},
      {"PartInUnlistedFolder", unlisted / "ggml-base.bin.part", false, true, false},
  };
  for (const Case& c : cases) {
    if (c.folder) fs::create_directories(c.path / "inside");
    else test::write_file(c.path, "x");
    if (c.old) make_old(c.path);
  }
  shell::sweep_leftovers(paths, {work});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(c.path), !c.swept);
  }
}

// The private folder goes at a normal quit, with whatever a conversion left in it.
TEST(Leftovers, PrivateFolderIsRemovedAtQuit) {
  TempDir dir;
  TmpdirOverride tmpdir(dir.path());
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // In a child, so this process keeps its own private folder for the other tests.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const fs::path& folder = shell::private_temp_dir();
    test::write_file(folder / "audio.wav", std::string(1000, 'x'));
    std::string line = folder.string() + "\n";
    if (::write(pipe_fds[1], line.data(), line.size()) < 0) ::_exit(2);
    shell::remove_private_temp_dir();
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string made;
  char c;
  while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') made += c;
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(fs::path(made).parent_path(), dir.path());
  EXPECT_TRUE(fs::path(made).filename().string().starts_with("varnook-"));
  EXPECT_FALSE(fs::exists(made));
}

// An orderly quit ends the process without the destructors of the tasks still running (a sync
// exchange that has just answered holds its folder a moment longer): the folders they hold go
// with the quit all the same, wherever they were made.
TEST(Leftovers, HeldTempFoldersAreRemovedAtQuit) {
  TempDir dir;
  TmpdirOverride tmpdir(dir / "tmp");
  fs::create_directories(dir / "tmp");
  fs::create_directories(dir / "work");
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto* exchange = new shell::TempFolder();              // never destroyed, as at _Exit
    auto* unpacked = new shell::TempFolder(dir / "work");  // in a subsystem's work folder
    test::write_file(exchange->path() / "snapshot.db", "rows");
    static_cast<void>(unpacked);
    shell::run_shutdown_hooks();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
  EXPECT_TRUE(fs::is_empty(dir / "work"));
}

}  // namespace
