// The download service against a stand-in on 127.0.0.1.

#include "shell/download.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "http_stand_in.h"
#include "shell/http_client.h"
#include "support/temp_dir.h"

namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// 3 MiB + 1 byte of a repeating pattern, and its SHA-256 (worked out once outside the code under test).
std::string body() {
  // One byte past 3 MiB gives 3145729 bytes, so the body does not end on a round block boundary.
  // The pattern repeats after 251 bytes, a prime, so it does not line up with power-of-two blocks
  // either: a block dropped, doubled or swapped on the way changes the bytes.
  std::string bytes(3 * 1024 * 1024 + 1, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}
// Belongs to the exact bytes of body(): changing its length or pattern means working this out
// again. It is lowercase because the result's digest is compared with it as text.
const char* kBodyDigest = "fc66cb381d8de4396b685896bfef3b1811ca920b052873bea5227a354fd64f37";

// A directory iterator gives its entries in no particular order, so the names are sorted before a
// test compares them with a fixed list.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Holds a stalling answer until the test lets it go; released on destruction, before the
// stand-in (declared earlier) stops.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  // The predicate is checked before sleeping and after each wake-up, so a gate opened earlier lets
  // the caller straight through and a spurious wake-up does not.
  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
  }
  ~Gate() {
    {
      // The flag changes under the mutex so that a waiter cannot test it, find it false, and then
      // go to sleep just after the notification has passed.
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

// Gives each test a running server and an empty folder. Routes are relative to `base`, and the
// handlers read the fixture's own members, so these must stay alive until the server has stopped.
class Download : public ::testing::Test {
 protected:
  // The routes are registered before start(), whose answer becomes the address that request_for()
  // puts in front of each path.
  void SetUp() override {
    stand_in.server().Get("/file.bin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(content, "application/octet-stream");
    });
    stand_in.server().Get("/missing.bin", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    stand_in.server().Get("/stall.bin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(content.size(), "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 // The announced length is the whole body, but the first call
                                 // hands over 64 KiB. The next call comes with offset 65536,
                                 // blocks at the gate, and then returns false, which ends the
                                 // answer without the remaining bytes.
                                 if (offset == 0) return sink.write(content.data(), 64 * 1024);
                                 gate.wait();
                                 return false;
                               });
    });
    base = stand_in.start();
  }

  // Whatever the path, the destination is the same file.bin. Length, digest, callbacks and cancel
  // flag stay unset here; a test adds those it needs.
  shell::DownloadRequest request_for(const std::string& path) {
    return {.url = base + path, .destination = dir / "file.bin", .label = "test file"};
  }

  // Turns a DownloadError into its text, and success into an empty string, so a comparison with an
  // expected message also fails when the download went through. Other exception types pass on to
  // the test framework.
  std::string error_of(const shell::DownloadRequest& request) {
    try {
      shell::download_to_file(request);
    } catch (const shell::DownloadError& e) {
      return e.what();
    }
    return "";
  }

  std::string content = body();
  TempDir dir;
  test::StandIn stand_in;
  Gate gate;
  std::string base;
};

TEST_F(Download, WritesTheVerifiedFileWithWholePercentProgress) {
  // A side file from an earlier run must neither block the download nor end up in the result. The
  // folder listing further down shows that it is gone.
  write_file(dir / "file.bin.part", "left by a crash");
  shell::DownloadRequest request = request_for("/file.bin");
  request.expected_length = content.size();
  request.expected_sha256 = "FC66CB381D8DE4396B685896BFEF3B1811CA920B052873BEA5227A354FD64F37";  // any case
  std::optional<uint64_t> announced;
  std::vector<uint64_t> percents;
  uint64_t last_received = 0;
  request.on_start = [&](std::optional<uint64_t> total) { announced = total; };
  request.on_progress = [&](uint64_t received, std::optional<uint64_t> total) {
    // A failed ASSERT returns from this lambda, not from the test, so an empty total is not
    // dereferenced on the next line.
    ASSERT_EQ(total, content.size());
    // Division rounds down, so 100 appears only with the last byte: 3145728 * 100 / 3145729 is
    // still 99.
    percents.push_back(received * 100 / *total);
    last_received = received;
  };
  shell::DownloadResult result = shell::download_to_file(request);
  EXPECT_EQ(result.bytes, content.size());
  EXPECT_EQ(result.sha256, kBodyDigest);
  EXPECT_EQ(announced, content.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 3 MiB.
  EXPECT_TRUE(read_file(dir / "file.bin") == content);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"file.bin"});
  ASSERT_FALSE(percents.empty());
  // Looks for a neighbouring pair whose left value is greater than or equal to the right one.
  // Finding none means strictly rising: 41, 41 would be caught just as 42, 41 would.
  EXPECT_TRUE(std::adjacent_find(percents.begin(), percents.end(), std::greater_equal<>()) == percents.end())
      << "one call per whole percent, rising";
  EXPECT_EQ(percents.back(), 100u);
  EXPECT_EQ(last_received, content.size());
}

