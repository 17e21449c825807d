#include "shell/upload_route.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "shell/json.h"
#include "shell/shell.h"
#include "support/temp_dir.h"

namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

const std::string kToken(64, 'a');
const std::string kOrigin = "http://localhost:4123";

shell::UploadRules rules(const TempDir& dir) { return {kToken, kOrigin, 1000, dir.path()}; }

TEST(UploadRoute, FileNamesAreOneComponentOfValidText) {
  struct Case {
    std::string encoded;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {"talk.mp4", "talk.mp4"},
      {"Le%20Pain%20%C3%A9t%C3%A9.epub", "Le Pain été.epub"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"%2E%2E", std::nullopt},
      {"a%2Fb.epub", std::nullopt},
      {"a/b.epub", std::nullopt},
      {"nul%00.epub", std::nullopt},
      {"bad%C0%AF.epub", std::nullopt},
      {"cut%4", std::nullopt},
      {"odd%zz", std::nullopt},
      {std::string(256, 'x'), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::upload_file_name(c.encoded), c.name) << c.encoded;
}

TEST(UploadRoute, RefusesWhatItWillNotTakeWithItsReason) {
  TempDir dir;
  struct Case {
    std::string origin;
    std::string token;
    std::string name;
    std::optional<uint64_t> length;
    int status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"http://localhost:9", kToken, "a.epub", 10, 403, "Forbidden"},
      {kOrigin, std::string(64, 'b'), "a.epub", 10, 403, "Forbidden"},
      {kOrigin, "", "a.epub", 10, 403, "Forbidden"},
      {kOrigin, kToken, "a.epub", std::nullopt, 411, "The file's length is missing: send it again."},
      {kOrigin, kToken, "a%2Fb", 10, 400, "The file's name is missing or is not a file name."},
      {kOrigin, kToken, "big.mkv", 1001, 413,
       "“big.mkv” is too large to open here: it is 1001 bytes, and the most the app takes is 1000 bytes."},
  };
  for (const Case& c : cases) {
    shell::UploadStart start = shell::begin_upload(rules(dir), c.origin, c.token, c.name, c.length);
    ASSERT_TRUE(start.refusal) << c.name;
    EXPECT_EQ(start.refusal->status, c.status) << c.name;
    EXPECT_EQ(start.refusal->body, c.text) << c.name;
    EXPECT_FALSE(start.file);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a refused upload leaves no file";
}

TEST(UploadRoute, AFileIsWrittenUnderItsNameAndKeptWithItsCompanions) {
  TempDir dir;
  // Asked first: neither refused nor made.
  shell::UploadStart asked = shell::begin_upload(rules(dir), kOrigin, kToken, "dict.ifo", 5, true);
  EXPECT_FALSE(asked.refusal);
  EXPECT_FALSE(asked.file);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  shell::UploadStart start = shell::begin_upload(rules(dir), kOrigin, kToken, "dict.ifo", 5);
  ASSERT_TRUE(start.file);
  std::string error;
  ASSERT_TRUE(shell::write_upload(*start.file, "hello", 5, error)) << error;
  const shell::HttpAnswer answer = shell::finish_upload(std::move(*start.file));
  EXPECT_EQ(answer.status, 200);
  const std::string path = shell::parse_json(answer.body)["path"].get<std::string>();
  EXPECT_EQ(std::filesystem::path(path).filename(), "dict.ifo");
  EXPECT_EQ(std::filesystem::path(path).parent_path().parent_path(), dir.path());
  EXPECT_EQ(read_file(path), "hello");

  // The .idx goes beside it; a second file of one name, or one beside a path never answered, does not.
  shell::UploadStart idx = shell::begin_upload(rules(dir), kOrigin, kToken, "dict.idx", 3, false, path);
  ASSERT_TRUE(idx.file);
  ASSERT_TRUE(shell::write_upload(*idx.file, "idx", 3, error));
  shell::finish_upload(std::move(*idx.file));
  EXPECT_EQ(read_file(std::filesystem::path(path).parent_path() / "dict.idx"), "idx");
  shell::UploadStart twice = shell::begin_upload(rules(dir), kOrigin, kToken, "dict.idx", 3, false, path);
  ASSERT_TRUE(twice.refusal);
  EXPECT_EQ(twice.refusal->status, 409);
  shell::UploadStart stranger =
      shell::begin_upload(rules(dir), kOrigin, kToken, "x.idx", 3, false, (dir.path() / "elsewhere/x.ifo").string());
  ASSERT_TRUE(stranger.refusal);
  EXPECT_EQ(stranger.refusal->body, "“x.idx” cannot join a file the app did not receive.");

  // A body that never came whole leaves nothing.
  shell::UploadStart cut = shell::begin_upload(rules(dir), kOrigin, kToken, "cut.epub", 9);
  ASSERT_TRUE(cut.file);
  const std::filesystem::path cut_folder = cut.file->path.parent_path();
  shell::abandon_upload(*cut.file);
  EXPECT_FALSE(std::filesystem::exists(cut_folder));
}

// A file the page sent becomes a lesson's media: it moves out of the run's upload folder into a
// folder of its own that outlives the run, renamed on one file system and copied across two
// (/dev/shm is a tmpfs where the machine has one). A path the app did not receive stays as it is.
TEST(UploadRoute, AFileSentIsKeptOutsideTheRun) {
  struct Case {
    const char* name;
    std::filesystem::path uploads;  // empty: inside the test's folder
  };
  const Case kCases[] = {{"OneFileSystem", {}}, {"TwoFileSystems", "/dev/shm"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (!c.uploads.empty() && !std::filesystem::is_directory(c.uploads)) continue;
    TempDir dir;
    shell::UploadRules sent_rules = rules(dir);
    if (!c.uploads.empty()) sent_rules.folder = c.uploads;
    shell::UploadStart start = shell::begin_upload(sent_rules, kOrigin, kToken, "talk.mp3", 5);
    ASSERT_TRUE(start.file);
    std::string error;
    ASSERT_TRUE(shell::write_upload(*start.file, "sound", 5, error)) << error;
    const std::string path =
        shell::parse_json(shell::finish_upload(std::move(*start.file)).body)["path"].get<std::string>();

    const std::filesystem::path into = dir.path() / "kept";
    const std::optional<std::filesystem::path> kept = shell::keep_upload(path, into);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->filename(), "talk.mp3");
    EXPECT_EQ(kept->parent_path().parent_path(), into);
    EXPECT_EQ(read_file(*kept), "sound");
    EXPECT_FALSE(std::filesystem::exists(path));
    // Nothing else is left in the folder: no work folder, no second copy.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(into), {}), 1);
    // Kept once: asked again, it is no longer where the app received it.
    EXPECT_THROW(shell::keep_upload(path, into), shell::Error);
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
  }
  TempDir dir;
  write_file(dir.path() / "own.mp3", "mine");
  EXPECT_EQ(shell::keep_upload((dir.path() / "own.mp3").string(), dir.path() / "kept"), std::nullopt);
  EXPECT_EQ(read_file(dir.path() / "own.mp3"), "mine");
}

}  // namespace
