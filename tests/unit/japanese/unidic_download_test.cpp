// The UniDic install from a stand-in release server: archives built here with libzip from the
// compiled test dictionary, served with and without a length, held mid-body for a cancel.

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "japanese/japanese.h"
#include "japanese/unidic_archive.h"
#include "japanese/unidic_release.h"
#include "japanese_fixtures.h"
#include "shell/json.h"
#include "support/error_text.h"
#include "support/recording_emitter.h"
#include "unit/shell/http_stand_in.h"

namespace japanese {
namespace {

namespace fs = std::filesystem;

using Entry = ja_test::ZipEntry;

std::string read_all(const fs::path& p) { return test::read_file(p); }

using ja_test::write_zip;

// The compiled test dictionary under the release's top folder, plus a file at the top level.
std::vector<Entry> dictionary_entries() {
  // The folder entry is listed first, with the release's own folder name, because the installer
  // takes only what lies below a top folder; the README beside it must not reach the installed
  // dictionary.
  const std::string top(unidic_release::kFolder);
  std::vector<Entry> entries{{top + "/", ""}, {"README", "top-level files are skipped"}};
  for (const auto& f : fs::directory_iterator(UNIDIC_MINI_DIR))
    entries.push_back({top + "/" + f.path().filename().string(), read_all(f.path())});
  return entries;
}

// Keeps the order of emission, which phase_runs relies on to tell one phase from the next.
std::vector<std::string> payloads(const test::RecordingEmitter& events, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [event, payload] : events.events())
    if (event == name) out.push_back(payload);
  return out;
}

// The progress events as runs of one phase each, with the percentages the run went through.
using PhaseRuns = std::vector<std::pair<std::string, std::vector<uint32_t>>>;
PhaseRuns phase_runs(const test::RecordingEmitter& events) {
  PhaseRuns runs;
  for (const auto& p : payloads(events, "unidic-download-progress")) {
    const shell::Json json = shell::parse_json(p);
    const std::string phase = json["phase"];
    // A run opens only when the phase changes. Downloading 50, downloading 100, extracting 0 gives
    // two runs, ("downloading", {50, 100}) and ("extracting", {0}). A phase that came back later
    // would open a second run of the same name, so comparing the phase names also catches phases
    // that overlap.
    if (runs.empty() || runs.back().first != phase) runs.emplace_back(phase, std::vector<uint32_t>{});
    runs.back().second.push_back(json["percent"]);
  }
  return runs;
}

std::vector<std::string> phases_of(const PhaseRuns& runs) {
  std::vector<std::string> phases;
  for (const auto& [phase, percents] : runs) phases.push_back(phase);
  return phases;
}

// The work done on this computer reports from 0 to 100, each whole percent at most once.
void expect_local_phases_count_up(const PhaseRuns& runs) {
  for (const auto& [phase, percents] : runs) {
    SCOPED_TRACE(phase);
    // The other phases follow different rules: "done" is a single event, so it could not meet the
    // minimum of two percentages asked below.
    if (phase != "verifying" && phase != "extracting") continue;
    // Guards front() and back() against an empty run. ASSERT leaves only this helper, not the test
    // that called it, so the caller goes on with its own checks.
    ASSERT_GE(percents.size(), 2u);
    EXPECT_EQ(percents.front(), 0u);
    EXPECT_EQ(percents.back(), 100u);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end(), std::less_equal<>()) &&
                std::adjacent_find(percents.begin(), percents.end()) == percents.end());
  }
}

using test::error_of;

