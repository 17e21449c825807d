// Downloads against a stand-in server on 127.0.0.1: progress, status texts, cancel during a
// stall, digests, the catalogue with its cache, and the JMdict install.

#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "dict_fixtures.h"
#include "dictdata/catalog.h"
#include "dictdata/download.h"
#include "dictdata/jmdict.h"
#include "dictdata/limits.h"
#include "shell/json.h"
#include "unit/shell/http_stand_in.h"

namespace dictdata {
namespace {

namespace fs = std::filesystem;

using shell::Json;

// Fills the connections parameter of download_jmdict. Both calls are ignored because these tests
// check files, events and the reload callback, not what happens to open pools.
struct NoConnections final : DictConnections {
  void forget_dict_pool(const std::filesystem::path&) override {}
  void registry_changed() override {}
};

// Gives each test its own server and temporary folder. The handlers read body_, catalog_ and
// jmdict_ when a request arrives, so a test may set or change them after construction and before
// each fetch.
class Downloads : public ::testing::Test {
 protected:
  Downloads() {
    auto& s = standin_.server();
    s.Get("/file", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body_, "application/octet-stream");
    });
    // A chunked response carries no Content-Length, so the client never learns a total to work out
    // a percentage from.
    s.Get("/nolength", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
        sink.write("abc", 3);
        sink.done();
        return true;
      });
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/teapot", [](const httplib::Request&, httplib::Response& res) { res.status = 418; });
    // The first call has offset 0, sends five bytes and then blocks. The offset check stops a
    // later call from reaching set_value again, which would throw on a promise already fulfilled.
    // Returning false breaks the response off.
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset > 0) return false;
        sink.write("first", 5);
        stalled_.set_value();
        release_.wait();  // silent until the test is done with the transfer
        return false;
      });
    });
    s.Get("/catalog",
          [this](const httplib::Request&, httplib::Response& res) { res.set_content(catalog_, "application/json"); });
    s.Get("/jmdict.gz",
          [this](const httplib::Request&, httplib::Response& res) { res.set_content(jmdict_, "application/gzip"); });
    base_ = standin_.start();
    // Only the path is set and no folder is created here; DigestsAreComparedWhole counts the
    // entries of dir_ and expects nothing besides the side file.
    paths_.data_dir = dir_ / "data";
  }
  // Wakes a /stall handler that is still waiting, before the members it uses are torn down. In
  // tests that never request /stall this has no effect.
  ~Downloads() override { release_promise_.set_value(); }

  // Every transfer built here writes to the same side.tmp, so a second fetch in one test meets the
  // file of the first. Without a cancel flag it gets a fresh one that stays false.
  Transfer transfer(const std::string& path, const shell::CancelFlag& cancel = nullptr) {
    Transfer t;
    t.url = base_ + path;
    t.destination = dir_ / "side.tmp";
    t.label = "label";
    t.cancel = cancel ? cancel : std::make_shared<std::atomic<bool>>(false);
    t.event = "catalog-download-progress";
    return t;
  }

  test::TempDir dir_;
  test::StandIn standin_;
  std::string base_;
  shell::Paths paths_;
  std::string body_;
  std::string catalog_ = "[]";
  std::string jmdict_;
  std::promise<void> stalled_;
  std::promise<void> release_promise_;
  // Must stay declared after release_promise_: members are initialised in declaration order, and
  // this one takes its future from that promise.
  std::shared_future<void> release_ = release_promise_.get_future().share();
  test::RecordingEmitter events_;
};

