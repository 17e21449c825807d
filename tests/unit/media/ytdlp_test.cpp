/*
 * Runs the yt-dlp code against shell scripts that take its place on PATH, and at the end against
 * the real program with a local server. The small parsers for progress lines, stderr and addresses
 * are tested first, then download_audio, run_ytdlp and get_video_info, which start the child
 * process. A script leaves its arguments or its pid in files beside itself, and the tests read
 * them back to learn what was started and whether it has ended. Progress reaches the tests through
 * a RecordingEmitter, whose on_event hook also lets one test cancel in the middle of a download.
 */
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "media/media.h"
#include "media/ytdlp.h"
#include "media_fixtures.h"
#include "shell/json.h"

using media_test::FakeBinDir;
using media_test::RecordingEmitter;
using media_test::TempDir;
namespace fs = std::filesystem;

namespace {

// Keeps the order in which the events were sent and skips events of other names, so callers can
// compare the whole sequence.
std::vector<int> progress_values(const RecordingEmitter& events) {
  std::vector<int> out;
  for (auto& [name, payload] : events.events())
    if (name == "download-progress") out.push_back(shell::parse_json(payload)["progress"].get<int>());
  return out;
}

// A missing file reads as an empty string instead of failing, which the polling for a pid file
// further down relies on.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A fake yt-dlp that records its arguments beside itself, then runs `body`.
const char* kRecordArgs = "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/argv\"\n";

}  // namespace

