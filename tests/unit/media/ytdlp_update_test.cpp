// yt-dlp updates against a GitHub stand-in: the release record, SHA2-256SUMS and the Linux
// asset, a shell script that prints its tag for "--version" and a video record otherwise.

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "media/media.h"
#include "media/ytdlp.h"
#include "media_fixtures.h"
#include "shell/digest.h"
#include "support/error_text.h"
#include "support/run_program.h"
#include "support/virtual_clock.h"
#include "unit/shell/http_stand_in.h"

using media_test::FakeBinDir;
using media_test::RecordingEmitter;
using media_test::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The tag is part of the script, so each release has its own digest, and both the version and the
// title tell which release was run.
std::string asset_script(const std::string& tag) {
  return "#!/bin/sh\nif [ \"$1\" = --version ]; then echo " + tag + "; exit 0; fi\necho '{\"title\":\"" + tag +
         "\"}'\n";
}

// GitHub's two hosts in one server. What it serves is set per test; it counts the release-record
// queries.
class GithubStandIn {
 public:
  // Each value picks one form of the line for yt-dlp_linux: the right digest, a wrong one, a
  // listing without that name, the right digest in capitals, and the right digest with the star
  // that marks binary mode.
  enum class Sums { Right, Wrong, Unlisted, Capitals, Starred };

  // Routes are registered before the server starts. The handlers run on the server's threads while
  // the test changes the answers, so shared settings are read under the lock and the counters are
  // atomic.
  GithubStandIn() {
    server_.server().Get("/repos/yt-dlp/yt-dlp/releases/latest",
                         [this](const httplib::Request&, httplib::Response& res) {
                           ++queries_;
                           std::lock_guard lock(mu_);
                           res.status = api_status_;
                           res.set_content(release_record_, "application/json");
                         });
    server_.server().Get(R"(/yt-dlp/yt-dlp/releases/download/([^/]+)/([^/]+))",
                         [this](const httplib::Request& req, httplib::Response& res) {
                           // Counts every request for a release file, the listing as well as the
                           // asset, so 0 means that no download was even tried.
                           ++downloads_;
                           const std::string tag = req.matches[1], file = req.matches[2];
                           std::lock_guard lock(mu_);
                           const std::string asset = asset_script(tag);
                           if (file == "yt-dlp_linux") return res.set_content(asset, "application/octet-stream");
                           // The cast to void lets the status be set and the handler left in one
                           // statement, as the lambda returns nothing.
                           if (file != "SHA2-256SUMS") return void(res.status = 404);
                           std::string digest = shell::sha256_hex(asset);
                           std::string listing;
                           switch (sums_) {
                             case Sums::Right:
                               // This line ends in a carriage return and a line feed, so a parser
                               // that kept the carriage return would miss the asset name.
                               listing = digest + "  yt-dlp_linux\r\n";
                               break;
                             case Sums::Wrong:
                               listing = std::string(64, '0') + "  yt-dlp_linux\n";
                               break;
                             case Sums::Unlisted:
                               // The digest is right but stands beside another name, so a search
                               // for the digest alone, or for the start of the name, would wrongly
                               // accept it.
                               listing = digest + "  yt-dlp\n";
                               break;
                             case Sums::Capitals:
                               for (char& c : digest)
                                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                               listing = digest + "  yt-dlp_linux\n";
                               break;
                             case Sums::Starred:
                               listing = digest + " *yt-dlp_linux\n";
                               break;
                           }
                           // A line for yt-dlp.exe with the right digest always comes first, so
                           // the lookup has to pick its line by the full name and not take the
                           // first one.
                           res.set_content(digest + "  yt-dlp.exe\n" + listing, "text/plain");
                         });
    // The address is known only after the start. Both variables get the same one because this
    // server plays both hosts.
    base_ = server_.start();
    ::setenv("TAVESH_GITHUB_API_URL", base_.c_str(), 1);
    ::setenv("TAVESH_GITHUB_DOWNLOAD_URL", base_.c_str(), 1);
  }
  // Without this, later tests in the same process would still be sent to a server that is gone.
  ~GithubStandIn() {
    ::unsetenv("TAVESH_GITHUB_API_URL");
    ::unsetenv("TAVESH_GITHUB_DOWNLOAD_URL");
  }
  // Goes through record() with its default status, so it also ends a failure that an earlier
  // record() call had set.
  void latest(const std::string& tag) { record(R"({"tag_name":")" + tag + R"(","name":"yt-dlp )" + tag + "\"}"); }
  // Takes any body and status, so a test can serve a malformed record or an error answer.
  void record(std::string json, int status = 200) {
    std::lock_guard lock(mu_);
    release_record_ = std::move(json);
    api_status_ = status;
  }
  void sums(Sums mode) {
    std::lock_guard lock(mu_);
    sums_ = mode;
  }
  int queries() const { return queries_; }
  int downloads() const { return downloads_; }

 private:
  std::mutex mu_;
  std::string release_record_ = R"({"tag_name":"2099.01.01"})";
  int api_status_ = 200;
  Sums sums_ = Sums::Right;
  std::atomic<int> queries_{0};
  std::atomic<int> downloads_{0};
  // Declared after the lock, the settings and the counters, so it is destroyed before them; its
  // handlers reach all of those through this object.
  test::StandIn server_;
  std::string base_;
};

