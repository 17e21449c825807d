// The self-updater against a release stand-in, with keys and signatures made by Debian's
// minisign at test time.

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "http_stand_in.h"
#include "shell/updater.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace {

using test::error_of;

using shell::Json;
using test::read_file;
using test::TempDir;
using test::write_file;

std::string base64(const std::string& text) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    uint32_t n = (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8) | uint8_t(text[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += table[(n >> s) & 63];
  }
  if (i + 1 == text.size()) {
    uint32_t n = uint8_t(text[i]) << 16;
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == text.size()) {
    uint32_t n = (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8);
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += table[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

struct Entry {
  std::string name;
  std::string content;
  std::string symlink;  // non-empty: a symbolic link to this target
};

// A tar.gz made with libarchive, so unsafe entry names can be written as they are.
void make_archive(const std::filesystem::path& path, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, path.c_str());
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    if (!e.symlink.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.symlink.c_str());
      archive_entry_set_perm(entry, 0777);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (e.symlink.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sh("minisign -G -W -p key.pub -s key.sec"), 0);
    ASSERT_EQ(sh("minisign -G -W -p other.pub -s other.sec"), 0);
    pubkey = base64(read_file(dir / "key.pub"));
  }
  void TearDown() override { ::unsetenv("TAVESH_RELEASE_BASE_URL"); }
  int sh(const std::string& command) {
    return std::system(("cd '" + dir.path().string() + "' && " + command + " >/dev/null 2>&1 </dev/null").c_str());
  }
  // Signs `name` in the test folder and answers the manifest's signature text (Base64 of .minisig).
  std::string sign(const std::string& name, const std::string& flags = "", const std::string& key = "key.sec") {
    EXPECT_EQ(sh("minisign -S -s " + key + " -m " + name + " " + flags), 0);
    return base64(read_file(dir / (name + ".minisig")));
  }
  TempDir dir;
  std::string pubkey;
};

TEST_F(Updater, SignaturesPrehashedAndLegacyVerify) {
  write_file(dir / "app.tar.gz", "release bytes");
  std::string prehashed = sign("app.tar.gz");
  EXPECT_EQ(error_of([&] { shell::verify_minisign(dir / "app.tar.gz", "app.tar.gz", prehashed, pubkey); }), "no error");
  std::string legacy = sign("app.tar.gz", "-l");
  EXPECT_EQ(error_of([&] { shell::verify_minisign(dir / "app.tar.gz", "app.tar.gz", legacy, pubkey); }), "no error");
}

TEST_F(Updater, BadSignaturesAreRefused) {
  write_file(dir / "app.tar.gz", "release bytes");
  std::string good = sign("app.tar.gz");
  const std::string good_text = read_file(dir / "app.tar.gz.minisig");
  std::string foreign = sign("app.tar.gz", "", "other.sec");
  std::string other_file = sign("app.tar.gz", "-t 'timestamp:1 file:old.tar.gz'");
  write_file(dir / "tampered.tar.gz", "release bytez");
  const std::string prefix = "the update signature is not valid: ";
  EXPECT_EQ(error_of([&] { shell::verify_minisign(dir / "tampered.tar.gz", "app.tar.gz", good, pubkey); }),
            prefix + "the file does not match its signature");
  EXPECT_EQ(error_of([&] { shell::verify_minisign(dir / "app.tar.gz", "app.tar.gz", foreign, pubkey); }),
            prefix + "it was made with another key");
  EXPECT_EQ(error_of([&] { shell::verify_minisign(dir / "app.tar.gz", "app.tar.gz", other_file, pubkey); }),
            prefix + "it was made for another file than app.tar.gz");
  // An altered trusted comment breaks the global signature.
  const std::string& text = good_text;
  size_t at = text.find("file:app.tar.gz");
  ASSERT_NE(at, std::string::npos);
  std::string altered = text.substr(0, at) + "file:app.tar.gz " + text.substr(at + 15);
  EXPECT_EQ(error_of([&] { shell::verify_minisign(dir / "app.tar.gz", "app.tar.gz", base64(altered), pubkey); }),
            prefix + "the trusted comment was altered");
}

TEST(UpdateManifest, Table) {
  const std::string sig = R"("signature":"c2ln")";
  struct Case {
    std::string manifest;
    std::string error;        // empty: no error
    std::string offered_url;  // empty: nothing offered
  };
  const std::vector<Case> cases = {
      {R"({"version":"1.3.1","url":"https://r/a.tar.gz",)" + sig + "}", "", "https://r/a.tar.gz"},
      {R"({"version":"1.3.0","url":"https://r/a.tar.gz",)" + sig + "}", "", ""},
      {R"({"version":"1.2.9","url":"https://r/a.tar.gz",)" + sig + "}", "", ""},
      {R"({"version":"1.3.1-beta.1","url":"u",)" + sig + "}", "", "u"},
      {R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"https://r/l.tar.gz",)" + sig +
           R"(}},"url":"https://r/top"})",
       "", "https://r/l.tar.gz"},
      {R"({"version":"1.4.0","platforms":{"windows-x86_64":{"url":"w",)" + sig + R"(}},"url":"https://r/top",)" + sig +
           "}",
       "", "https://r/top"},
      {R"({"version":"1.4.0",)" + sig + "}", "the `url` field was not set on the updater response", ""},
      {R"({"version":"1.4.0","url":"u"})", "the `signature` field was not set on the updater response", ""},
      {"not json", "failed to deserialize update response: ", ""},
      {"[1]", "failed to deserialize update response: ", ""},
      // A newer release whose manifest nests 10^5 levels deep: the offer keeps the document and
      // the page receives it, so it would be copied and written out level by level.
      {R"({"version":"1.4.0","url":"u",)" + sig + R"(,"extra":)" + std::string(100'000, '[') +
           std::string(100'000, ']') + "}",
       "failed to deserialize update response: JSON nested deeper than 128 levels", ""},
      {R"({"version":"1.4.0","url":"u",)" + sig + R"(,"notes":5})",
       "failed to deserialize update response: `notes` is not a text", ""},
      {R"({"version":"1.4.0","url":"u",)" + sig + R"(,"pub_date":["2026"]})",
       "failed to deserialize update response: `pub_date` is not a text", ""},
      {R"({"version":"1.4.0","url":"u",)" + sig + R"(,"notes":null,"pub_date":null})", "", "u"},
  };
  for (const Case& c : cases) {
    std::optional<shell::UpdateOffer> offer;
    std::string error = error_of([&] { offer = shell::read_manifest(c.manifest, "1.3.0"); });
    if (c.error.empty()) {
      EXPECT_EQ(error, "no error") << c.manifest;
      EXPECT_EQ(offer ? offer->url : "", c.offered_url) << c.manifest;
    } else {
      EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.manifest;
    }
  }
  EXPECT_FALSE(shell::version_is_newer("1.3.0-rc.1", "1.3.0"));
  EXPECT_TRUE(shell::version_is_newer("1.10.0", "1.9.9"));
}

TEST_F(Updater, InstallRefusesUnsafeArchivesAndForeignInstalls) {
  std::filesystem::create_directories(dir / "app");
  make_archive(dir / "ok.tar.gz", {{".varnook-install", ""}, {"varnook", "new"}});
  EXPECT_EQ(error_of([&] { shell::install_archive(dir / "ok.tar.gz", dir / "app", 1 << 20); }),
            "self-update is not available for this installation; update it with the system package manager");

  write_file(dir / "app/.varnook-install", "");
  write_file(dir / "app/varnook", "old");
  const std::vector<std::pair<std::vector<Entry>, std::string>> bad = {
      {{{".varnook-install", ""}, {"../x", "evil"}}, "entry ../x leaves the folder"},
      {{{".varnook-install", ""}, {"/abs", "evil"}}, "absolute entry /abs"},
      {{{".varnook-install", ""}, {"bin/link", "", "../../outside"}}, "link bin/link leads outside the folder"},
      {{{".varnook-install", ""}, {"big", std::string(2000, 'x')}}, "more than 1024 bytes"},
      {{{"varnook", "new"}}, "it is not a self-contained installation"},
  };
  for (const auto& [entries, why] : bad) {
    make_archive(dir / "bad.tar.gz", entries);
    EXPECT_EQ(error_of([&] { shell::install_archive(dir / "bad.tar.gz", dir / "app", 1024); }),
              "the update archive was refused: " + why);
    EXPECT_EQ(read_file(dir / "app/varnook"), "old");
    EXPECT_FALSE(std::filesystem::exists(dir / "app.new"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));

  make_archive(dir / "ok.tar.gz", {{".varnook-install", ""}, {"varnook", "new"}, {"bin/ffmpeg", "", "../varnook"}});
  EXPECT_EQ(error_of([&] { shell::install_archive(dir / "ok.tar.gz", dir / "app", 1 << 20); }), "no error");
  EXPECT_EQ(read_file(dir / "app/varnook"), "new");
  EXPECT_EQ(read_file(dir / "app.old/varnook"), "old");
}

TEST_F(Updater, CheckDownloadVerifyAndSwapFromAReleaseStandIn) {
  std::filesystem::create_directories(dir / "release");
  make_archive(dir / "varnook-1.4.0.tar.gz", {{".varnook-install", ""}, {"varnook", "1.4.0"}});
  std::string signature = sign("varnook-1.4.0.tar.gz");
  std::string archive = read_file(dir / "varnook-1.4.0.tar.gz");

  test::StandIn stand_in;
  std::string manifest;
  stand_in.server().Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(manifest, "application/json");
  });
  stand_in.server().Get("/varnook-1.4.0.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(archive, "application/gzip");
  });
  std::string base = stand_in.start();
  ::setenv("TAVESH_RELEASE_BASE_URL", (base + "/").c_str(), 1);
  manifest =
      Json{{"version", "1.4.0"},
           {"notes", "Faster"},
           {"pub_date", "2026-12-01T00:00:00Z"},
           {"platforms", {{"linux-x86_64", {{"url", base + "/varnook-1.4.0.tar.gz"}, {"signature", signature}}}}}}
          .dump();

  write_file(dir / "app/.varnook-install", "");
  write_file(dir / "app/varnook", "1.3.0");
  shell::Updater updater(dir / "cache", dir / "app", pubkey);
  Json offer = updater.check();
  ASSERT_TRUE(offer.is_object());
  EXPECT_EQ(offer["currentVersion"], "1.3.0");
  EXPECT_EQ(offer["version"], "1.4.0");
  EXPECT_EQ(offer["body"], "Faster");
  EXPECT_EQ(offer["date"], "2026-12-01T00:00:00Z");

  std::vector<Json> events;
  updater.download_and_install(offer["rid"].get<uint64_t>(), [&](const Json& e) { events.push_back(e); });
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", archive.size()}}}}));
  EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
  uint64_t summed = 0;
  for (size_t i = 1; i + 1 < events.size(); ++i) summed += events[i]["data"]["chunkLength"].get<uint64_t>();
  EXPECT_EQ(summed, archive.size());
  EXPECT_EQ(read_file(dir / "app/varnook"), "1.4.0");

  manifest = Json{{"version", "1.3.0"}, {"url", "u"}, {"signature", "s"}}.dump();
  EXPECT_EQ(updater.check(), Json());
}

TEST_F(Updater, TamperedDownloadChangesNothing) {
  make_archive(dir / "varnook-1.4.0.tar.gz", {{".varnook-install", ""}, {"varnook", "1.4.0"}});
  std::string signature = sign("varnook-1.4.0.tar.gz");
  std::string archive = read_file(dir / "varnook-1.4.0.tar.gz");
  archive[archive.size() / 2] ^= 0x01;
  test::StandIn stand_in;
  std::string base;
  stand_in.server().Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        Json{{"version", "1.4.0"}, {"url", base + "/varnook-1.4.0.tar.gz"}, {"signature", signature}}.dump(),
        "application/json");
  });
  stand_in.server().Get("/varnook-1.4.0.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(archive, "application/gzip");
  });
  base = stand_in.start();
  ::setenv("TAVESH_RELEASE_BASE_URL", base.c_str(), 1);
  write_file(dir / "app/.varnook-install", "");
  write_file(dir / "app/varnook", "1.3.0");
  shell::Updater updater(dir / "cache", dir / "app", pubkey);
  Json offer = updater.check();
  EXPECT_EQ(error_of([&] { updater.download_and_install(offer["rid"].get<uint64_t>(), [](const Json&) {}); }),
            "the update signature is not valid: the file does not match its signature");
  EXPECT_EQ(read_file(dir / "app/varnook"), "1.3.0");
  EXPECT_FALSE(std::filesystem::exists(dir / "app.old"));
}

