// Answers from an embedded asset table. The table is generated at build time from
// tests/fixtures/dist-mini by the same generator as the front end's, so these tests also cover
// the generator (sorting, escaping of odd bytes and names, empty files).

#include "shell/assets.h"

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/asset_table.h"

namespace shell {
// A const at namespace scope is private to its source file by default; extern makes this name
// refer to the generated table, which is defined elsewhere.
extern const AssetTable kDistMiniAssets;
}

namespace {

using shell::HttpAnswer;
using shell::kDistMiniAssets;

// The page as stored, before a nonce is filled in. It has to match the fixture byte for byte,
// since served bodies are compared with it once their nonces are turned back into placeholders.
constexpr char kIndexPage[] =
    "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>index</title>\n"
    "<script nonce=\"__VARNOOK_SCRIPT_NONCE__\">window.page = \"index\";</script>\n"
    "<link rel=\"stylesheet\" href=\"/assets/app.css\">\n"
    "</head><body><script type=\"module\" src=\"/assets/app.js\"></script></body></html>\n";
constexpr char kLibraryPage[] = "<!doctype html><title>library</title>\n";
constexpr char kGuidePage[] =
    "<!doctype html><title>guide</title><style nonce=\"__VARNOOK_STYLE_NONCE__\">p{color:red}</style>\n";
constexpr char kAppCss[] = "body{color:#123}\n";

// Gives the first value under exactly this name, or "" when there is none. A missing header and an
// empty one look alike here, so tests about absence compare header_names instead.
std::string header(const HttpAnswer& answer, const std::string& name) {
  for (const auto& [key, value] : answer.headers)
    if (key == name) return value;
  return "";
}

// Keeps order and repeats, so comparing the result with a list also catches a header that is sent
// twice or out of place.
std::vector<std::string> header_names(const HttpAnswer& answer) {
  std::vector<std::string> names;
  for (const auto& [key, value] : answer.headers) names.push_back(key);
  return names;
}

// Every nonce="..." attribute of a page, in order.
std::vector<std::string> nonces_in(const std::string& body) {
  std::vector<std::string> found;
  // The regex must outlive the iterators that refer to it, which a static does. Group 1 is the
  // value between the quotes.
  static const std::regex kNonce("nonce=\"([^\"]*)\"");
  for (std::sregex_iterator it(body.begin(), body.end(), kNonce), end; it != end; ++it) found.push_back((*it)[1]);
  return found;
}

// The page with its nonce attributes' values replaced by the placeholder they came from.
std::string with_placeholders(std::string body) {
  // Only a value of exactly 32 lowercase hex digits is turned back, so a nonce of another shape
  // makes the page comparison fail. A placeholder that was served as it stands would pass
  // unchanged; the nonce tests below check the digits themselves.
  body = std::regex_replace(body, std::regex("<script nonce=\"[0-9a-f]{32}\""),
                            "<script nonce=\"__VARNOOK_SCRIPT_NONCE__\"");
  return std::regex_replace(body, std::regex("<style nonce=\"[0-9a-f]{32}\""),
                            "<style nonce=\"__VARNOOK_STYLE_NONCE__\"");
}

TEST(EmbeddedAssets, RequestTargetsFindTheirFile) {
  struct Case {
    const char* name;
    const char* target;
    const char* type;
    // For the fallback cases this is the index page, so an unknown path is recognised by its body
    // and type, not by its status.
    std::string body;  // pages as they are stored, with their placeholders
  };
  // A path may match a file directly, with .html added, or as a folder's index.html; otherwise the
  // index page answers. One literal trailing slash is dropped, so "/assets/app.css//" still ends
  // in a slash and finds nothing. "%2F" becomes a slash only after that step, with the same
  // result. "%FF" is not valid UTF-8 and turns into the replacement character, which is part of a
  // stored name.
  const Case cases[] = {
      {"Root", "/", "text/html", kIndexPage},
      {"EmptyTarget", "", "text/html", kIndexPage},
      {"IndexWithoutExtension", "/index", "text/html", kIndexPage},
      {"NameDotHtml", "/library", "text/html", kLibraryPage},
      {"NameDotHtmlWithSlash", "/library/", "text/html", kLibraryPage},
      {"FolderIndex", "/guide", "text/html", kGuidePage},
      {"FolderIndexWithSlash", "/guide/", "text/html", kGuidePage},
      {"QueryIgnored", "/assets/app.css?v=1", "text/css", kAppCss},
      {"OneTrailingSlashDropped", "/assets/app.css/", "text/css", kAppCss},
      {"AbsoluteForm", "http://localhost:4321/assets/app.css?v=2", "text/css", kAppCss},
      {"PercentDecoded", "/a%20b.css", "text/css", "p{margin:0}\n"},
      {"InvalidUtf8Replaced", "/%FF.txt", "text/plain", "replacement\n"},
      {"PageBytesMadeValidUtf8", "/bad-bytes", "text/html", "<p>\xEF\xBF\xBD</p>\n"},
      {"Script", "/assets/app.js", "text/javascript", "console.log(\"app\");\n"},
      {"EmptyFile", "/assets/empty.js", "text/javascript", ""},
      {"Svg", "/logo.svg", "image/svg+xml", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\" height=\"1\"/>\n"},
      {"UnknownFallsBackToIndex", "/nope", "text/html", kIndexPage},
      {"UnknownAssetFallsBackToIndex", "/assets/nope.js", "text/html", kIndexPage},
      {"TwoTrailingSlashesKeepOne", "/assets/app.css//", "text/html", kIndexPage},
      {"EncodedSlashIsNotDropped", "/assets/app.css%2F", "text/html", kIndexPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<HttpAnswer> answer =
        shell::serve_embedded_asset(kDistMiniAssets, c.target, "default-src 'self'", 4321);
    ASSERT_TRUE(answer);
    // Unknown targets are answered with 200 as well, because they receive the index page.
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(header(*answer, "Content-Type"), c.type);
    EXPECT_EQ(header(*answer, "Cache-Control"), "no-cache");
    EXPECT_EQ(with_placeholders(answer->body), c.body);
  }
}

TEST(EmbeddedAssets, PngKeepsItsBytes) {
  std::optional<HttpAnswer> answer =
      shell::serve_embedded_asset(kDistMiniAssets, "/icon.png", "default-src 'self'", 4321);
  ASSERT_TRUE(answer);
  EXPECT_EQ(header(*answer, "Content-Type"), "image/png");
  // The first 8 bytes are the PNG signature and the last 8 the IEND chunk's type and checksum, so
  // together with the length they show both ends intact. Byte 0x89 is not valid UTF-8 here: the
  // repair that pages get would turn it into three bytes and change the size.
  ASSERT_EQ(answer->body.size(), 68u);
  EXPECT_EQ(answer->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(answer->body.substr(60), std::string("IEND\xae\x42\x60\x82", 8));
}

TEST(EmbeddedAssets, PolicyHeaderOnlyOnPages) {
  const std::vector<std::string> page = {"Content-Type", "Content-Security-Policy", "Cache-Control"};
  const std::vector<std::string> other = {"Content-Type", "Cache-Control"};
  // "/nope" belongs with the pages because its fallback is the index page. An SVG is markup too,
  // but it counts among the other files below.
  for (const char* target : {"/", "/library", "/guide", "/nope"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(header_names(*shell::serve_embedded_asset(kDistMiniAssets, target, "default-src 'self'", 1)), page);
  }
  for (const char* target : {"/assets/app.js", "/assets/app.css", "/logo.svg", "/icon.png"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(header_names(*shell::serve_embedded_asset(kDistMiniAssets, target, "default-src 'self'", 1)), other);
  }
}

TEST(EmbeddedAssets, NoPolicyConfiguredMeansNoHeader) {
  std::optional<HttpAnswer> answer = shell::serve_embedded_asset(kDistMiniAssets, "/", "", 4321);
  ASSERT_TRUE(answer);
  EXPECT_EQ(header_names(*answer), (std::vector<std::string>{"Content-Type", "Cache-Control"}));
}

// Follows one nonce from page to header. The same request is made twice because a nonce must be
// new for each answer, not fixed when the program starts.
TEST(EmbeddedAssets, ScriptNonceInHeaderMatchesPageAndIsFresh) {
  const char* csp = "default-src 'self'; script-src 'self' https://www.youtube.com; connect-src 'self'";
  std::optional<HttpAnswer> first = shell::serve_embedded_asset(kDistMiniAssets, "/", csp, 4321);
  std::optional<HttpAnswer> second = shell::serve_embedded_asset(kDistMiniAssets, "/", csp, 4321);
  ASSERT_TRUE(first && second);

  std::vector<std::string> nonces = nonces_in(first->body);
  ASSERT_EQ(nonces.size(), 1u);
  EXPECT_TRUE(std::regex_match(nonces[0], std::regex("[0-9a-f]{32}"))) << nonces[0];
  // The nonce is appended to the sources already in script-src, and connect-src gains a WebSocket
  // address built from the port argument, here 4321. The directives keep their order and
  // default-src is left alone.
  EXPECT_EQ(header(*first, "Content-Security-Policy"),
            "default-src 'self'; script-src 'self' https://www.youtube.com 'nonce-" + nonces[0] +
                "'; connect-src 'self' ws://localhost:4321");

  std::vector<std::string> again = nonces_in(second->body);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0], nonces[0]);
  EXPECT_NE(header(*second, "Content-Security-Policy"), header(*first, "Content-Security-Policy"));
}

TEST(EmbeddedAssets, StyleNonceGoesToStyleSrc) {
  const char* csp = "style-src 'self' 'unsafe-inline'; connect-src 'self' ipc:";
  std::optional<HttpAnswer> answer = shell::serve_embedded_asset(kDistMiniAssets, "/guide/", csp, 15001);
  ASSERT_TRUE(answer);
  std::vector<std::string> nonces = nonces_in(answer->body);
  ASSERT_EQ(nonces.size(), 1u);
  // The guide page has only a style placeholder, so its nonce goes to style-src, after the sources
  // already there. The port is again the one passed in, 15001.
  EXPECT_EQ(header(*answer, "Content-Security-Policy"),
            "style-src 'self' 'unsafe-inline' 'nonce-" + nonces[0] + "'; connect-src 'self' ipc: ws://localhost:15001");
}

TEST(EmbeddedAssets, PageWithoutPlaceholdersGetsNoNonce) {
  std::optional<HttpAnswer> answer =
      shell::serve_embedded_asset(kDistMiniAssets, "/library", "script-src 'self'; connect-src 'self'", 80);
  ASSERT_TRUE(answer);
  // script-src is present but stays as configured, since the page has no placeholder to fill. The
  // WebSocket address is added all the same: it depends on the policy and port, not on nonces.
  EXPECT_EQ(header(*answer, "Content-Security-Policy"), "script-src 'self'; connect-src 'self' ws://localhost:80");
}

TEST(EmbeddedAssets, MissingIndexGivesNoAnswer) {
  // With a count of 0 the null entries pointer must not be read. Both requests then fail at the
  // last resort too, as there is no index page to fall back on.
  const shell::AssetTable empty{nullptr, 0};
  EXPECT_FALSE(shell::serve_embedded_asset(empty, "/", "default-src 'self'", 1));
  EXPECT_FALSE(shell::serve_embedded_asset(empty, "/nope", "default-src 'self'", 1));
}

TEST(EmbeddedAssets, GeneratedKeysAreSortedAndRooted) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < kDistMiniAssets.count; ++i) keys.emplace_back(kDistMiniAssets.entries[i].path);
  // The order is by unsigned byte. The space (0x20) puts "/a b.css" before "/assets", and 0xEF
  // puts the replacement character last; compared as signed chars it would come first. Each key
  // starts with a slash, as a request path does.
  EXPECT_EQ(keys, (std::vector<std::string>{"/a b.css", "/assets/app.css", "/assets/app.js", "/assets/empty.js",
                                            "/bad-bytes.html", "/guide/index.html", "/icon.png", "/index.html",
                                            "/library.html", "/logo.svg", "/\xEF\xBF\xBD.txt"}));
}

}  // namespace