TEST_F(Downloads, ProgressRisesOncePerWholePercent) {
  body_ = std::string(3 * kMiB, 'd');
  fetch_to_file(transfer("/file"), events_);
  EXPECT_EQ(test::read_file(dir_ / "side.tmp"), body_);
  std::vector<int64_t> percents = testing::percents(events_);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  // Sorted and without equal neighbours together mean strictly rising, so no percentage is
  // reported twice.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end()), percents.end());
  EXPECT_EQ(events_.events().back().second, R"({"phase":"downloading","percent":100,"downloaded_mb":3,"total_mb":3})");

  // With no total there is nothing to report. The side file still holds the 3 MiB of the first
  // fetch, so reading back exactly "abc" also shows that the old content is replaced, not
  // overwritten in part.
  test::RecordingEmitter quiet;
  fetch_to_file(transfer("/nolength"), quiet);
  EXPECT_EQ(test::read_file(dir_ / "side.tmp"), "abc");
  EXPECT_TRUE(quiet.events().empty());
}

TEST_F(Downloads, StatusFailuresCreateNoSideFile) {
  EXPECT_EQ(test::error_of([&] { fetch_to_file(transfer("/missing"), events_); }),
            "Download failed: HTTP 404 Not Found");
  EXPECT_EQ(test::error_of([&] { fetch_to_file(transfer("/teapot"), events_); }),
            "Download failed: HTTP 418 <unknown status code>");
  EXPECT_FALSE(fs::exists(dir_ / "side.tmp"));
  Transfer far = transfer("/file");
  far.url = "http://example.com/file";
  EXPECT_EQ(test::error_of([&] { fetch_to_file(far, events_); }), "Network error: unsupported address");
  Transfer closed = transfer("/file");
  // Nothing is expected to listen on port 1. Only the prefix is compared, leaving the wording of
  // the connection error open.
  closed.url = "http://127.0.0.1:1/file";
  EXPECT_TRUE(test::error_of([&] { fetch_to_file(closed, events_); }).starts_with("Network error: "));
}

TEST_F(Downloads, ACancelEndsAStalledTransferAndRemovesTheSideFile) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // The fetch blocks until it ends, so it runs on its own thread while the test sets the flag.
  auto run = std::async(std::launch::async,
                        [&] { return test::error_of([&] { fetch_to_file(transfer("/stall", cancel), events_); }); });
  // Waits until the first bytes have been written, so the cancel meets a transfer under way and
  // not one that has yet to connect.
  stalled_.get_future().wait();
  cancel->store(true);
  // The server is released only in the fixture's destructor, after this line. The fetch therefore
  // has to end through the flag; if it waited for the server, get() would block.
  EXPECT_EQ(run.get(), "cancelled");
  EXPECT_FALSE(fs::exists(dir_ / "side.tmp"));
}

TEST_F(Downloads, DigestsAreComparedWhole) {
  // SHA-256 of "abc".
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    // No value means no check is made, while an empty string is a digest that can't match and
    // fails the download.
    std::optional<std::string> expected;
    bool kept;
  };
  // "Short" is the right digest without its last character, so a comparison of prefixes would
  // wrongly accept it. "Upper" shows that letter case doesn't matter.
  const Case cases[] = {
      {"Lower", digest, true},         {"Upper", upper, true},
      {"None", std::nullopt, true},    {"Short", digest.substr(0, 63), false},
      {"Empty", std::string(), false},
  };
  body_ = "abc";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case kept, so the existence check below speaks for this case alone.
    fs::remove(dir_ / "side.tmp");
    Transfer t = transfer("/file");
    t.expected_sha256 = c.expected;
    std::string error = test::error_of([&] { fetch_to_file(t, events_); });
    EXPECT_EQ(fs::exists(dir_ / "side.tmp"), c.kept);
    // Counts everything in the folder, so a leftover under another name would be noticed too.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), c.kept ? 1 : 0);
    if (c.kept) EXPECT_EQ(error, "no error");
    else
      EXPECT_EQ(error, "integrity check failed for label: expected SHA-256 " + *c.expected + ", got " + digest +
                           ". The downloaded file has been deleted; please retry.");
  }
}