TEST_F(Updater, UnreachableReleaseServer) {
  std::string base;
  {
    test::StandIn closed;
    base = closed.start();
  }
  ::setenv("TAVESH_RELEASE_BASE_URL", base.c_str(), 1);
  shell::Updater updater(dir / "cache", dir / "app", pubkey);
  EXPECT_EQ(error_of([&] { updater.check(); }), "Could not fetch a valid release JSON from the remote");
}

// Counts the connections made to it. As the process's HTTPS proxy (https_proxy) it sees every
// request that would leave the process, whatever host it names; it answers none.
class CountingProxy {
 public:
  CountingProxy() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
      throw std::runtime_error("the counting proxy could not listen");
    address_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    thread_ = std::thread([this] {
      for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0; ::close(client)) ++connections_;
    });
  }
  ~CountingProxy() {
    ::shutdown(fd_, SHUT_RDWR);  // ends the accept
    thread_.join();
    ::close(fd_);
  }
  const std::string& address() const { return address_; }
  int connections() const { return connections_; }

 private:
  int fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::string address_;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// A build without an update server (the compiled placeholder host, no TAVESH_RELEASE_BASE_URL)
// answers the check itself: no connection leaves the process. A real host through the same
// proxy shows that one would be seen.
TEST_F(Updater, ABuildWithoutAnUpdateServerMakesNoRequest) {
  struct Case {
    const char* name;
    const char* base;  // TAVESH_RELEASE_BASE_URL, or none
    const char* error;
    int connections;
  };
  const Case cases[] = {
      {"Placeholder", nullptr, "update endpoint not configured: https://__R2_PUBLIC_URL_HOST__/latest.json", 0},
      {"RealHost", "https://updates.example.invalid", "Could not fetch a valid release JSON from the remote", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingProxy proxy;
    ::setenv("https_proxy", proxy.address().c_str(), 1);
    if (c.base) ::setenv("TAVESH_RELEASE_BASE_URL", c.base, 1);
    shell::Updater updater(dir / "cache", dir / "app", pubkey);
    EXPECT_EQ(error_of([&] { updater.check(); }), c.error);
    ::unsetenv("https_proxy");
    ::unsetenv("TAVESH_RELEASE_BASE_URL");
    EXPECT_EQ(proxy.connections(), c.connections);
  }
}

}  // namespace
