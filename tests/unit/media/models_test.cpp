#include <fstream>

#include <gtest/gtest.h>

#include "media/media.h"
#include "media/model_files.h"
#include "media_fixtures.h"
#include "shell/json.h"

using media_test::RecordingEmitter;
using media_test::StandIn;
using media_test::TempDir;
namespace fs = std::filesystem;

namespace {

// 3 MiB + 1 byte of a repeating pattern, and its SHA-256 (worked out once outside the code under test).
std::string model_body() {
  std::string body(3 * 1024 * 1024 + 1, '\0');
  // 251 is prime, so the pattern doesn't line up with power-of-two blocks: a lost block or two
  // swapped neighbours change the bytes and with them the digest. The one byte past 3 MiB leaves a
  // last piece that fills no such block.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
  return body;
}
const char* kBodyDigest = "fc66cb381d8de4396b685896bfef3b1811ca920b052873bea5227a354fd64f37";

media::ModelSource source_for(const StandIn& standin, const std::optional<std::string>& digest) {
  // The lookup ignores its argument and answers the same digest for any model; nullopt stands for
  // a model without a known digest.
  return {standin.base_url() + "/owner", [digest](const std::string&) { return digest; }};
}

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so sorting makes the lists comparable. A missing folder gives
  // an empty list through ec.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(DownloadModel, InstallsAVerifiedFileWithProgress) {
  StandIn standin;
  standin.serve_file("/owner/whisper.cpp/resolve/main/ggml-test.bin", model_body(), "application/octet-stream");
  TempDir data;
  shell::Paths paths{.data_dir = data.path()};
  media::MediaState state;
  RecordingEmitter events;
  media::download_model_from(source_for(standin, std::string(kBodyDigest)), paths, events, state, "test");
  EXPECT_EQ(files_in(data.path() / "models"), std::vector<std::string>{"ggml-test.bin"});
  EXPECT_EQ(fs::file_size(data.path() / "models/ggml-test.bin"), 3u * 1024 * 1024 + 1);
  auto all = events.events();
  ASSERT_GE(all.size(), 2u);
  // 3145729 bytes over 1048576 is a hair above 3, shown as 3 in whole megabytes. The finished
  // figures must come twice, as the last two events.
  EXPECT_EQ(all.back().second, "{\"percent\":100,\"downloaded_mb\":3,\"total_mb\":3}");
  EXPECT_EQ(all[all.size() - 2].second, "{\"percent\":100,\"downloaded_mb\":3,\"total_mb\":3}");
  // Starts below 0 so that a first event of 0 percent passes; equal neighbours are allowed, as the
  // two closing events at 100 need.
  int last = -1;
  for (auto& [name, payload] : all) {
    EXPECT_EQ(name, "model-download-progress");
    int percent = shell::parse_json(payload)["percent"].get<int>();
    EXPECT_GE(percent, last);
    last = percent;
  }
  EXPECT_FALSE(state.whisper_download_cancel.running());

  // Anything already at the path: no request, no event.
  int before = standin.requests();
  RecordingEmitter again;
  media::download_model_from(source_for(standin, std::string(kBodyDigest)), paths, again, state, "test");
  EXPECT_EQ(standin.requests(), before);
  EXPECT_TRUE(again.events().empty());
  EXPECT_TRUE(media::check_model(paths, "test"));
}

TEST(DownloadModel, WrongDigestLeavesNothingInstalled) {
  StandIn standin;
  standin.serve_file("/owner/whisper.cpp/resolve/main/ggml-test.bin", model_body(), "application/octet-stream");
  TempDir data;
  shell::Paths paths{.data_dir = data.path()};
  media::MediaState state;
  RecordingEmitter events;
  // 64 hex digits, the length of a real SHA-256, yet not the body's digest, so the comparison
  // itself has to refuse the file.
  std::string wrong(64, '0');
  try {
    media::download_model_from(source_for(standin, wrong), paths, events, state, "test");
    ADD_FAILURE() << "no failure";
  } catch (const shell::Error& e) {
    EXPECT_EQ(std::string(e.what()), "integrity check failed for whisper test: expected SHA-256 " + wrong + ", got " +
                                         kBodyDigest + ". The downloaded file has been deleted; please retry.");
  }
  EXPECT_TRUE(files_in(data.path() / "models").empty());
  EXPECT_FALSE(media::check_model(paths, "test"));
}