// Gives each test its own program folder, data folder, server and clock. Member order matters:
// paths_ is built from data_ and updates_ from clock_, so each must come after what it uses. Time
// moves only when a test advances clock_ or the code under test waits on it.
class YtdlpUpdate : public ::testing::Test {
 protected:
  fs::path copy() const { return data_.path() / "yt-dlp-x86_64-unknown-linux-gnu"; }
  // Names in the data folder, so a leftover download folder shows.
  std::vector<std::string> data_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_.path())) names.push_back(entry.path().filename().string());
    return names;
  }
  // Runs whichever yt-dlp is in force, so the answer shows whether the companion or the downloaded
  // copy would be used.
  std::string version() { return media::installed_ytdlp_version(paths_); }

  FakeBinDir bin_;
  TempDir data_;
  shell::Paths paths_{.data_dir = data_.path()};
  GithubStandIn github_;
  test::VirtualClock clock_;
  media::YtdlpUpdates updates_{clock_};
  RecordingEmitter events_;
};

TEST(FindAssetSha256, LineRules) {
  // A line needs a digest and a name split by blanks or a tab, and the first exact match wins, so
  // "ccc" is taken before "ddd". The star is treated as part of the name, which is why "bbb" is
  // passed over, and text after the name is ignored.
  const std::string sums =
      "aaa  yt-dlp\n"
      "bbb *yt-dlp_linux\n"
      "lonely\n"
      "ccc\tyt-dlp_linux  extra\r\n"
      "ddd yt-dlp_linux\n";
  EXPECT_EQ(media::find_asset_sha256(sums, "yt-dlp_linux"), "ccc");
  EXPECT_EQ(media::find_asset_sha256(sums, "yt-dlp"), "aaa");
  EXPECT_EQ(media::find_asset_sha256(sums, "YT-DLP"), std::nullopt);
  // "lonely" is the only field on its line, so it is a digest without a name and not a name that
  // can be found.
  EXPECT_EQ(media::find_asset_sha256(sums, "lonely"), std::nullopt);
  EXPECT_EQ(media::find_asset_sha256("", "yt-dlp"), std::nullopt);
}

TEST_F(YtdlpUpdate, InstallChecksTheListedDigest) {
  struct Case {
    const char* name;
    GithubStandIn::Sums sums;
    std::string error;  // empty: installed
  };
  const std::string asset = asset_script("2099.02.02");
  const std::string digest = shell::sha256_hex(asset);
  // The digest is compared as text, so the same value in capitals counts as a mismatch and the
  // message shows both spellings.
  std::string capitals = digest;
  for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The successful case must stay last: it leaves a copy in the data folder, which would break the
  // checks for an empty folder and the companion's version in a case after it.
  const Case kCases[] = {
      {"Unlisted", GithubStandIn::Sums::Unlisted,
       "SHA2-256SUMS for release 2099.02.02 does not list asset yt-dlp_linux"},
      {"Starred", GithubStandIn::Sums::Starred, "SHA2-256SUMS for release 2099.02.02 does not list asset yt-dlp_linux"},
      {"Wrong", GithubStandIn::Sums::Wrong,
       "SHA-256 mismatch for yt-dlp_linux: expected " + std::string(64, '0') + ", got " + digest},
      {"Capitals", GithubStandIn::Sums::Capitals,
       "SHA-256 mismatch for yt-dlp_linux: expected " + capitals + ", got " + digest},
      {"Right", GithubStandIn::Sums::Right, ""},
  };
  bin_.add("yt-dlp", "echo 2023.03.04\n");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    github_.sums(c.sums);
    // Empties the recorder so that the checks below see only the events of this case.
    events_.take();
    std::string got = test::error_of([&] { media::install_ytdlp_release(paths_, events_, updates_, "2099.02.02"); });
    if (!c.error.empty()) {
      EXPECT_EQ(got, c.error);
      EXPECT_EQ(version(), "2023.03.04");  // the companion still runs
      EXPECT_TRUE(data_files().empty());   // nothing unverified left behind
      EXPECT_TRUE(events_.events().empty());
      continue;
    }
    EXPECT_EQ(got, "no error");
    EXPECT_EQ(version(), "2099.02.02");
    EXPECT_EQ(test::read_file(copy()), asset);
    // The copy must be executable to run at all, and only the owner may change it.
    EXPECT_EQ(fs::status(copy()).permissions() & fs::perms::all, fs::perms(0755));
    // An exact list rather than a search: the folder used while downloading has to be gone as
    // well.
    EXPECT_EQ(data_files(), std::vector<std::string>{"yt-dlp-x86_64-unknown-linux-gnu"});
    EXPECT_EQ(events_.events(), (std::vector<test::Event>{{"ytdlp-updated", R"({"version":"2099.02.02"})"}}));
  }
}