// Each test gets a fresh fixture: its own temporary folder, archives, download state and server.
// The handlers run on the server's threads and read the members directly, so the counters are
// atomic, released_ is guarded by mu_, and the archive strings may change only while no request is
// running.
class UnidicDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // A promise can be fulfilled once and a second set_value throws, while a download emits many
    // progress events; call_once lets the first one through and drops the rest.
    events_.on_event = [this](const std::string& event, const std::string&) {
      if (event == "unidic-download-progress") std::call_once(progressed_once_, [this] { progressed_.set_value(); });
    };
    paths_.data_dir = tmp_.path() / "data";
    paths_.resources_dir = tmp_.path() / "resources";
    // The digest is taken from the very file that is served, so the tests need no fixed SHA-256
    // and keep working when the test dictionary is rebuilt.
    write_zip(tmp_.path() / "good.zip", dictionary_entries());
    archive_ = read_all(tmp_.path() / "good.zip");
    digest_ = ja_test::sha256_file(tmp_.path() / "good.zip");
    // The held archive is larger than the first chunk, so the hold falls mid-body.
    auto entries = dictionary_entries();
    std::string noise;
    // Bytes that hardly compress, so that the zip stays far above the 4 KiB first chunk. The
    // product wraps modulo 2^32 because x is unsigned, and one byte is taken from bits 16 to 23: x
    // = 1 gives 1103527590, shifted 16838, low byte 198. The sequence is the same on each run.
    for (uint32_t x = 1; noise.size() < (64 << 10);) noise.push_back(char((x = x * 1103515245 + 12345) >> 16));
    entries.push_back({std::string(unidic_release::kFolder) + "/padding", noise});
    write_zip(tmp_.path() / "held.zip", entries);
    held_ = read_all(tmp_.path() / "held.zip");
    held_digest_ = ja_test::sha256_file(tmp_.path() / "held.zip");
    auto& s = server_.server();
    // The body is read when the request comes, not when the route is set up, so a test can put
    // other bytes in archive_ and have them served under the same address.
    s.Get("/good.zip", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content(archive_, "application/zip");
    });
    s.Get("/nolength.zip", [this](const httplib::Request&, httplib::Response& res) {
      // A chunked response carries no Content-Length, so the client cannot work out a percentage.
      res.set_chunked_content_provider("application/zip", [this](size_t offset, httplib::DataSink& sink) {
        // The library calls this again with the number of bytes sent so far. An archive of 10000
        // bytes goes out as 4096, 4096 and 1808, and the call at offset 10000 ends the response.
        if (offset < archive_.size()) {
          sink.write(archive_.data() + offset, std::min<size_t>(archive_.size() - offset, 4096));
        } else {
          sink.done();
        }
        return true;
      });
    });
    // Sends the first 4 KiB, then holds the rest until the test releases it.
    s.Get("/held.zip", [this](const httplib::Request&, httplib::Response& res) {
      ++held_requests_;
      // Here the full length is announced up front, so progress events can be sent while the body
      // is still held.
      res.set_content_provider(held_.size(), "application/zip",
                               [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (offset > 0) {
                                   std::unique_lock lock(mu_);
                                   // The predicate is tested before waiting, so a release that
                                   // came earlier is not missed. The flag is never reset, and
                                   // after it is set the remaining chunks pass without a stop.
                                   released_cv_.wait(lock, [this] { return released_; });
                                 }
                                 sink.write(held_.data() + offset, std::min<size_t>(length, 4096));
                                 return true;
                               });
    });
    // Started last, when the routes and the archives they serve are in place.
    base_ = server_.start();
  }

  // An empty digest stands for the one of good.zip. Both members are read at the call, so a test
  // that changes digest_ must do so before asking for a source.
  UnidicSource source(const std::string& route, const std::string& digest = "") const {
    return {base_ + route, digest.empty() ? digest_ : digest};
  }
  // Worked out from paths_ on each call, so it follows a test that moves data_dir.
  fs::path folder() const { return unidic_dir(paths_); }
  fs::path side_file() const { return paths_.data_dir / "dictionaries" / "unidic-cwj-3.1.zip.tmp"; }
  void release() {
    {
      // The flag changes under the lock so that a handler cannot test it, find it false and then
      // sleep through the notification. Calling this twice does no harm, which TearDown needs
      // after a test that has released already.
      std::lock_guard lock(mu_);
      released_ = true;
    }
    released_cv_.notify_all();
  }

  void TearDown() override { release(); }  // a held response must not block the server's stop

  test::TempDir tmp_;
  shell::Paths paths_;
  UnidicDownloads state_;
  test::RecordingEmitter events_;
  std::once_flag progressed_once_;
  // Its future can be fetched only once, so a test may wait on it a single time.
  std::promise<void> progressed_;  // the first progress event has been emitted
  std::string archive_;
  std::string digest_;
  std::string held_;
  std::string held_digest_;
  std::atomic<int> requests_{0};
  std::atomic<int> held_requests_{0};
  std::mutex mu_;
  std::condition_variable released_cv_;
  bool released_ = false;
  test::StandIn server_;  // after what its handlers use, so it stops first
  std::string base_;
};