TEST_F(Downloads, CatalogueFileNames) {
  // The name is what follows the last slash, query included: in "de en.zip?v=2" the space, "?" and
  // "=" each become "_".
  EXPECT_EQ(catalog_file_name("https://h/x/de en.zip?v=2"), "de_en.zip_v_2");
  // Nothing follows the last slash, so the fixed name is used.
  EXPECT_EQ(catalog_file_name("https://h/x/"), "catalog-dict");
  EXPECT_EQ(catalog_file_name("ab:cd"), "ab_cd");
  // The letter "ä" takes two bytes in UTF-8 but yields a single underscore.
  EXPECT_EQ(catalog_file_name("https://h/ä.zip"), "_.zip");
}

TEST_F(Downloads, CatalogueFallsBackToTheLastGoodDocument) {
  // No route matches this address and no cache has been written yet, so the result is the empty
  // list.
  setenv("TAVESH_RELEASE_BASE_URL", (base_ + "/nowhere").c_str(), 1);
  EXPECT_EQ(fetch_dict_catalog(paths_), "[]");
  standin_.server().Get("/good/data/dict-catalog/v1.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"([ {"source":"de","target":"en"} ])", "application/json");
  });
  standin_.server().Get("/object/data/dict-catalog/v1.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"not":"an array"})", "application/json");
  });
  setenv("TAVESH_RELEASE_BASE_URL", (base_ + "/good").c_str(), 1);
  // The caller gets the document re-serialised without spaces, while the cache file checked next
  // keeps the bytes as served.
  EXPECT_EQ(fetch_dict_catalog(paths_), R"([{"source":"de","target":"en"}])");
  EXPECT_EQ(test::read_file(paths_.data_dir / "dictionaries/.dict-catalog-cache.json"),
            R"([ {"source":"de","target":"en"} ])");
  // Brackets that balance but nest 100,000 deep: the answer must be turned down without exhausting
  // the stack, and the cached document used.
  standin_.server().Get("/deep/data/dict-catalog/v1.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100'000, '[') + std::string(100'000, ']'), "application/json");
  });
  for (const char* bad : {"/object", "/deep"}) {
    SCOPED_TRACE(bad);
    setenv("TAVESH_RELEASE_BASE_URL", (base_ + bad).c_str(), 1);
    EXPECT_EQ(fetch_dict_catalog(paths_), R"([{"source":"de","target":"en"}])");
  }
  // The address still points at /deep, so with the cache broken as well neither source is usable
  // and the empty list comes back.
  test::write_file(paths_.data_dir / "dictionaries/.dict-catalog-cache.json", "[broken");
  EXPECT_EQ(fetch_dict_catalog(paths_), "[]");
  // The environment belongs to the whole process, so the variable is cleared for tests that run
  // later.
  unsetenv("TAVESH_RELEASE_BASE_URL");
}

TEST_F(Downloads, CatalogueFileLandsUnderItsNameOnlyWhenVerified) {
  body_ = "zip bytes";
  DownloadState state;
  std::string path = download_catalog_file(paths_, events_, state, {.url = base_ + "/file"});
  EXPECT_EQ(path, (paths_.data_dir / "dictionaries/.catalog-tmp/file").string());
  EXPECT_EQ(test::read_file(path), "zip bytes");
  // Sizes are given in whole megabytes, so nine bytes show as 0 even though the percentage is 100.
  EXPECT_EQ(events_.events().back().second, R"({"phase":"done","percent":100,"downloaded_mb":0,"total_mb":0})");
  EXPECT_FALSE(state.catalog_download_cancel.running());

  // Removes the good file first, so the empty folder at the end proves that the failed download
  // left neither its final file nor a side file.
  fs::remove(path);
  EXPECT_TRUE(test::error_of([&] {
                download_catalog_file(paths_, events_, state,
                                      {.url = base_ + "/file", .expected_sha = std::string(64, '0')});
              }).starts_with("integrity check failed for catalog dictionary: expected SHA-256 000"));
  EXPECT_TRUE(fs::is_empty(paths_.data_dir / "dictionaries/.catalog-tmp"));
}