TEST_F(YtdlpUpdate, VersionIsCheckedBeforeItEntersAnAddress) {
  // The version becomes part of a download address, so slashes, an empty text, blanks, a question
  // mark and percent escapes are refused before an address is built.
  for (const char* bad : {"../../evil", "", "2099.01.01/../x", "a b", "2099?x=1", "%2e%2e"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(test::error_of([&] { media::install_ytdlp_release(paths_, events_, updates_, bad); }),
              std::string("invalid yt-dlp version: ") + bad);
  }
  // One character over 64. The text is digits only, so it is the length that gets it refused.
  EXPECT_EQ(test::error_of([&] { media::install_ytdlp_release(paths_, events_, updates_, std::string(65, '1')); }),
            "invalid yt-dlp version: " + std::string(65, '1'));
  // The server was never asked for a file, so the refusals came from the check and not from a
  // failed download.
  EXPECT_EQ(github_.downloads(), 0);
}

TEST_F(YtdlpUpdate, LatestVersionFromTheReleaseRecord) {
  github_.latest("2099.03.03");
  EXPECT_EQ(media::fetch_latest_ytdlp_version(), "2099.03.03");
  // A missing tag, a tag that is a number and a body that is an array all end in the same message,
  // so a record of another shape does not surface as a JSON error.
  for (const char* record : {R"({"name":"x"})", R"({"tag_name":5})", R"([])"}) {
    github_.record(record);
    EXPECT_EQ(test::error_of([] { media::fetch_latest_ytdlp_version(); }), "missing tag_name in GitHub response");
  }
  // The status is looked at before the record: "{}" would otherwise give the message about the
  // missing tag, without the 500.
  github_.record("{}", 500);
  EXPECT_NE(test::error_of([] { media::fetch_latest_ytdlp_version(); }).find("500"), std::string::npos);
}

TEST_F(YtdlpUpdate, ResetRemovesOnlyTheDownloadedCopy) {
  bin_.add("yt-dlp", "echo 2023.03.04\n");
  // No copy exists yet, and resetting must then be a quiet no-op and not an error.
  media::reset_ytdlp_to_bundled(paths_);  // nothing to reset
  media::install_ytdlp_release(paths_, events_, updates_, "2099.01.01");
  EXPECT_EQ(version(), "2099.01.01");
  media::reset_ytdlp_to_bundled(paths_);
  EXPECT_FALSE(fs::exists(copy()));
  EXPECT_EQ(version(), "2023.03.04");
  // The reset must leave this folder standing, and the companion must still be chosen with it in
  // the way.
  fs::create_directory(copy());  // a folder of that name is no copy
  media::reset_ytdlp_to_bundled(paths_);
  EXPECT_TRUE(fs::is_directory(copy()));
  EXPECT_EQ(version(), "2023.03.04");
}

TEST_F(YtdlpUpdate, AutomaticUpdateComparesVersionsAsText) {
  struct Case {
    const char* name;
    const char* companion;  // script body of the shipped yt-dlp
    std::optional<std::string> installed;
  };
  // Versions are compared character by character. "2099.01.01.1" begins with the whole release tag
  // and is longer, so it sorts after it and nothing is installed; "2100" beats "2099" at the
  // second digit. A companion whose version cannot be read is treated as outdated.
  const Case kCases[] = {
      {"Equal", "echo 2099.01.01\n", std::nullopt},    {"LongerIsNewer", "echo 2099.01.01.1\n", std::nullopt},
      {"Newer", "echo 2100.01.01\n", std::nullopt},    {"Older", "echo 2023.03.04\n", "2099.01.01"},
      {"VersionUnreadable", "exit 3\n", "2099.01.01"},
  };
  github_.latest("2099.01.01");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Clears what an earlier case installed, since that copy would be asked for its version
    // instead of the script; removing a missing file is no error.
    fs::remove(copy());
    bin_.add("yt-dlp", c.companion);
    // Every case gets a new pause state. The clock stands still here, so with a shared one the
    // query of the first case would silence all later ones.
    media::YtdlpUpdates fresh(clock_);
    events_.take();
    EXPECT_EQ(media::auto_update_ytdlp(paths_, events_, fresh), c.installed);
    if (!c.installed) {
      EXPECT_TRUE(events_.events().empty());
      EXPECT_FALSE(fs::exists(copy()));
      continue;
    }
    // The page is told before the download starts and again once the copy is in place, in this
    // order.
    EXPECT_EQ(events_.events(), (std::vector<test::Event>{{"ytdlp-updating", R"({"version":"2099.01.01"})"},
                                                          {"ytdlp-updated", R"({"version":"2099.01.01"})"}}));
    EXPECT_EQ(version(), "2099.01.01");
  }
}

