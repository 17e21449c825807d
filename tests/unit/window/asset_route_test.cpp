// The /asset route: scope on the real path, ranges, content types by magic bytes, and the
// server streaming a file slice.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "shell/asset_route.h"
#include "shell/assets.h"
#include "shell/config.h"
#include "shell/ipc_hub.h"
#include "shell/loopback_server.h"
#include "shell/port.h"

namespace fs = std::filesystem;

namespace {

// The token is 64 characters long and ends in "f"; WrongTokenIsForbidden relies on both when it
// derives its near misses.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// What every answer of the route carries, so that no file opened at its address runs script.
constexpr const char* kSandbox = "sandbox; default-src 'none'; img-src 'self'; media-src 'self'";

// Parent folders are made on demand, so callers can list files in any order. The temporary stream
// closes at the end of its statement, so the bytes are in the file before the function returns. A
// plain literal passed as bytes stops at its first NUL.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Everything but letters, digits and "-_.~" is escaped, slashes included, so a whole path becomes
// one URL segment: "/tmp/a" turns into "%2Ftmp%2Fa".
std::string encode(std::string_view path) {
  std::string out;
  // The bytes must be unsigned: a negative char is undefined for isalnum and would print as more
  // than two hex digits.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Room for "%", two hex digits and the closing NUL.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Names are compared with their exact case. A missing header gives "<absent>", which tells it from
// an empty one and which the range table uses as an expected value.
std::string header(const shell::HttpAnswer& answer, std::string_view name) {
  for (const auto& [key, value] : answer.headers)
    if (key == name) return value;
  return "<absent>";
}

// The headers that keep a file at its address from acting as a page, on success and on error.
void expect_guarded(const shell::HttpAnswer& answer) {
  EXPECT_EQ(header(answer, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(header(answer, "Content-Security-Policy"), kSandbox);
}

// An answer carries either its text or an open file with an offset and a length; this turns both
// into bytes to compare.
std::string body(const shell::HttpAnswer& answer) {
  if (!answer.file) return answer.body;
  std::string bytes(answer.file->length, '\0');
  // pread takes its own offset and leaves the descriptor's position alone, so reading the same
  // answer twice gives the same bytes. A failed read yields an empty string and a short one a
  // shorter string, so either shows up as a mismatch.
  ssize_t got = ::pread(answer.file->fd, bytes.data(), bytes.size(), static_cast<off_t>(answer.file->offset));
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

// One home folder for the whole process: GLib reads HOME and user-dirs.dirs once.
//   root/home            HOME; Desktop is pointed at HOME itself (xdg-user-dirs' "off")
//   root/home/Pictures   set to ~/.config/Pictures, where a deny pattern covers it
//   root/tmp             TMPDIR, outside HOME
struct TestHome {
  fs::path root;
  fs::path home;
  fs::path tmp;

  TestHome() {
    // mkdtemp writes the folder's final name into this array, so it can't be a pointer to a
    // literal.
    char tmpl[] = "/tmp/asset-route-XXXXXX";
    // The route judges real paths, so the root is resolved here in case /tmp is itself a link.
    root = fs::canonical(::mkdtemp(tmpl));
    home = root / "home";
    tmp = root / "tmp";
    fs::create_directories(tmp);
    // With Desktop naming HOME itself, taking the setting at its word would open the whole home
    // folder; the DirectlyInHome case expects 403 for such a file. No music folder is named here,
    // yet Music/song.mp3 must still be served.
    write_file(home / ".config/user-dirs.dirs",
               "XDG_DESKTOP_DIR=\"$HOME/\"\n"
               "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
               "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
               "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n"
               "XDG_PICTURES_DIR=\"$HOME/.config/Pictures\"\n");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CACHE_HOME");

    write_file(home / "Documents/notes.txt", "notes");
    // The name says .bin and the bytes say PNG, which TypeComesFromBytesNotName depends on.
    write_file(home / "Downloads/img-3.bin", std::string("\x89PNG\r\n\x1A\n", 8) + "pixels");
    write_file(home / "Downloads/page.html", "<!doctype html><script>alert(1)</script>");
    write_file(home / "Downloads/.hidden.txt", "hidden");
    write_file(home / "Downloads/a/b/c/deep.txt", "deep");
    write_file(home / "Downloads/digits.txt", "0123456789abcdefghijklmnopqrstuvwxyz");
    write_file(home / "Videos/clip.webm", std::string("\x1A\x45\xDF\xA3", 4) + "....webm");
    write_file(home / "Music/song.mp3", "ID3....");
    write_file(home / ".local/share/com.tollenvaart.varnook/covers/c.jpg", "\xFF\xD8\xFF\xE0");
    write_file(home / ".cache/com.tollenvaart.varnook/audio.ogg", "OggS");
    write_file(home / ".config/Pictures/p.png", "\x89PNG\r\n\x1A\n");
    write_file(home / ".ssh/id_x", "secret");
    write_file(home / ".env.local", "TOKEN=1");
    write_file(home / "direct.txt", "in home");
    write_file(tmp / "t.txt", "temp");
    // These three links all have names inside Downloads. Two lead to .ssh and must be refused, and
    // one leads to Documents and must be served, so a check on the name alone would get some of
    // them wrong.
    fs::create_symlink(home / ".ssh/id_x", home / "Downloads/evil");
    fs::create_symlink(home / "Documents/notes.txt", home / "Downloads/good-link");
    fs::create_symlink(home / ".ssh", home / "Downloads/ssh-dir");
    ::mkfifo((home / "Downloads/pipe").c_str(), 0600);
  }
  // The error_code overload is used so that a failed clean-up doesn't throw out of a destructor.
  // remove_all deletes links themselves and doesn't follow them.
  ~TestHome() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Built on the first call and shared by all tests in the process, so a test that adds a file here
// removes it again when it is done.
TestHome& test_home() {
  static TestHome instance;
  return instance;
}

const shell::AssetScope& scope() {
  static const shell::AssetScope instance = [] {
    // This must come before the paths are read, because TestHome's constructor sets HOME and
    // TMPDIR and clears the XDG variables. It also makes the home finish construction first, so it
    // is destroyed after the scope.
    test_home();
    shell::Paths paths = shell::Paths::from_environment();
    // The allow and deny patterns come from the embedded configuration, not from this test, so a
    // change to them can change the results of the scope cases.
    shell::Config config = shell::build_config(shell::embedded_asset_table());
    return shell::AssetScope(shell::resolve_base_folders(paths), config.asset_allow, config.asset_deny);
  }();
  return instance;
}

// Calls the route directly, without a server, using the right token. The path is given unencoded,
// and an empty range stands for a request without a Range header.
shell::HttpAnswer request(const std::string& path, std::string_view range = {}) {
  return shell::answer_asset_request(scope(), kToken, "/asset/" + std::string(kToken) + "/" + encode(path), range);
}

struct ScopeCase {
  const char* name;
  const char* path;  // under HOME unless it starts with "@tmp/"
  int status;
};

// gtest finds this by argument lookup and prints the case's name in failures instead of the raw
// bytes of the struct.
void PrintTo(const ScopeCase& c, std::ostream* os) { *os << c.name; }

class AssetRouteScopeTest : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(AssetRouteScopeTest, ServesOrRefuses) {
  const ScopeCase& c = GetParam();
  std::string_view rel = c.path;
  // The marker "@tmp/" is five characters long, and what follows it is joined to TMPDIR. Other
  // paths must be relative, since joining an absolute path with "/" would discard the home folder.
  fs::path path = rel.substr(0, 5) == "@tmp/" ? test_home().tmp / rel.substr(5) : test_home().home / rel;
  // fs::path keeps ".." as written, so the route receives "Downloads/../.ssh/id_x" in full and has
  // to resolve it itself.
  shell::HttpAnswer answer = request(path.native());
  EXPECT_EQ(answer.status, c.status) << body(answer);
  expect_guarded(answer);
  if (c.status == 403) {
    // The message quotes the path that was asked for, not the one it resolves to: for
    // Downloads/evil it names the link and not the file in .ssh.
    EXPECT_EQ(answer.body,
              "The app opens files from your home's media, document and download folders and its own data only, not: " +
                  path.native());
  }
}

// Scope is decided before existence. A missing file is 404 only where its folder is in scope, as
// for Downloads/nope.txt; .ssh/id_none gets the same 403 as the existing .ssh/id_x, so the status
// doesn't tell whether a file out of scope exists. A folder or a pipe inside the scope counts as
// not found, and the pipe must not hold up the answer, though a plain blocking open for reading
// would wait for a writer.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssetRouteScopeTest,
    ::testing::Values(
        ScopeCase{"Documents", "Documents/notes.txt", 200}, ScopeCase{"Downloads", "Downloads/img-3.bin", 200},
        ScopeCase{"DeepUnderDownloads", "Downloads/a/b/c/deep.txt", 200},
        ScopeCase{"HiddenNameInScope", "Downloads/.hidden.txt", 200}, ScopeCase{"Videos", "Videos/clip.webm", 200},
        ScopeCase{"MusicByLiteralPattern", "Music/song.mp3", 200},
        ScopeCase{"AppData", ".local/share/com.tollenvaart.varnook/covers/c.jpg", 200},
        ScopeCase{"AppCache", ".cache/com.tollenvaart.varnook/audio.ogg", 200}, ScopeCase{"Temp", "@tmp/t.txt", 200},
        ScopeCase{"LinkToFileInScope", "Downloads/good-link", 200},
        ScopeCase{"DotDotBackIntoScope", "Downloads/a/../img-3.bin", 200},
        ScopeCase{"DirectlyInHome", "direct.txt", 403}, ScopeCase{"SshKey", ".ssh/id_x", 403},
        ScopeCase{"EnvFile", ".env.local", 403}, ScopeCase{"DenyWinsOverPictures", ".config/Pictures/p.png", 403},
        ScopeCase{"LinkFromDownloadsToSsh", "Downloads/evil", 403},
        ScopeCase{"LinkedFolderToSsh", "Downloads/ssh-dir/id_x", 403},
        ScopeCase{"DotDotOutOfScope", "Downloads/../.ssh/id_x", 403}, ScopeCase{"FolderIsNoFile", "Downloads/a", 404},
        ScopeCase{"Fifo", "Downloads/pipe", 404}, ScopeCase{"Missing", "Downloads/nope.txt", 404},
        ScopeCase{"MissingOutOfScope", ".ssh/id_none", 403},
        ScopeCase{"MissingBehindLinkedFolder", "Downloads/ssh-dir/id_none", 403},
        ScopeCase{"MissingFolderOutOfScope", ".nope/id_x", 403}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AssetRouteRequestTest, ServesBytesWithHeaders) {
  shell::HttpAnswer answer = request((test_home().home / "Documents/notes.txt").native());
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(body(answer), "notes");
  EXPECT_EQ(header(answer, "Accept-Ranges"), "bytes");
  EXPECT_EQ(header(answer, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(header(answer, "Cache-Control"), "no-cache");
  // Content-Range belongs to partial answers and to 416, so a whole file must come without it.
  EXPECT_EQ(header(answer, "Content-Range"), "<absent>");
}

TEST(AssetRouteRequestTest, TypeComesFromBytesNotName) {
  EXPECT_EQ(header(request((test_home().home / "Downloads/img-3.bin").native()), "Content-Type"), "image/png");
  // The bytes are HTML and the name says so too, yet the answer gives the neutral binary type,
  // which together with nosniff keeps a browser from showing it as a page.
  EXPECT_EQ(header(request((test_home().home / "Downloads/page.html").native()), "Content-Type"),
            "application/octet-stream");
}

TEST(AssetRouteRequestTest, WrongTokenIsForbidden) {
  // The file is one that the right token would be served, so a refusal below can only come from
  // the token.
  std::string path = encode((test_home().home / "Documents/notes.txt").native());
  std::string wrong(kToken);
  // Only the last character changes, so the length and the first 63 characters still match; a
  // comparison that stopped early would let this through.
  wrong.back() = '0';
  for (const std::string& token : {wrong, std::string(kToken).substr(0, 63), std::string()}) {
    shell::HttpAnswer answer =
        shell::answer_asset_request(scope(), kToken, fmt::format("/asset/{}/{}", token, path), "");
    EXPECT_EQ(answer.status, 403) << token;
    // The bare text differs from the scope message, which shows that the request was turned down
    // before its path was considered.
    EXPECT_EQ(answer.body, "Forbidden");
    expect_guarded(answer);
  }
}

TEST(AssetRouteRequestTest, PathsThatAreNotAbsoluteAreInvalid) {
  const std::string prefix = "/asset/" + std::string(kToken) + "/";
  struct Case {
    std::string encoded;
    std::string message;
  };
  // An address that decodes is quoted decoded, while one with a broken escape such as "%zz" is
  // quoted as it came. The last message holds a NUL, so its length is given by hand: 30 characters
  // of text plus the 8 of "/tmp/a\0b" make 38. Without it the string would end at the NUL.
  for (const Case& c : {Case{"Documents%2Fnotes.txt", "This is not a file's address: Documents/notes.txt"},
                        Case{"", "This is not a file's address: "},
                        Case{"%2Ftmp%2Fbad%zz", "This is not a file's address: %2Ftmp%2Fbad%zz"},
                        Case{"%2Ftmp%2Fa%00b", std::string("This is not a file's address: /tmp/a\0b", 38)}}) {
    shell::HttpAnswer answer = shell::answer_asset_request(scope(), kToken, prefix + c.encoded, "");
    EXPECT_EQ(answer.status, 400) << c.encoded;
    EXPECT_EQ(answer.body, c.message);
    expect_guarded(answer);
  }
}

// encode writes a "?" in a file name as "%3F", so a bare "?" in the target can only begin a query.
TEST(AssetRouteRequestTest, QueryIsNotPartOfThePath) {
  std::string target =
      "/asset/" + std::string(kToken) + "/" + encode((test_home().home / "Documents/notes.txt").native());
  EXPECT_EQ(shell::answer_asset_request(scope(), kToken, target + "?v=2", "").status, 200);
}

// For a 200 the content_range is "<absent>", the value header gives for a missing header; for a
// 416 the expected bytes are empty.
struct RangeCase {
  const char* name;
  const char* range;
  int status;
  const char* content_range;
  const char* bytes;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class AssetRouteRangeTest : public ::testing::TestWithParam<RangeCase> {};

// digits.txt holds the 36 bytes "0123456789abcdefghijklmnopqrstuvwxyz".
TEST_P(AssetRouteRangeTest, AnswersOneRange) {
  const RangeCase& c = GetParam();
  shell::HttpAnswer answer = request((test_home().home / "Downloads/digits.txt").native(), c.range);
  EXPECT_EQ(answer.status, c.status);
  EXPECT_EQ(header(answer, "Content-Range"), c.content_range);
  EXPECT_EQ(body(answer), c.bytes);
  expect_guarded(answer);
}

// Both ends of a range are inclusive and counted from 0. "bytes=30-" gives 36 - 30 = 6 bytes, and
// "bytes=-3" starts at 36 - 3 = 33. A suffix longer than the file starts at 0, and a last byte
// past the end is cut to 35. A start at 36 or beyond, or a suffix of 0, selects nothing and gives
// 416. Several ranges, another unit or a backwards range are ignored, and the whole file is sent
// with 200.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssetRouteRangeTest,
    ::testing::Values(
        RangeCase{"FirstToLast", "bytes=0-9", 206, "bytes 0-9/36", "0123456789"},
        RangeCase{"OpenEnded", "bytes=30-", 206, "bytes 30-35/36", "uvwxyz"},
        RangeCase{"Suffix", "bytes=-3", 206, "bytes 33-35/36", "xyz"},
        RangeCase{"SuffixLongerThanFile", "bytes=-100", 206, "bytes 0-35/36", "0123456789abcdefghijklmnopqrstuvwxyz"},
        RangeCase{"LastClampedToSize", "bytes=34-1000", 206, "bytes 34-35/36", "yz"},
        RangeCase{"OneByte", "bytes=10-10", 206, "bytes 10-10/36", "a"},
        RangeCase{"StartAtSize", "bytes=36-", 416, "bytes */36", ""},
        RangeCase{"StartPastSize", "bytes=99-120", 416, "bytes */36", ""},
        RangeCase{"EmptySuffix", "bytes=-0", 416, "bytes */36", ""},
        RangeCase{"SeveralRangesGiveWhole", "bytes=0-1,4-5", 200, "<absent>", "0123456789abcdefghijklmnopqrstuvwxyz"},
        RangeCase{"OtherUnitGivesWhole", "items=0-1", 200, "<absent>", "0123456789abcdefghijklmnopqrstuvwxyz"},
        RangeCase{"BackwardsGivesWhole", "bytes=5-2", 200, "<absent>", "0123456789abcdefghijklmnopqrstuvwxyz"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SniffCase {
  const char* name;
  // This is a std::string and not a pointer because several heads contain NUL bytes and need an
  // explicit length.
  std::string head;
  const char* type;
};

void PrintTo(const SniffCase& c, std::ostream* os) { *os << c.name; }

class AssetRouteSniffTest : public ::testing::TestWithParam<SniffCase> {};

TEST_P(AssetRouteSniffTest, TypeFromMagicBytes) {
  EXPECT_EQ(shell::sniff_content_type(GetParam().head), GetParam().type);
}

// Several formats share their first bytes and are told apart further in: RIFF by the name at byte
// 8 (WEBP or WAVE), ftyp by the brand at byte 8 (isom or M4A), and WebM from Matroska by the word
// that follows. An XML prolog alone isn't enough without an svg element. The ftyp literals are
// split in two because the "f" would otherwise be read as another digit of the hex escape before
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssetRouteSniffTest,
    ::testing::Values(SniffCase{"Png", std::string("\x89PNG\r\n\x1A\n\0\0", 10), "image/png"},
                      SniffCase{"Jpeg", "\xFF\xD8\xFF\xDB", "image/jpeg"}, SniffCase{"Gif", "GIF89a..", "image/gif"},
                      SniffCase{"Webp", "RIFF\x10\x20\x30\x01WEBPVP8 ", "image/webp"},
                      SniffCase{"Wav", "RIFF\x10\x20\x30\x01WAVEfmt ", "audio/wav"},
                      SniffCase{"Mp4",
                                std::string("\0\0\0\x20"
                                            "ftypisom",
                                            12),
                                "video/mp4"},
                      SniffCase{"M4a",
                                std::string("\0\0\0\x20"
                                            "ftypM4A ",
                                            12),
                                "audio/mp4"},
                      SniffCase{"Webm", "\x1A\x45\xDF\xA3\x9F\x42\x82\x84webm", "video/webm"},
                      SniffCase{"Matroska", "\x1A\x45\xDF\xA3\x9F\x42\x82\x88matroska", "video/x-matroska"},
                      SniffCase{"Ogg", std::string("OggS\0", 5), "audio/ogg"},
                      SniffCase{"Flac", std::string("fLaC\0\0\0\x22", 8), "audio/flac"},
                      SniffCase{"Mp3Id3", std::string("ID3\x04\0", 5), "audio/mpeg"},
                      SniffCase{"Mp3Frame", "\xFF\xFB\x90\x64", "audio/mpeg"},
                      SniffCase{"AdtsIsNotMp3", "\xFF\xF1\x50\x80", "application/octet-stream"},
                      SniffCase{"Svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
                      SniffCase{"SvgWithProlog", "<?xml version=\"1.0\"?>\n<svg/>", "image/svg+xml"},
                      SniffCase{"Html", "<!doctype html><html>", "application/octet-stream"},
                      SniffCase{"XmlWithoutSvg", "<?xml version=\"1.0\"?><html/>", "application/octet-stream"},
                      SniffCase{"Text", "hello", "application/octet-stream"},
                      SniffCase{"Empty", "", "application/octet-stream"}),
    [](const auto& info) { return std::string(info.param.name); });

// An MP4 of `size` bytes that are mostly holes (no disk used), ending with `tail`.
bool write_sparse_video(const fs::path& path, off_t size, std::string_view tail) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  // The steps run in order and stop at the first failure: the 12-byte head, then the full size,
  // then the tail at size minus its length. What lies between is never written and reads as zeros.
  // An empty tail writes 0 bytes, which matches its size and counts as success. The size must be
  // at least 12 and no smaller than the tail.
  const bool ok = ::pwrite(fd,
                           "\0\0\0\x20"
                           "ftypisom",
                           12, 0) == 12 &&
                  ::ftruncate(fd, size) == 0 &&
                  ::pwrite(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size())) ==
                      static_cast<ssize_t>(tail.size());
  ::close(fd);
  return ok;
}

// Through the real server: HEAD, a range, and a slice far beyond 4 GiB of a sparse file.
class AssetRouteServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::ServerOptions options;
    // The port is kept in the fixture because options is moved into the server below, and the
    // clients need it afterwards.
    port_ = shell::pick_free_port().value();
    options.port = port_;
    options.token = kToken;
    // Room for the unread streams below: what each one holds is the point there, not the cap.
    options.max_streams = 512;
    // The handler uses the same function and scope as the direct tests, so what these tests add is
    // the server's own part: headers, ranges and streaming over a socket.
    options.asset = [](std::string_view, std::string_view target, std::string_view range) {
      return shell::answer_asset_request(scope(), kToken, target, range);
    };
    server_ = std::make_unique<shell::LoopbackServer>(std::move(options), hub_);
    server_->start();
  }
  void TearDown() override { server_->stop(); }

  std::string target(const fs::path& path) { return "/asset/" + std::string(kToken) + "/" + encode(path.native()); }

  // Declared before server_, which is constructed with it, so it is destroyed after the server.
  // Its handler ignores every invocation.
  shell::IpcHub hub_{[](shell::Invocation) {}};
  uint16_t port_ = 0;
  std::unique_ptr<shell::LoopbackServer> server_;
};

TEST_F(AssetRouteServerTest, HeadAnswersHeadersOnly) {
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Head(target(test_home().home / "Downloads/digits.txt").c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // HEAD reports the length that GET would send, although its own body is empty.
  EXPECT_EQ(res->get_header_value("Content-Length"), "36");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res->get_header_value("Content-Security-Policy"), kSandbox);
  EXPECT_EQ(res->body, "");
}

TEST_F(AssetRouteServerTest, StreamsRangeOfLargeFile) {
  // 5 GiB of holes: costs no disk, and offsets past 4 GiB show no 32-bit arithmetic.
  fs::path big = test_home().home / "Videos/big.mp4";
  // 5LL << 30 is 5368709120 bytes; a plain int would overflow in the shift.
  ASSERT_TRUE(write_sparse_video(big, 5LL << 30, "tail"));
  httplib::Client client("127.0.0.1", port_);
  auto head = client.Head(target(big).c_str());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->get_header_value("Content-Length"), "5368709120");
  EXPECT_EQ(head->get_header_value("Content-Type"), "video/mp4");

  // The range starts 8 bytes before the end, 5368709120 - 8 = 5368709112, so the body is four zero
  // bytes from the hole followed by the 4 bytes of "tail".
  auto res = client.Get(target(big).c_str(), {{"Range", "bytes=5368709112-"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 206);
  EXPECT_EQ(res->get_header_value("Content-Range"), "bytes 5368709112-5368709119/5368709120");
  EXPECT_EQ(res->body, std::string("\0\0\0\0tail", 8));
  // The home folder is shared, so the file goes now; if an ASSERT above returns early, TestHome's
  // destructor still removes it.
  fs::remove(big);
}

// Repeats a refusal from the scope table over a real connection: status, message and guard headers
// must arrive unchanged.
TEST_F(AssetRouteServerTest, RefusalReachesThePage) {
  httplib::Client client("127.0.0.1", port_);
  fs::path evil = test_home().home / "Downloads/evil";
  auto res = client.Get(target(evil).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(res->body,
            "The app opens files from your home's media, document and download folders and its own data only, not: " +
                evil.native());
  EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res->get_header_value("Content-Security-Policy"), kSandbox);
}

// Answers the server makes itself, before any route: a wrong method or host is no document either.
TEST_F(AssetRouteServerTest, ServerErrorsAreNotSniffed) {
  httplib::Client client("127.0.0.1", port_);
  // The target is a file that GET would serve, so the 405 is due to the method alone.
  auto post = client.Post(target(test_home().home / "Downloads/digits.txt").c_str(), "", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(post->get_header_value("X-Content-Type-Options"), "nosniff");
  httplib::Client stranger("127.0.0.1", port_);
  // The target carries no valid token either, so getting 421 and not 403 shows that the host is
  // checked before the route.
  auto misdirected = stranger.Get("/asset/x", {{"Host", "evil.example"}});
  ASSERT_TRUE(misdirected);
  EXPECT_EQ(misdirected->status, 421);
  EXPECT_EQ(misdirected->get_header_value("X-Content-Type-Options"), "nosniff");
}

// Reads the resident size of the whole process, which includes the server because it runs in this
// one. stol skips the blanks after "VmRSS:" and stops before the unit. The result is -1 if there
// is no such line.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A page may open many media streams and read none of them for a long while: what each holds
// must be a descriptor or two, not a buffer. The file's bytes wait in the socket, not in us.
TEST_F(AssetRouteServerTest, UnreadStreamsHoldNoBuffers) {
  // Client and server share one process, so each stream can cost a descriptor at both ends plus
  // the open file: 400 times 3 is 1200, above the common soft limit of 1024.
  shell::raise_descriptor_limit();
  fs::path big = test_home().home / "Videos/unread.mp4";
  // 64 MiB is meant to be far more than the socket buffers take in, so each stream stays
  // unfinished while nobody reads it.
  ASSERT_TRUE(write_sparse_video(big, 64 << 20, ""));
  // Written by hand and sent on raw sockets, because an HTTP client would read the body, and these
  // streams must stay unread.
  const std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", target(big), port_);
  // Must stay below the max_streams of 512 set in SetUp, or the server's cap would come into play.
  constexpr int kStreams = 400;
  std::vector<int> sockets;
  // Taken after the file is written and before the first connection, so the difference covers the
  // streams alone.
  const long before = resident_kib();
  for (int i = 0; i < kStreams; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockets.push_back(fd);
    // If the server never answers, recv gives up after 20 seconds and the test fails instead of
    // hanging.
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // MSG_NOSIGNAL turns a connection closed by the server into an error that the ASSERT reports;
    // otherwise SIGPIPE would end the whole test process.
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // The answer has begun: the stream is under way, and then left unread.
    char head[15];
    // Exactly the 15 characters of "HTTP/1.1 200 OK" are taken. MSG_WAITALL waits for all of them
    // even if they arrive in pieces, and the rest of the answer stays in the socket.
    ASSERT_EQ(::recv(fd, head, sizeof head, MSG_WAITALL), 15) << "stream " << i;
    ASSERT_EQ(std::string(head, 15), "HTTP/1.1 200 OK");
  }
  // The limit below is 8192 KiB for 400 streams, about 20 KiB each. Data waiting in kernel socket
  // buffers isn't part of the resident size.
  const long grown = resident_kib() - before;
  // A 64 KiB buffer for each stream came to 25 MiB here.
  EXPECT_LT(grown, 8 * 1024) << "KiB held by " << kStreams << " unread streams";
  // The clients leave in the middle of their streams, so the request that follows also checks that
  // the server copes with 400 broken connections.
  for (int fd : sockets) ::close(fd);

  // The server goes on serving whole files.
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Get(target(test_home().home / "Downloads/digits.txt").c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body.size(), 36u);
  fs::remove(big);
}

}  // namespace