TEST_F(UnidicDownload, InstallsThenTokenizesWithoutRestart) {
  download_unidic(paths_, events_, state_, source("/good.zip"));

  EXPECT_TRUE(is_unidic_installed(paths_));
  EXPECT_EQ(read_all(folder() / ".ready"), unidic_release::kMarker);
  EXPECT_TRUE(fs::exists(folder() / "sys.dic"));
  EXPECT_FALSE(fs::exists(folder() / "README"));
  EXPECT_FALSE(fs::exists(side_file()));
  // Kept from before the second call below, whose silence is proved by the count of events staying
  // the same.
  const auto progress = payloads(events_, "unidic-download-progress");
  const PhaseRuns runs = phase_runs(events_);
  EXPECT_EQ(phases_of(runs), (std::vector<std::string>{"downloading", "extracting", "done"}));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].second.back(), 100u);
  expect_local_phases_count_up(runs);
  EXPECT_EQ(progress.back(), R"({"phase":"done","percent":100,"downloaded_mb":0,"total_mb":0})");

  // The tokenizer runs in the same process that installed the dictionary. The inflected form must
  // come back as one token with its dictionary form as lemma.
  const auto tokens = tokenize_ja("食べさせた");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].lemma, "食べる");

  // Installed: the next call answers at once, with no event and no request.
  download_unidic(paths_, events_, state_, source("/good.zip"));
  EXPECT_EQ(payloads(events_, "unidic-download-progress").size(), progress.size());
  EXPECT_EQ(requests_.load(), 1);
}

// With no total to measure against, the "downloading" phase is absent altogether, while extraction
// still counts from 0 to 100.
TEST_F(UnidicDownload, WithoutLengthSendsOnlyExtractingAndDone) {
  download_unidic(paths_, events_, state_, source("/nolength.zip"));
  const PhaseRuns runs = phase_runs(events_);
  EXPECT_EQ(phases_of(runs), (std::vector<std::string>{"extracting", "done"}));
  expect_local_phases_count_up(runs);
  EXPECT_TRUE(is_unidic_installed(paths_));
}