TEST_F(YtdlpUpdate, OneQueryPerHalfHourAfterASuccessfulOne) {
  bin_.add("yt-dlp", "echo 2099.01.01\n");
  // A server failure twice in a row: both calls must ask again, as only an answered query starts
  // the pause.
  github_.record("{}", 503);
  EXPECT_EQ(media::auto_update_ytdlp(paths_, events_, updates_), std::nullopt);
  EXPECT_EQ(media::auto_update_ytdlp(paths_, events_, updates_), std::nullopt);
  EXPECT_EQ(github_.queries(), 2);  // a failed query starts no pause

  github_.latest("2099.01.01");
  // The installed version equals the latest, so nothing is installed, but the query succeeded and
  // the pause starts here.
  EXPECT_EQ(media::auto_update_ytdlp(paths_, events_, updates_), std::nullopt);
  EXPECT_EQ(github_.queries(), 3);
  // A newer release is offered before the clock moves, so the empty result at 1799 seconds can
  // only come from the pause.
  github_.latest("2099.05.05");
  clock_.advance(1799s);
  EXPECT_EQ(media::auto_update_ytdlp(paths_, events_, updates_), std::nullopt);
  EXPECT_EQ(github_.queries(), 3);
  // That makes exactly 1800 seconds, and the pause is over at the limit itself, not one second
  // after it.
  clock_.advance(1s);
  EXPECT_EQ(media::auto_update_ytdlp(paths_, events_, updates_), "2099.05.05");
  EXPECT_EQ(github_.queries(), 4);
}

TEST_F(YtdlpUpdate, FailedInstallIsReportedAndPausesToo) {
  bin_.add("yt-dlp", "echo 2023.03.04\n");
  github_.latest("2099.01.01");
  // The query will succeed and the install will fail on the digest, which separates the two steps
  // for the checks below.
  github_.sums(GithubStandIn::Sums::Wrong);
  EXPECT_EQ(media::auto_update_ytdlp(paths_, events_, updates_), std::nullopt);
  const std::string error = "SHA-256 mismatch for yt-dlp_linux: expected " + std::string(64, '0') + ", got " +
                            shell::sha256_hex(asset_script("2099.01.01"));
  // The failure goes to the page as an event and the caller just gets no version, so an automatic
  // update does not throw for a bad download.
  EXPECT_EQ(events_.events(), (std::vector<test::Event>{{"ytdlp-updating", R"({"version":"2099.01.01"})"},
                                                        {"ytdlp-update-failed", R"({"error":")" + error + "\"}"}}));
  // The pause counts from the query and not from the install, so a release that cannot be
  // installed is not fetched again at every call.
  EXPECT_EQ(media::auto_update_ytdlp(paths_, events_, updates_), std::nullopt);
  EXPECT_EQ(github_.queries(), 1);
}