TEST(DownloadProgressLine, PercentagesAndPaths) {
  struct Case {
    const char* name;
    const char* line;
    std::optional<int> progress;
    bool path;
  };
  // Percentages are rounded and then capped at 99, so 45.5 gives 46 and both 99.6 and 100 give 99.
  // The percentage is looked for before the path: a path containing "50%" is reported as progress
  // and not returned as the file. A number at the very start of the line does not count, nor does
  // a malformed one such as "1..2".
  const Case kCases[] = {
      {"RoundsUp", "[download]  45.5% of 3.00MiB at 1.00MiB/s", 46, false},
      {"RoundsDown", "[download]  44.4% of 3.00MiB", 44, false},
      {"HundredCapped", "[download] 100% of 3.00MiB", 99, false},
      {"NearlyHundred", "[download] 99.6%", 99, false},
      {"NumberAtStart", "45%", std::nullopt, false},
      {"LetterBeforePercent", "[download] N/A%", std::nullopt, false},
      {"TwoDots", "[download] 1..2%", std::nullopt, false},
      {"LonePoint", "[download] .%", std::nullopt, false},
      {"FirstOfTwo", "[x] 10% then 20%", 10, false},
      {"Path", "/tmp/varnook-x/tavesh_1.m4a", std::nullopt, true},
      {"PathWithPercentIsAPercentage", "/tmp/a 50%.m4a", 50, false},
      {"RelativeIsNoPath", "tavesh_1.m4a", std::nullopt, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingEmitter events;
    auto path = media::emit_download_progress(events, "j", c.line);
    EXPECT_EQ(path.has_value(), c.path);
    auto values = progress_values(events);
    // Comparing the whole vector also proves that one line sends no more than one event.
    if (c.progress) EXPECT_EQ(values, std::vector<int>{*c.progress});
    else EXPECT_TRUE(values.empty());
  }
}

TEST(StderrTail, KeepsTheLastTwentyNonEmptyLines) {
  std::vector<std::string> tail;
  // Each chunk holds one real line followed by a carriage return, an empty line and blanks, and
  // only the real line may take a place. Of 30 lines the last 20 stay, 11 to 30.
  for (int i = 1; i <= 30; ++i) media::push_stderr_tail(tail, "line " + std::to_string(i) + "\r\n\n  ");
  ASSERT_EQ(tail.size(), 20u);
  EXPECT_EQ(tail.front(), "line 11");
  EXPECT_EQ(tail.back(), "line 30");
  // Stderr lines win over the last line of output, which is used only when the tail is empty, as
  // in the next check. A missing exit code is written as None.
  EXPECT_EQ(media::ytdlp_failure(2, {"a", "b"}, "x"), "yt-dlp failed (code Some(2)): a\nb");
  EXPECT_EQ(media::ytdlp_failure(std::nullopt, {}, "last out"), "yt-dlp failed (code None): last out");
  EXPECT_EQ(media::ytdlp_failure(1, {}, ""), "yt-dlp failed (code Some(1)): ");
}

TEST(OutdatedError, PhrasesAndTheSetting) {
  media_test::Hooks on;
  media_test::Hooks off;
  off.update_enabled = [] { return false; };
  // The odd capitals show that the phrases match regardless of case.
  EXPECT_TRUE(media::is_ytdlp_outdated_error(on, "ERROR: Sign In To Confirm You're not a bot"));
  EXPECT_TRUE(media::is_ytdlp_outdated_error(on, "HTTP Error 403: Forbidden"));
  // The same text that counts above is refused once updates are switched off, so callers need no
  // check of the setting of their own.
  EXPECT_FALSE(media::is_ytdlp_outdated_error(off, "HTTP Error 403: Forbidden"));
  EXPECT_FALSE(media::is_ytdlp_outdated_error(on, "ERROR: Video unavailable"));
}

TEST(VideoAddress, OnlyHttpAndHttps) {
  EXPECT_NO_THROW(media::check_video_address("https://example.org/v"));
  EXPECT_NO_THROW(media::check_video_address("HTTP://example.org/v"));
  // The first two would be read by yt-dlp as options rather than addresses. "https:/x" lacks the
  // second slash, so the scheme name alone is not enough.
  for (const char* bad : {"-x", "--exec=id", "file:///etc/passwd", "ftp://h/x", "", "https:/x"}) {
    SCOPED_TRACE(bad);
    try {
      media::check_video_address(bad);
      ADD_FAILURE() << "accepted";
    } catch (const shell::Error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Unsupported video address: ") + bad);
    }
  }
}

TEST(DownloadAudio, FakeYtdlpProgressPathAndArguments) {
  FakeBinDir bin;
  TempDir out;
  fs::path file = out.path() / "tavesh_1.m4a";
  // Three progress lines come first, then the file is created, then its path is printed. The path
  // must exist by the time the call checks it.
  bin.add("yt-dlp", std::string(kRecordArgs) +
                        "echo '[download]  45.5% of 1MiB'\necho '[download]  45.9% of 1MiB'\n"
                        "echo '[download] 100% of 1MiB'\ntouch '" +
                        file.string() + "'\necho '" + file.string() + "'\n");
  RecordingEmitter events;
  shell::Paths paths{.data_dir = out.path()};
  // The output template points to /t while the script prints another folder, so the value returned
  // can only come from the printed line.
  std::string got =
      media::download_audio(paths, events, "https://example.org/watch?v=-x", "/t/tavesh_1.%(ext)s", "j", nullptr);
  EXPECT_EQ(got, file.string());
  // 0 is sent before yt-dlp reports anything. 45.5 and 45.9 both round to 46 and the repeat is not
  // sent again; 100 is held at 99.
  EXPECT_EQ(progress_values(events), (std::vector<int>{0, 46, 99}));
  // The "--" directly before the address ends the options, so nothing after it can be taken for
  // one.
  EXPECT_EQ(read_file(bin.dir() / "argv"),
            "--newline\n--progress\n--print\nafter_move:filepath\n-f\nbestaudio[ext=m4a]/bestaudio/best\n"
            "--no-playlist\n-o\n/t/tavesh_1.%(ext)s\n--\nhttps://example.org/watch?v=-x\n");
}

TEST(DownloadAudio, Failures) {
  TempDir out;
  shell::Paths paths{.data_dir = out.path()};
  struct Case {
    const char* name;
    std::string script;
    std::string error;
  };
  std::string many;
  for (int i = 1; i <= 25; ++i) many += "echo 'err " + std::to_string(i) + "' >&2\n";
  std::string last20;
  // Of the 25 stderr lines the tail keeps 6 to 25, joined by line breaks with none in front of the
  // first.
  for (int i = 6; i <= 25; ++i) last20 += (i > 6 ? "\n" : "") + std::string("err ") + std::to_string(i);
  // A script that kills itself has no exit code, hence None. The two middle failures exit with 0,
  // so success also needs a printed path and a file at that path. In the last case the byte 0xFF
  // is no valid UTF-8 and comes back as the replacement character, EF BF BD.
  const Case kCases[] = {
      {"ExitTwo", many + "exit 2\n", "yt-dlp failed (code Some(2)): " + last20},
      {"EmptyStderr", "echo 'last words'\nexit 1\n", "yt-dlp failed (code Some(1)): last words"},
      {"Killed", "kill -9 $$\n", "yt-dlp failed (code None): "},
      {"NoPath", "echo done\n", "Audio download failed: temp file not found."},
      {"MissingFile", "echo /nonexistent/tavesh_1.m4a\n", "Audio download failed: temp file not found."},
      {"BadUtf8", "printf 'x\\377y\\n' >&2\nexit 1\n", "yt-dlp failed (code Some(1)): x\xEF\xBF\xBDy"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeBinDir bin;
    bin.add("yt-dlp", c.script);
    RecordingEmitter events;
    try {
      media::download_audio(paths, events, "https://example.org/v", "/t/x.%(ext)s", "j", nullptr);
      ADD_FAILURE() << "no failure";
    } catch (const shell::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

TEST(DownloadAudio, RefusedAddressStartsNothing) {
  FakeBinDir bin;
  // The script does nothing but record its arguments, so a missing argv file proves that it never
  // ran.
  bin.add("yt-dlp", kRecordArgs);
  RecordingEmitter events;
  shell::Paths paths{.data_dir = bin.dir()};
  EXPECT_THROW(media::download_audio(paths, events, "--exec=touch /tmp/x", "/t/x.%(ext)s", "j", nullptr), shell::Error);
  EXPECT_FALSE(fs::exists(bin.dir() / "argv"));
  // Not even the first 0 may be sent, so the address has to be checked before any progress is
  // reported.
  EXPECT_TRUE(events.events().empty());
}

TEST(DownloadAudio, CancelEndsYtdlp) {
  FakeBinDir bin;
  // exec replaces the shell with sleep under the same pid, so the pid written to the file is that
  // of the process the cancel has to end.
  bin.add("yt-dlp", "echo $$ > \"$(dirname \"$0\")/pid\"\necho '[download]  10.0% of 1MiB'\nexec sleep 60\n");
  auto flag = std::make_shared<std::atomic<bool>>(false);
  RecordingEmitter events;
  // The flag is raised from inside the event for 10 percent, which guarantees that yt-dlp is
  // running when the cancel arrives.
  events.on_event = [&](const std::string&, const std::string& payload) {
    if (payload.find("\"progress\":10") != std::string::npos) flag->store(true);
  };
  shell::Paths paths{.data_dir = bin.dir()};
  try {
    media::download_audio(paths, events, "https://example.org/v", "/t/x.%(ext)s", "j", flag);
    ADD_FAILURE() << "no failure";
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(), "cancelled");
  }
  pid_t pid = std::stoi(read_file(bin.dir() / "pid"));
  // Checked right after the call has returned: the child must be gone by then, not some time
  // later.
  EXPECT_FALSE(media_test::process_alive(pid));
}

TEST(DownloadAudio, DownloadedCopyWinsOverTheCompanion) {
  FakeBinDir bin;
  TempDir data;
  // The companion fails and the downloaded copy succeeds, so the outcome alone tells which of the
  // two was run.
  bin.add("yt-dlp", "echo companion; exit 1\n");
  shell::Paths paths{.data_dir = data.path()};
  EXPECT_THROW(media::run_ytdlp(paths, {"--version"}), shell::Error);
  fs::path copy = data.path() / "yt-dlp-x86_64-unknown-linux-gnu";
  std::ofstream(copy) << "#!/bin/sh\necho 2099.01.01\n";
  // The copy is started as a program, so it needs the execute bit that a freshly written file
  // lacks.
  fs::permissions(copy, fs::perms::owner_all);
  EXPECT_EQ(media::run_ytdlp(paths, {"--version"}), "2099.01.01\n");
  fs::remove(copy);
  fs::create_directory(copy);  // a folder of that name is no copy
  EXPECT_THROW(media::run_ytdlp(paths, {"--version"}), shell::Error);
}

// A yt-dlp held by a network that never answers is ended at the limit, and the page is told why
// rather than waiting on it for as long as it hangs.
TEST(RunYtdlp, ARunPastItsLimitIsEndedAndSaidSo) {
  FakeBinDir bin;
  // The warning on stderr shows that the time limit has its own message, which replaces the usual
  // text built from the stderr tail.
  bin.add("yt-dlp", "echo 'WARNING: [youtube] still trying' >&2\nexec sleep 60\n");
  TempDir data;
  shell::Paths paths{.data_dir = data.path()};
  try {
    // The limit is one second against a sleep of 60, and the message below uses the singular for
    // it.
    media::run_ytdlp(paths, {"--dump-json", "--", "https://example.org/v"}, std::chrono::seconds(1));
    ADD_FAILURE() << "no failure";
  } catch (const shell::Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "The video site did not answer within 1 second: check your internet connection, then try again.");
  }
}

TEST(GetVideoInfo, OutdatedFailureUpdatesAndRetriesOnce) {
  FakeBinDir bin;
  TempDir data;
  shell::Paths paths{.data_dir = data.path()};
  bin.add("yt-dlp", "echo 'ERROR: Unable to extract uploader id' >&2\nexit 1\n");
  int updates = 0;
  media::MediaState state;
  media_test::Hooks hooks;
  // Stands in for the updater: it swaps the failing script for a working one and returns a
  // version, which tells get_video_info that a retry is worthwhile.
  hooks.update = [&]() -> std::optional<std::string> {
    ++updates;
    bin.add("yt-dlp", "echo '{\"title\":\"t\"}'\n");
    return "2099.01.01";
  };
  EXPECT_EQ(media::get_video_info(paths, state, hooks, "https://example.org/v", std::nullopt), "{\"title\":\"t\"}\n");
  // A retry that failed again must not lead to a second update, so the hook counts its calls.
  EXPECT_EQ(updates, 1);

  // With updates off the same failure goes straight back to the caller, as the plain stderr text
  // without the "yt-dlp failed" prefix.
  media_test::Hooks off;
  off.update_enabled = [] { return false; };
  bin.add("yt-dlp", "echo 'ERROR: Unable to extract uploader id' >&2\nexit 1\n");
  try {
    media::get_video_info(paths, state, off, "https://example.org/v", std::nullopt);
    ADD_FAILURE() << "no failure";
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(), "ERROR: Unable to extract uploader id\n");
  }
}

// A preview the page no longer shows (the learner typed another address) is ended by its id: the
// yt-dlp of that preview stops at once, and the other preview under way goes on.
TEST(GetVideoInfo, ACancelledPreviewEndsItsYtdlpOnly) {
  FakeBinDir bin;
  TempDir data;
  shell::Paths paths{.data_dir = data.path()};
  // Each run notes its pid under the video's name, then waits for the network that never answers.
  bin.add("yt-dlp",
          "for a; do v=$a; done\n"
          "echo $$ > \"$(dirname \"$0\")/pid-${v##*/}\"\n"
          "while [ ! -f \"$(dirname \"$0\")/go\" ]; do sleep 0.05; done\n"
          "echo '{\"title\":\"'${v##*/}'\"}'\n");
  media::MediaState state;
  media_test::Hooks hooks;
  // Each preview runs on its own thread, and errors become the returned text so that both outcomes
  // can be compared as strings. The video and id are captured by value because they are parameters
  // that end with this call, while the thread goes on.
  auto preview = [&](const std::string& video, const std::string& id) {
    return std::async(std::launch::async, [&, video, id] {
      try {
        return media::get_video_info(paths, state, hooks, "https://example.org/" + video, id);
      } catch (const shell::Error& e) {
        return std::string(e.what());
      }
    });
  };
  // Polls up to 400 times at 25 milliseconds, about 10 seconds. If the file is still empty then,
  // stoi throws and the test fails instead of hanging.
  auto pid_of = [&](const std::string& video) {
    const fs::path file = bin.dir() / ("pid-" + video);
    for (int i = 0; i < 400 && read_file(file).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return std::stoi(read_file(file));
  };
  auto old = preview("old", "preview-1");
  auto shown = preview("shown", "preview-2");
  // Both pids are awaited before the cancel, so both children are surely running when one of them
  // is ended.
  const pid_t old_pid = pid_of("old");
  const pid_t shown_pid = pid_of("shown");
  media::cancel_transcription(state, "preview-1");
  EXPECT_EQ(old.get(), "cancelled");
  EXPECT_FALSE(media_test::process_alive(old_pid));
  EXPECT_TRUE(media_test::process_alive(shown_pid));
  // The remaining script loops until this file exists, so creating it lets the second preview
  // finish normally.
  std::ofstream(bin.dir() / "go").put('\n');
  EXPECT_EQ(shown.get(), "{\"title\":\"shown\"}\n");
  EXPECT_EQ(state.transcription_cancels.count(), 0u);  // a preview is no transcription
}

// Debian's yt-dlp against a stand-in server on 127.0.0.1 serving ffmpeg-made audio.
TEST(RealYtdlp, DownloadsAndDescribesTheStandInsFile) {
  const auto& files = media_test::media_files();
  media_test::StandIn standin;
  std::ifstream in(files.speech_m4a, std::ios::binary);
  standin.serve_file("/speech.m4a", std::string((std::istreambuf_iterator<char>(in)), {}), "audio/mp4");
  TempDir data;
  shell::Paths paths{.data_dir = data.path()};
  RecordingEmitter events;
  std::string url = standin.base_url() + "/speech.m4a";
  // The template leaves the extension open, and yt-dlp fills in m4a from what the server offers.
  std::string got =
      media::download_audio(paths, events, url, (data.path() / "tavesh_1.%(ext)s").string(), "j", nullptr);
  EXPECT_EQ(got, (data.path() / "tavesh_1.m4a").string());
  // Equal sizes show that the audio was stored as served and not converted on the way.
  EXPECT_EQ(fs::file_size(got), fs::file_size(files.speech_m4a));
  auto values = progress_values(events);
  // How many progress lines the real program prints is not fixed, so only the rules are checked:
  // the first value is 0, values do not fall, and none passes 99.
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.front(), 0);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_LE(values.back(), 99);

  media::MediaState state;
  media_test::Hooks hooks;
  shell::Json info = shell::parse_json(media::get_video_info(paths, state, hooks, url, std::nullopt));
  EXPECT_EQ(info["title"], "speech");
  EXPECT_EQ(info["url"], url);
}
