// The compiled configuration: what it fixes, and how its builder runs at start-up.

#include "shell/config.h"

#include <pthread.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/asset_table.h"
#include "shell/json.h"
#include "shell/shell.h"

namespace {

// Empty table, a null pointer with a count of zero. It has static lifetime, so the address that
// Identity compares stays valid while the built configurations exist.
const shell::AssetTable kNoAssets{nullptr, 0};

// Collects six bits per character and writes a byte as soon as eight are waiting. For "Zg==", Z is
// 25 and g is 32, so buffer holds 25 * 64 + 32 = 1632 in 12 bits; shifted right by 4 that gives
// 102, the letter f. Decoding stops at the first '=', and neither the length nor the leftover bits
// are checked.
std::string base64_decode(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    size_t v = kAlphabet.find(c);
    // A line break counts as a foreign character too, so callers must cut it off first. The marker
    // text then fails the comparisons that follow in the test.
    if (v == std::string::npos) return "<not base64>";
    // Old bits are shifted out at the top, which is well defined for an unsigned type. At most 12
    // low bits still matter here: up to six left over and six new ones.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // The mask drops bits that belong to bytes already written.
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

TEST(CompiledConfig, Identity) {
  shell::Config config = shell::build_config(kNoAssets);
  EXPECT_EQ(config.product_name, "Varnook");
  EXPECT_EQ(config.version, "1.3.0");
  EXPECT_EQ(config.semantic_version, (shell::SemanticVersion{1, 3, 0}));
  EXPECT_EQ(config.identifier, "com.tollenvaart.varnook");
  // Compares addresses: the configuration has to point at the caller's table, not at a copy.
  EXPECT_EQ(config.assets, &kNoAssets);
}

// The policy is compared as one string, so the order of directives, the order of sources and the
// "; " between them all count. A new source in the configuration needs the same edit here.
TEST(CompiledConfig, ContentSecurityPolicy) {
  EXPECT_EQ(shell::build_config(kNoAssets).csp,
            "default-src 'self'; "
            "script-src 'self' http://www.youtube.com https://www.youtube.com; "
            "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
            "font-src 'self' https://fonts.gstatic.com data:; "
            "img-src 'self' asset: http://asset.localhost data: blob: https://i.ytimg.com https://*.ytimg.com; "
            "media-src 'self' asset: http://asset.localhost data: blob:; "
            "connect-src 'self' ipc: http://ipc.localhost https://us.i.posthog.com https://us-assets.i.posthog.com "
            "https://eu.i.posthog.com https://eu-assets.i.posthog.com; "
            "frame-src http://www.youtube.com https://www.youtube.com https://www.youtube-nocookie.com; "
            "object-src 'none'; "
            "frame-ancestors 'none'; "
            "base-uri 'self'");
}

// Vector equality checks order as well as content, so an entry added, dropped or moved in a list
// fails the test.
TEST(CompiledConfig, AssetScopeAndCompanions) {
  shell::Config config = shell::build_config(kNoAssets);
  EXPECT_EQ(config.asset_allow,
            (std::vector<std::string>{"$APPDATA/**", "$APPLOCALDATA/**", "$APPCACHE/**", "$TEMP/**", "$DESKTOP/**",
                                      "$DOCUMENT/**", "$DOWNLOAD/**", "$VIDEO/**", "$AUDIO/**", "$PICTURE/**",
                                      "$PUBLIC/**", "$HOME/Movies/**", "$HOME/Music/**"}));
  EXPECT_EQ(config.asset_deny, (std::vector<std::string>{"$HOME/.ssh/**",
                                                         "$HOME/.aws/**",
                                                         "$HOME/.config/**",
                                                         "$HOME/.gnupg/**",
                                                         "$HOME/.kube/**",
                                                         "$HOME/.docker/**",
                                                         "$HOME/.netrc",
                                                         "$HOME/.npmrc",
                                                         "$HOME/.pypirc",
                                                         "$HOME/.env",
                                                         "$HOME/.env.*",
                                                         "$HOME/Library/Keychains/**",
                                                         "$HOME/Library/Cookies/**",
                                                         "$HOME/Library/Application Support/**/Login Data*",
                                                         "$HOME/Library/Application Support/**/Cookies*",
                                                         "$HOME/.mozilla/**",
                                                         "$HOME/.config/google-chrome/**",
                                                         "$HOME/.local/share/keyrings/**",
                                                         "$APPDATA/../../Microsoft/Credentials/**",
                                                         "$APPDATA/../Roaming/Microsoft/Credentials/**"}));
  EXPECT_EQ(config.companions,
            (std::vector<std::string>{"binaries/ffmpeg", "binaries/llama-server", "binaries/yt-dlp"}));
}

TEST(CompiledConfig, UpdaterSettings) {
  shell::Config config = shell::build_config(kNoAssets);
  shell::Json updater = shell::parse_json(config.updater_json);
  // Stops here if the text is not an object, since the lookups by key below need one.
  ASSERT_TRUE(updater.is_object());
  // The two keys are endpoints and pubkey, both read below; a third one would fail here.
  EXPECT_EQ(updater.size(), 2u);
#ifdef VARNOOK_RELEASE_BASE_URL
  // Literals are joined at compile time, so the macro has to expand to a quoted string without a
  // trailing slash.
  const std::string endpoint = VARNOOK_RELEASE_BASE_URL "/latest.json";
#else
  const std::string endpoint = "https://__R2_PUBLIC_URL_HOST__/latest.json";  // a build without a release server
#endif
  EXPECT_EQ(updater["endpoints"], shell::Json::array({endpoint}));
  // The endpoint is held twice, inside the updater JSON and as a plain field, and the two must
  // agree.
  EXPECT_EQ(config.update_endpoint, endpoint);

  // The key is the Base64 of a minisign public-key text: a comment naming the key id, then the
  // key line ("Ed", the 8-byte id, the 32-byte key; Base64, 56 characters).
  const std::string pubkey = updater["pubkey"].get<std::string>();
  EXPECT_EQ(pubkey, config.update_pubkey);
  // The decoded text has 39 characters of comment, 16 of key id, a newline and a 57-byte key line:
  // 113 bytes. Base64 turns that into 38 groups of four, which is 152 characters.
  EXPECT_EQ(pubkey.size(), 152u);
  const std::string text = base64_decode(pubkey);
  const std::string comment = "untrusted comment: minisign public key ";
  // Later offsets are counted from the end of this prefix, so a mismatch has to end the test.
  ASSERT_EQ(text.compare(0, comment.size(), comment), 0) << text;
  size_t newline = text.find('\n');
  ASSERT_EQ(newline, comment.size() + 16);
  const std::string key_id_hex = text.substr(comment.size(), 16);
  const std::string key_line = text.substr(newline + 1);
  // 42 bytes make exactly 14 groups of three, hence 56 characters without padding, plus the final
  // newline.
  ASSERT_EQ(key_line.size(), 57u);
  EXPECT_EQ(key_line.back(), '\n');
  // The newline is left out because the decoder would refuse it.
  const std::string key = base64_decode(key_line.substr(0, 56));
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
  std::string id_from_key;  // the id is shown as a little-endian 64-bit number
  // Walks bytes 9 down to 2, so id bytes 01 02 ... 08 read 0807060504030201. The cast keeps bytes
  // above 7F from being formatted as negative numbers.
  for (int i = 9; i >= 2; --i) id_from_key += fmt::format("{:02X}", static_cast<unsigned char>(key[i]));
  EXPECT_EQ(id_from_key, key_id_hex);
}

TEST(CompiledConfig, SemanticVersions) {
  EXPECT_EQ(shell::parse_semantic_version("1.3.0"), (shell::SemanticVersion{1, 3, 0}));
  EXPECT_EQ(shell::parse_semantic_version("10.0.27"), (shell::SemanticVersion{10, 0, 27}));
  // Covers too few and too many parts, a leading zero, an empty part, a letter, a prefix and
  // suffixes, down to a single trailing space.
  for (const char* bad : {"", "1.3", "1.3.0.1", "01.3.0", "1.3.0-beta", "1..0", "v1.3.0", "1.3.x", "1.3.0 "}) {
    SCOPED_TRACE(bad);
    try {
      shell::parse_semantic_version(bad);
      // Reached when the parser returned instead of throwing; the failure is recorded and the loop
      // goes on with the next text.
      ADD_FAILURE() << "accepted";
    } catch (const shell::Error& e) {
      // The message repeats the input unchanged, so for the empty text it ends right after the
      // colon and space.
      EXPECT_EQ(std::string(e.what()), std::string("invalid version: ") + bad);
    }
  }
}

// The builder measures the thread it runs on and writes to locals of the test by reference.
// Reading them afterwards relies on the call returning only once the builder is done.
TEST(ConfigThread, BuildsOnANamedThreadWithAnEightMebibyteStack) {
  size_t stack = 0;
  // Linux limits a thread name to 16 bytes, the closing null included.
  char name[16] = {};
  shell::Config config = shell::build_config_on_own_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    return shell::build_config(kNoAssets);
  });
  EXPECT_EQ(config.product_name, "Varnook");
  // A lower bound of 8,388,608 bytes, so a larger stack also passes.
  EXPECT_GE(stack, 8u << 20);
  EXPECT_STREQ(name, "config");
}

TEST(ConfigThreadDeathTest, FailingBuilderEndsTheProcessWithCode101) {
  // This style runs the death test in a freshly started copy of the test program, which suits code
  // that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The lambda needs its written return type, since a body that only throws would be deduced as
  // void. The text is matched against what the child writes to standard error.
  EXPECT_EXIT(shell::build_config_on_own_thread([]() -> shell::Config { throw shell::Error("bad constant"); }),
              testing::ExitedWithCode(101), "generated configuration failed during creation: bad constant");
}

}  // namespace