TEST_F(YtdlpUpdate, StartUpTaskWaitsAndHonoursTheSetting) {
  bin_.add("yt-dlp", "echo 2023.03.04\n");
  github_.latest("2099.01.01");
  media_test::Hooks off;
  off.update_enabled = [] { return false; };
  // With the setting off the task ends without asking the server, although it has waited first.
  media::ytdlp_update_task(paths_, events_, updates_, off, clock_);
  EXPECT_EQ(github_.queries(), 0);
  media_test::Hooks on;
  media::ytdlp_update_task(paths_, events_, updates_, on, clock_);
  // One wait of 20 seconds for each of the two runs, the switched-off one included. The virtual
  // clock records them, so the test itself does not take that long.
  EXPECT_EQ(clock_.waits(), (std::vector<std::chrono::milliseconds>{20s, 20s}));
  EXPECT_EQ(version(), "2099.01.01");
}

// The video-information command with the real updater behind its seam: an outdated failure
// installs the newer release and retries once; within the pause it neither queries nor retries.
TEST_F(YtdlpUpdate, VideoInfoUpdatesAndRetriesOnce) {
  // With "--version" the script answers and leaves at the echo; any other call falls through to
  // the error, whose wording counts as an outdated yt-dlp.
  bin_.add("yt-dlp",
           "[ \"$1\" = --version ] && echo 2023.03.04 && exit 0\n"
           "echo 'ERROR: [youtube] x: Unable to extract uploader id' >&2\nexit 1\n");
  github_.latest("2099.01.01");
  media::MediaState state;
  media_test::Hooks hooks;
  // Joins the real updater to the command, so the retry depends on whether auto_update_ytdlp
  // returns a version.
  hooks.update = [&] { return media::auto_update_ytdlp(paths_, events_, updates_); };
  // The title is the release tag, which only the downloaded copy prints, so the second attempt ran
  // the new program.
  EXPECT_EQ(media::get_video_info(paths_, state, hooks, "https://example.org/v", std::nullopt),
            "{\"title\":\"2099.01.01\"}\n");
  EXPECT_EQ(github_.queries(), 1);

  // Removing the copy brings the failing companion back while the pause is still running. The
  // updater then returns nothing, so the first error goes to the caller unchanged.
  media::reset_ytdlp_to_bundled(paths_);
  EXPECT_EQ(test::error_of([&] { media::get_video_info(paths_, state, hooks, "https://example.org/v", std::nullopt); }),
            "ERROR: [youtube] x: Unable to extract uploader id\n");
  EXPECT_EQ(github_.queries(), 1);
}

// The commands as the front end calls them, through varnook-invoke with its own data folder.
TEST_F(YtdlpUpdate, CommandsThroughTheCommandTable) {
  bin_.add("yt-dlp", "echo 2023.03.04\n");
  github_.latest("2099.04.04");
  // Commands follow each other as pairs of name and JSON arguments in one run. The child process
  // inherits the changed PATH and the two server variables, so it meets the same companion and
  // server as this test.
  const std::string out =
      test::run_program({(fs::path(VARNOOK_BINARY_DIR) / "varnook-invoke").string(), "get_installed_ytdlp_version",
                         "{}", "get_latest_ytdlp_version", "{}", "download_ytdlp_update", R"({"version":"2099.04.04"})",
                         "get_installed_ytdlp_version", "{}", "download_ytdlp_update", R"({"version":"../x"})",
                         "reset_ytdlp_to_bundled", "{}", "get_installed_ytdlp_version", "{}"},
                        {"XDG_DATA_HOME=" + data_.path().string()}, test::kAnswerExits);
  // Answers come in the order of the commands, and the event stands before the answer of the
  // command that sent it. The refused version gives an error line but does not stop the commands
  // after it, and the last answer is the companion's version again.
  EXPECT_EQ(out,
            "{\"ok\":true,\"v\":\"2023.03.04\"}\n"
            "{\"ok\":true,\"v\":\"2099.04.04\"}\n"
            "{\"event\":\"ytdlp-updated\",\"payload\":{\"version\":\"2099.04.04\"}}\n"
            "{\"ok\":true,\"v\":null}\n"
            "{\"ok\":true,\"v\":\"2099.04.04\"}\n"
            "{\"ok\":false,\"e\":\"invalid yt-dlp version: ../x\"}\n"
            "{\"ok\":true,\"v\":null}\n"
            "{\"ok\":true,\"v\":\"2023.03.04\"}\n");
}

}  // namespace