TEST_F(Download, FailuresLeaveTheOldFileAndNoSideFile) {
  // One request that must fail. An empty length or digest leaves that check out of the request, so
  // a row exercises a single reason for failing.
  struct Case {
    const char* name;
    const char* path;
    std::optional<uint64_t> length;
    std::optional<std::string> digest;
    std::string error;  // the whole text, or its start where `prefix` is set
    long status = 0;
    bool prefix = false;
  };
  const std::string size = std::to_string(3 * 1024 * 1024 + 1);
  const std::string after = ". The downloaded file has been deleted; please retry.";
  // The short digest is the right one without its first character, 63 digits, so a comparison that
  // accepted a matching tail would show up here. The length rows miss on both sides: 3145730 is
  // one byte more than the body has, while 1000 is exceeded during the transfer, which is why that
  // message says "at least".
  const Case kCases[] = {
      {"WrongDigest", "/file.bin", std::nullopt, std::string(64, '0'),
       "integrity check failed for test file: expected SHA-256 " + std::string(64, '0') + ", got " + kBodyDigest +
           after},
      {"ShortDigest", "/file.bin", std::nullopt, std::string(kBodyDigest).substr(1),
       "integrity check failed for test file: expected SHA-256 " + std::string(kBodyDigest).substr(1) + ", got " +
           kBodyDigest + after},
      {"BodyShorterThanExpected", "/file.bin", 3 * 1024 * 1024 + 2, std::nullopt,
       "size check failed for test file: expected 3145730 bytes, got " + size + after},
      {"BodyLongerThanExpected", "/file.bin", 1000, std::nullopt,
       // The first chunk's size is the client's choice: only the text before it is fixed.
       "size check failed for test file: expected 1000 bytes, got at least ", 0, true},
      {"NotFound", "/missing.bin", std::nullopt, std::nullopt, "Download failed: HTTP 404 Not Found", 404},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Written anew for each row, so that one row's damage cannot hide in the next.
    write_file(dir / "file.bin", "previous");
    shell::DownloadRequest request = request_for(c.path);
    request.expected_length = c.length;
    request.expected_sha256 = c.digest;
    try {
      shell::download_to_file(request);
      ADD_FAILURE() << "no failure";
    } catch (const shell::DownloadError& e) {
      // For a prefix row the actual text is cut to the expected length first; a message shorter
      // than that still differs.
      EXPECT_EQ(c.prefix ? std::string(e.what()).substr(0, c.error.size()) : std::string(e.what()), c.error);
      // The status is 404 where the server refused, and 0 where the transfer itself worked and a
      // check failed afterwards.
      EXPECT_EQ(e.status, c.status);
    }
    EXPECT_EQ(read_file(dir / "file.bin"), "previous");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"file.bin"});
  }
}

TEST_F(Download, CancelEndsTheTransferAlsoWhileTheServerStalls) {
  // The first path keeps sending. The second sends 64 KiB and then nothing, so the cancel has to
  // be noticed without new bytes arriving.
  for (const char* path : {"/file.bin", "/stall.bin"}) {
    SCOPED_TRACE(path);
    shell::DownloadRequest request = request_for(path);
    // Shared and atomic, because the request and the party that cancels both hold the flag, and it
    // may be set while the transfer is reading it.
    request.cancel = std::make_shared<std::atomic<bool>>(false);
    // The cancel command's effect, as soon as the first bytes have arrived.
    request.on_progress = [&](uint64_t, std::optional<uint64_t>) { request.cancel->store(true); };
    EXPECT_EQ(error_of(request), "cancelled");
    // Neither the destination nor a side file remains, which also gives the second path an empty
    // folder to start from.
    EXPECT_TRUE(names_in(dir.path()).empty());
  }
}

TEST(DownloadAddress, PlainHttpOnlyForALoopbackHost) {
  struct Case {
    const char* url;
    bool loopback;
  };
  // The scheme, the user name and the host have to be told apart for these rows: a loopback name
  // before "@" is not the host, and a host that merely begins with a loopback name or address is
  // another host. The ftp row shows that a loopback host alone is not enough.
  const Case kCases[] = {
      {"http://127.0.0.1:8080/x", true},
      {"http://127.1.2.3/x", true},
      {"http://localhost/x", true},
      {"http://[::1]:9/x", true},
      {"https://localhost/x", true},
      {"http://localhost:1@192.0.2.1/x", false},  // "localhost:1" is the user name
      {"http://127.0.0.1@192.0.2.1/x", false},
      {"http://127.0.0.1.example/x", false},
      {"http://localhostx/x", false},
      {"http://[::2]/x", false},
      {"ftp://127.0.0.1/x", false},
      {"not a url", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(shell::is_loopback_url(c.url), c.loopback);
  }
  TempDir dir;
  // Three addresses refused with the same text, the file scheme included.
  for (const char* url : {"http://localhost:1@192.0.2.1/x", "http://192.0.2.1/x", "file:///etc/passwd"}) {
    SCOPED_TRACE(url);
    try {
      shell::download_to_file({.url = url, .destination = dir / "x"});
      ADD_FAILURE() << "no refusal";
    } catch (const shell::DownloadError& e) {
      EXPECT_STREQ(e.what(), "Network error: plain http is allowed only for loopback hosts");
    }
  }
  // The refusal comes before a destination or side file is created.
  EXPECT_TRUE(names_in(dir.path()).empty());
}

}  // namespace