// The archive packed on this machine installs without a request; one of another digest is passed
// over for the download, and neither is deleted.
TEST_F(UnidicDownload, LocalArchive) {
  struct Case {
    const char* name;
    std::string local_bytes;
    int requests;
    std::vector<std::string> first_phases;
  };
  // One byte more is enough to change the digest. Both cases report a full "verifying" run, since
  // the mismatch is known only after the whole file has been hashed; only then does the second
  // case turn to the server.
  const Case cases[] = {
      {"PinnedDigest", archive_, 0, {"verifying", "extracting", "done"}},
      {"OtherDigest", archive_ + "x", 1, {"verifying", "downloading", "extracting", "done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new data folder for each case: the dictionary installed by the first would make the second
    // return at once, without looking at its archive.
    test::TempDir data;
    paths_.data_dir = data.path();
    requests_ = 0;
    // Drops the events of the previous case, so the phases compared below belong to this one.
    events_.take();
    UnidicSource local = source("/good.zip");
    local.local_archive = tmp_.path() / "resources" / "unidic" / (std::string(unidic_release::kFolder) + ".zip");
    test::write_file(local.local_archive, c.local_bytes);

    download_unidic(paths_, events_, state_, local);

    EXPECT_TRUE(is_unidic_installed(paths_));
    EXPECT_TRUE(fs::exists(folder() / "sys.dic"));
    EXPECT_EQ(requests_.load(), c.requests);
    // Compares the contents and not just the presence, so an archive replaced by the downloaded
    // one would be noticed too.
    EXPECT_EQ(read_all(local.local_archive), c.local_bytes);
    const PhaseRuns runs = phase_runs(events_);
    EXPECT_EQ(phases_of(runs), c.first_phases);
    expect_local_phases_count_up(runs);
  }
}

// The offer before an install names where UniDic will come from and how large the archive is:
// the local file's own size when it is there, else the pinned archive's size for the download.
TEST_F(UnidicDownload, OfferNamesTheSourceAndItsSize) {
  const fs::path archive = tmp_.path() / "offer" / (std::string(unidic_release::kFolder) + ".zip");
  // The shift turns MiB into bytes: 1 MiB is 1 << 20, or 1048576.
  const uint64_t download = unidic_release::kArchiveMib << 20;
  struct Case {
    const char* name;
    std::function<void()> make;
    bool local;
    uint64_t bytes;
  };
  // A folder with the archive's name does not count as an archive: only a file makes the offer
  // local, otherwise it falls back to the download and its size.
  const Case cases[] = {
      {"NoArchive", [] {}, false, download},
      {"Archive", [&] { test::write_file(archive, std::string(1234, 'z')); }, true, 1234},
      {"FolderInItsPlace", [&] { fs::create_directories(archive); }, false, download},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left at the same path, file or folder, before its parent is
    // made again.
    fs::remove_all(archive.parent_path());
    fs::create_directories(archive.parent_path());
    c.make();
    UnidicSource from = source("/good.zip");
    from.local_archive = archive;
    const UnidicOffer offer = unidic_offer(from);
    EXPECT_EQ(offer.local, c.local);
    EXPECT_EQ(offer.archive_bytes, c.bytes);
  }
  EXPECT_FALSE(unidic_offer(source("/good.zip")).local);  // a source without a local archive
  // Making an offer only looks at the disk; the server is not asked for the size.
  EXPECT_EQ(requests_.load(), 0);
}

// A cancel while the local archive is being checked stops there: nothing is unpacked, nothing
// fetched, and the archive stays.
TEST_F(UnidicDownload, CancelWhileCheckingTheLocalArchive) {
  UnidicSource local = source("/good.zip");
  local.local_archive = tmp_.path() / "resources" / "unidic" / (std::string(unidic_release::kFolder) + ".zip");
  test::write_file(local.local_archive, archive_);
  // Takes the place of the fixture's callback, so progressed_ is never fulfilled in this test and
  // must not be waited for. Cancelling from inside the event places the cancel in the checking
  // phase without a second thread or any timing.
  events_.on_event = [this](const std::string&, const std::string& payload) {
    if (payload.find(R"("phase":"verifying")") != std::string::npos) state_.cancel.cancel();
  };

  EXPECT_EQ(error_of([&] { download_unidic(paths_, events_, state_, local); }), "cancelled");
  EXPECT_EQ(phases_of(phase_runs(events_)), (std::vector<std::string>{"verifying"}));
  EXPECT_FALSE(is_unidic_installed(paths_));
  EXPECT_FALSE(fs::exists(folder() / "sys.dic"));
  EXPECT_EQ(requests_.load(), 0);
  EXPECT_EQ(read_all(local.local_archive), archive_);
  // A cancelled run must also give up its running state, not only return the error.
  EXPECT_FALSE(state_.cancel.running());
}

TEST_F(UnidicDownload, FailuresLeaveNoMarker) {
  // As long as a real SHA-256 in hex, so it is refused for its value and not for its length.
  const std::string wrong(64, 'a');
  const std::string got = digest_;
  struct Case {
    const char* name;
    UnidicSource source;
    std::string want;
    bool side_file_left;
  };
  // The short digest is the right one without its first character: a comparison that accepted a
  // matching tail would let it through. The cases share one data folder, so each failure must also
  // leave the ground clear for the next.
  const Case cases[] = {
      {"NotFound", source("/missing.zip"), "Download failed: HTTP 404 Not Found", false},
      {"WrongDigest", source("/good.zip", wrong),
       fmt::format("integrity check failed for unidic-cwj: expected SHA-256 {}, got {}. The downloaded file has "
                   "been deleted; please retry.",
                   wrong, got),
       false},
      {"ShortDigest", source("/good.zip", got.substr(1)),
       fmt::format("integrity check failed for unidic-cwj: expected SHA-256 {}, got {}. The downloaded file has "
                   "been deleted; please retry.",
                   got.substr(1), got),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { download_unidic(paths_, events_, state_, c.source); }), c.want);
    EXPECT_FALSE(is_unidic_installed(paths_));
    EXPECT_EQ(fs::exists(side_file()), c.side_file_left);
  }
  // The digest is checked before unpacking, so no failed case may ever have announced extraction.
  for (const auto& p : payloads(events_, "unidic-download-progress"))
    EXPECT_EQ(p.find("extracting"), std::string::npos);
  EXPECT_FALSE(state_.cancel.running());

  const std::string closed = error_of([&] {
    download_unidic(paths_, events_, state_, {"http://127.0.0.1:1/x.zip", got});
  });
  // Only the start is compared, because the rest of the text depends on the network error met;
  // rfind with position 0 matches at the beginning or not at all.
  EXPECT_EQ(closed.rfind("Network error: ", 0), 0u) << closed;
}

TEST_F(UnidicDownload, CancelDuringTransferDeletesTheSideFile) {
  std::string error;
  std::thread run([&] {
    error = error_of([&] {
      download_unidic(paths_, events_, state_, UnidicSource{base_ + "/held.zip", held_digest_});
    });
  });
  // Without this wait the cancel could come before the transfer has begun, and the test would not
  // cover a half-written file.
  progressed_.get_future().wait();  // the first chunk has arrived
  state_.cancel.cancel();
  // Released only after the cancel, so the download cannot complete first, and before the join,
  // because the run may be blocked waiting for the next bytes.
  release();
  run.join();
  EXPECT_EQ(error, "cancelled");
  EXPECT_FALSE(fs::exists(side_file()));
  EXPECT_FALSE(is_unidic_installed(paths_));
  EXPECT_FALSE(state_.cancel.running());
}

// Two runs would share the side file and the folder: the second waits for the first, then finds
// the dictionary installed and fetches nothing.
TEST_F(UnidicDownload, ASecondRunWaitsForTheFirst) {
  const UnidicSource held{base_ + "/held.zip", held_digest_};
  std::string first, second;
  std::thread a([&] { first = error_of([&] { download_unidic(paths_, events_, state_, held); }); });
  progressed_.get_future().wait();  // the first run is mid-body
  std::promise<void> started;
  std::thread b([&] {
    // Tells only that the thread is running, not that it has reached the download. The outcome is
    // the same either way: it waits for the first run, or comes later and finds the dictionary
    // installed.
    started.set_value();
    second = error_of([&] { download_unidic(paths_, events_, state_, held); });
  });
  started.get_future().wait();
  release();
  a.join();
  b.join();
  EXPECT_EQ(first, "no error");
  EXPECT_EQ(second, "no error");
  // The proof that the second run fetched nothing: two downloads would also end without an error.
  EXPECT_EQ(held_requests_.load(), 1);
  EXPECT_TRUE(is_unidic_installed(paths_));
}

TEST_F(UnidicDownload, UnsafeEntryFailsTheCommandBeforeAnythingIsWritten) {
  write_zip(tmp_.path() / "bad.zip", {{"unidic-cwj-3.1.1/sys.dic", "x"}, {"top/../x", "y"}});
  // The digest is renewed with the archive, so the integrity check passes and the failure comes
  // from the entry names.
  archive_ = read_all(tmp_.path() / "bad.zip");
  digest_ = ja_test::sha256_file(tmp_.path() / "bad.zip");
  EXPECT_EQ(error_of([&] { download_unidic(paths_, events_, state_, source("/good.zip")); }),
            "entry 1 has an unsafe path");
  EXPECT_FALSE(is_unidic_installed(paths_));
  // The sys.dic entry comes first and has a good name, yet it must not be written: the names are
  // checked for the whole archive before unpacking. Entries are counted from 0, so "entry 1" is
  // the second one.
  EXPECT_FALSE(fs::exists(folder() / "sys.dic"));
  EXPECT_FALSE(fs::exists(paths_.data_dir / "dictionaries" / "x"));
}

TEST(UnidicArchive, EntryTargets) {
  struct Case {
    const char* name;
    std::string entry;
    bool unsafe;
    const char* path;
  };
  // An empty path without the unsafe flag means an entry to skip, such as the top folder itself or
  // a file beside it. "top/../x" stays inside the archive but leaves the top folder, and so is
  // unsafe. The NUL case gives its length of 7, as a plain C string would end after "top/a".
  const Case cases[] = {
      {"File", "top/sys.dic", false, "sys.dic"},
      {"Nested", "top/a/b.bin", false, "a/b.bin"},
      {"TopFolder", "top/", false, ""},
      {"TopLevelFile", "README", false, ""},
      {"DotsInside", "top/./a/../b", false, "b"},
      {"Absolute", "/etc/passwd", true, ""},
      {"Backslash", "\\x", true, ""},
      {"Drive", "C:/x", true, ""},
      {"ClimbsFromStart", "a/../../x", true, ""},
      {"ClimbsAfterTop", "top/../x", true, ""},
      {"Nul", std::string("top/a\0b", 7), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EntryTarget t = unidic_entry_target(c.entry);
    EXPECT_EQ(t.unsafe, c.unsafe);
    EXPECT_EQ(t.path.string(), c.path);
  }
}

// Calls the extractor directly, with no server or digest in between, so the size cap and the
// cancel flag can be set by each test.
class UnidicExtract : public ::testing::Test {
 protected:
  fs::path zip(const std::vector<Entry>& entries) {
    auto p = tmp_.path() / "a.zip";
    write_zip(p, entries);
    return p;
  }
  std::string extract(const fs::path& archive, uint64_t cap = kUnidicUnpackLimit, bool cancelled = false) {
    auto flag = std::make_shared<std::atomic<bool>>(cancelled);
    return error_of([&] { extract_unidic_zip(archive, out(), flag, cap); });
  }
  fs::path out() const { return tmp_.path() / "out"; }
  // A refusal may come before the output folder is created, so a folder that does not exist counts
  // as empty.
  bool out_is_empty() const { return !fs::exists(out()) || fs::is_empty(out()); }
  test::TempDir tmp_;
};

TEST_F(UnidicExtract, UnsafeNamesRefuseTheWholeArchive) {
  for (const char* name : {"/abs", "a/../../x", "top/../x"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(extract(zip({{"top/ok", "1"}, {name, "2"}})), "entry 1 has an unsafe path");
    EXPECT_TRUE(out_is_empty());
  }
}

// libzip reads an embedded NUL as a blank; the name is checked as the archive stores it.
TEST_F(UnidicExtract, NulInANameIsUnsafe) {
  // The X is a placeholder of one byte at index 5. Overwriting it keeps the length of the name and
  // all offsets in the zip, so the archive still opens.
  const auto p = zip({{"top/ok", "1"}, {"top/aXb", "2"}});
  std::string bytes = read_all(p);
  for (size_t at = bytes.find("top/aXb"); at != std::string::npos; at = bytes.find("top/aXb", at + 1))
    bytes[at + 5] = '\0';  // both the local header and the central directory
  test::write_file(p, bytes);
  EXPECT_EQ(extract(p), "entry 1 has an unsafe path");
  EXPECT_TRUE(out_is_empty());
}

TEST_F(UnidicExtract, StopsAtTheSizeCap) {
  const std::string two_mib(2 << 20, 'x');
  EXPECT_EQ(extract(zip({{"top/big", two_mib}}), 1 << 20), "size limit of 1 MiB exceeded");
  // Each entry fits under the cap, but together they make 1200 KiB against 1024, so the sum over
  // all entries is what counts. The last case unpacks exactly as much as the cap and passes.
  EXPECT_EQ(extract(zip({{"top/a", std::string(600 << 10, 'a')}, {"top/b", std::string(600 << 10, 'b')}}), 1 << 20),
            "size limit of 1 MiB exceeded");
  EXPECT_EQ(extract(zip({{"top/fits", two_mib}}), 2 << 20), "no error");
}

TEST_F(UnidicExtract, CancelBeforeAnEntryWritesNothing) {
  EXPECT_EQ(extract(zip({{"top/a", "1"}}), kUnidicUnpackLimit, /*cancelled=*/true), "cancelled");
  EXPECT_FALSE(fs::exists(out() / "a"));
}

TEST_F(UnidicExtract, NotAZip) {
  test::write_file(tmp_.path() / "junk.zip", "not a zip at all");
  EXPECT_EQ(extract(tmp_.path() / "junk.zip").rfind("read zip: ", 0), 0u);
  // An absent file fails at opening, with the system's reason, while a file that is no zip fails
  // at reading.
  EXPECT_EQ(extract(tmp_.path() / "absent.zip"), "open zip: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace japanese