TEST_F(Downloads, JmdictInstallsMarkerLastAndKeepsTheOldDatabaseOnFailure) {
  // The digest is taken over the garbage too, as it covers the file as served; the installed
  // database must hold only the unpacked gzip content.
  jmdict_ = testing::gzip("SQLite database bytes") + "trailing garbage";
  std::string digest = testing::sha256_hex(jmdict_);
  DownloadState state;
  NoConnections conns;
  std::vector<std::string> order;
  JmdictSource source{base_ + "/jmdict.gz", digest};
  // Notes whether the marker already exists at the moment of the call, which can't be told once
  // the download has returned.
  auto reload = [&] {
    order.push_back(fs::exists(paths_.data_dir / "dictionaries/.jmdict-ready") ? "reload-after-marker" : "reload");
  };
  download_jmdict(source, paths_, events_, state, conns, reload);
  // The phases are appended only after the download has returned, so the list doesn't show how
  // reloads and events interleaved; only its front and its last two entries are checked.
  for (const auto& [name, payload] : events_.events()) order.push_back(Json::parse(payload)["phase"]);
  EXPECT_EQ(order.front(), "reload-after-marker");
  EXPECT_EQ(std::vector<std::string>(order.end() - 2, order.end()), (std::vector<std::string>{"extracting", "done"}));
  EXPECT_EQ(test::read_file(jmdict_db_path(paths_)), "SQLite database bytes");
  EXPECT_EQ(test::read_file(paths_.data_dir / "dictionaries/.jmdict-ready"), "2026-06-07\n");
  EXPECT_TRUE(is_jmdict_installed(paths_));
  EXPECT_FALSE(fs::exists(paths_.data_dir / "dictionaries/jmdict-ja-en.sqlite.gz.tmp"));

  // The marker is in place now, so a second call reports no progress at all.
  test::RecordingEmitter again;
  download_jmdict(source, paths_, again, state, conns, reload);
  EXPECT_TRUE(again.events().empty());

  // Not gzip data, but with a matching digest: the unpacking fails and the database stays.
  fs::remove(paths_.data_dir / "dictionaries/.jmdict-ready");
  // With the marker gone the installer has to run again. The digest is recomputed for the new
  // bytes, otherwise the integrity check would fail before unpacking starts.
  jmdict_ = "plain bytes";
  source.sha256 = testing::sha256_hex(jmdict_);
  EXPECT_TRUE(
      test::error_of([&] { download_jmdict(source, paths_, events_, state, conns, reload); }).starts_with("gunzip: "));
  EXPECT_EQ(test::read_file(jmdict_db_path(paths_)), "SQLite database bytes");
  // The old database is intact, yet it doesn't count as installed without its marker.
  EXPECT_FALSE(is_jmdict_installed(paths_));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(paths_.data_dir / "dictionaries")) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  // After a failed unpacking the downloaded archive stays beside the old database, and no marker
  // is written.
  EXPECT_EQ(left, (std::vector<std::string>{"jmdict-ja-en.sqlite", "jmdict-ja-en.sqlite.gz.tmp"}));
}

TEST(JmdictMarker, OnlyThisDatasetCounts) {
  test::TempDir dir;
  shell::Paths paths;
  paths.data_dir = dir.path();
  struct Case {
    const char* content;
    bool installed;
  };
  // Whitespace around the date is ignored at both ends, but another date or an empty file doesn't
  // count. No database file is created in this test, so the answer rests on the marker alone.
  const Case cases[] = {
      {"2026-06-07\n", true}, {"2026-06-07", true}, {" \n2026-06-07 \r\n", true}, {"2025-01-01\n", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    test::write_file(dir / "dictionaries/.jmdict-ready", c.content);
    EXPECT_EQ(is_jmdict_installed(paths), c.installed);
  }
  fs::remove(dir / "dictionaries/.jmdict-ready");
  EXPECT_FALSE(is_jmdict_installed(paths));
}

}  // namespace
}  // namespace dictdata