TEST(DownloadModel, NotFoundCreatesNoSideFile) {
  StandIn standin;
  standin.serve_status("/owner/whisper.cpp/resolve/main/ggml-nope.bin", 404);
  TempDir data;
  shell::Paths paths{.data_dir = data.path()};
  media::MediaState state;
  RecordingEmitter events;
  try {
    media::download_model_from(source_for(standin, std::nullopt), paths, events, state, "nope");
    ADD_FAILURE() << "no failure";
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(), "Download failed: HTTP 404 Not Found");
  }
  EXPECT_TRUE(files_in(data.path() / "models").empty());
}

TEST(DownloadModel, CancelDuringAStalledTransferLeavesNoSideFile) {
  StandIn standin;
  // 64 KiB of an announced 8 MiB is under 1 percent, so the transfer can't complete and the
  // expected "cancelled" has to come from the cancel.
  standin.serve_stalling("/owner/whisper.cpp/resolve/main/ggml-test.bin", std::string(64 * 1024, 'x'), 8 * 1024 * 1024);
  TempDir data;
  shell::Paths paths{.data_dir = data.path()};
  media::MediaState state;
  RecordingEmitter events;
  // The cancel command's effect, as soon as the first bytes have arrived.
  events.on_event = [&](const std::string&, const std::string&) { state.whisper_download_cancel.cancel(); };
  try {
    media::download_model_from(source_for(standin, std::nullopt), paths, events, state, "test");
    ADD_FAILURE() << "no failure";
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(), "cancelled");
  }
  // Comes after the download has returned, which shows that the cancel took effect while the
  // server was still holding the body back.
  standin.release();
  EXPECT_TRUE(files_in(data.path() / "models").empty());
  EXPECT_FALSE(state.whisper_download_cancel.running());
}

TEST(DownloadModel, RefusedNamesRequestNothing) {
  StandIn standin;
  TempDir data;
  shell::Paths paths{.data_dir = data.path()};
  media::MediaState state;
  RecordingEmitter events;
  // Names that would climb out of the folder, add a path level or start a query string in the
  // address.
  for (const char* name : {"../../x", "a/b", "..", "x?y=1"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(media::download_model_from(source_for(standin, std::nullopt), paths, events, state, name),
                 shell::Error);
    EXPECT_THROW(media::check_model(paths, name), shell::Error);
  }
  EXPECT_EQ(standin.requests(), 0);
  // The name must be refused before the folder is made.
  EXPECT_FALSE(fs::exists(data.path() / "models"));
}

// The model host's address may come from the environment: plain http goes only to a loopback
// host, judged on the host itself, not on how the address begins.
TEST(DownloadModel, PlainHttpOnlyToALoopbackHost) {
  TempDir data;
  shell::Paths paths{.data_dir = data.path()};
  media::MediaState state;
  RecordingEmitter events;
  for (const char* base :
       {"http://localhost:1@192.0.2.1/owner", "http://192.0.2.1/owner", "http://localhost.example/o"}) {
    SCOPED_TRACE(base);
    media::ModelSource source{base, [](const std::string&) { return std::nullopt; }};
    try {
      media::download_model_from(source, paths, events, state, "test");
      ADD_FAILURE() << "no failure";
    } catch (const shell::Error& e) {
      EXPECT_STREQ(e.what(), "Network error: plain http is allowed only for loopback hosts");
    }
  }
  EXPECT_EQ(files_in(data.path() / "models"), std::vector<std::string>{});
  EXPECT_TRUE(events.events().empty());
}

TEST(DeleteWhisperModel, RemovesTheFileAndClearsTheSettingByName) {
  TempDir data;
  shell::Paths paths{.data_dir = data.path()};
  fs::create_directories(data.path() / "models");
  std::ofstream(data.path() / "models/ggml-medium.bin") << "x";
  std::vector<std::pair<std::string, std::string>> cleared;
  media_test::Hooks hooks;
  hooks.clear_setting = [&](const std::string& k, const std::string& v) { cleared.emplace_back(k, v); };
  media::delete_whisper_model(paths, hooks, "medium");
  EXPECT_FALSE(fs::exists(data.path() / "models/ggml-medium.bin"));
  media::delete_whisper_model(paths, hooks, "medium");  // already gone: still fine
  // Two entries: the setting is cleared even when there was no file left to remove.
  EXPECT_EQ(cleared, (std::vector<std::pair<std::string, std::string>>{{"whisper_model", "medium"},
                                                                       {"whisper_model", "medium"}}));
}
