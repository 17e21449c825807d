/*
 * Turns compiled-in constants into one Config record. build_config copies the fixed lists and
 * brand values and derives the rest from them: the parsed version, the joined policy string and
 * the updater JSON. build_config_on_own_thread runs any builder on a fresh pthread, gets the
 * result back through a job on its own stack, and ends the process when no result arrives. An
 * Error thrown while parsing therefore becomes part of the fatal message there.
 */
#include "shell/config.h"

#include <pthread.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "shell/brand.h"
#include "shell/json.h"
#include "shell/shell.h"

namespace shell {
namespace {

// 8 × 1,048,576 = 8,388,608 bytes. The failure text in build_config_on_own_thread names this size,
// so change both together.
constexpr size_t kConfigStack = 8u << 20;

// The policy's directives in the order they are sent; within one, sources in order.
std::string content_security_policy() {
  using namespace brand;
  // Where one host appears under two schemes, the indexed field {0} reuses a single argument. fmt
  // refuses a string that mixes {0} with plain {}, so keep to one style per directive.
  const std::string directives[] = {
      "default-src 'self'",
      fmt::format("script-src 'self' http://{0} https://{0}", kVideoHost),
      fmt::format("style-src 'self' 'unsafe-inline' https://{}", kFontStylesheetHost),
      fmt::format("font-src 'self' https://{} data:", kFontFileHost),
      fmt::format("img-src 'self' asset: http://asset.localhost data: blob: https://{} https://*.{}",
                  kVideoThumbnailHost, kVideoThumbnailDomain),
      "media-src 'self' asset: http://asset.localhost data: blob:",
      fmt::format("connect-src 'self' ipc: http://ipc.localhost https://{} https://{} https://{} https://{}",
                  kAnalyticsUsIngestHost, kAnalyticsUsAssetHost, kAnalyticsEuIngestHost, kAnalyticsEuAssetHost),
      fmt::format("frame-src http://{0} https://{0} https://{1}", kVideoHost, kVideoEmbedHost),
      "object-src 'none'",
      "frame-ancestors 'none'",
      "base-uri 'self'",
  };
  return fmt::format("{}", fmt::join(directives, "; "));
}

// Local files the web view may load: at least one allow pattern must match and no deny pattern.
const std::vector<std::string> kAssetAllow = {
    "$APPDATA/**",  "$APPLOCALDATA/**", "$APPCACHE/**",   "$TEMP/**",  "$DESKTOP/**",
    "$DOCUMENT/**", "$DOWNLOAD/**",     "$VIDEO/**",      "$AUDIO/**", "$PICTURE/**",
    "$PUBLIC/**",   "$HOME/Movies/**",  "$HOME/Music/**",
};

const std::vector<std::string> kAssetDeny = {
    "$HOME/.ssh/**",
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
    "$APPDATA/../Roaming/Microsoft/Credentials/**",
};

const std::vector<std::string> kCompanions = {"binaries/ffmpeg", "binaries/llama-server", "binaries/yt-dlp"};

// Accepts a part only if all of it is a decimal number that fits 64 bits: "0" and "10" pass, while
// "", "01" and "-1" give nullopt.
std::optional<uint64_t> parse_number(std::string_view part) {
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return std::nullopt;  // no leading zeros
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // The error code catches a missing digit or an overflow; the end check catches trailing text, as
  // in "0-beta", where parsing stops at the '-'.
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// Shared by the two threads without a lock: the worker fills it, and the creator reads it only
// after the join.
struct ConfigJob {
  const std::function<Config()>* builder;
  std::optional<Config> config;
  std::string error;
};

// No exception may leave a thread's start function, since that would terminate the process without
// the message, so each one is turned into text here.
void* run_config_job(void* arg) {
  pthread_setname_np(pthread_self(), "config");
  auto* job = static_cast<ConfigJob*>(arg);
  try {
    job->config = (*job->builder)();
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

[[noreturn]] void stop_process(const std::string& message, int code) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(code);
}

}  // namespace

SemanticVersion parse_semantic_version(std::string_view text) {
  std::optional<uint64_t> parts[3];
  std::string_view rest = text;
  for (int i = 0; i < 3; ++i) {
    size_t dot = i < 2 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos) throw Error(fmt::format("invalid version: {}", text));
    parts[i] = parse_number(rest.substr(0, dot));
    if (!parts[i]) throw Error(fmt::format("invalid version: {}", text));
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
  }
  return {*parts[0], *parts[1], *parts[2]};
}

// The record keeps only a pointer to `assets`, so the table must outlive it and every copy of it.
Config build_config(const AssetTable& assets) {
  Config c;
  c.product_name = "Varnook";
  c.version = "1.3.0";
  c.semantic_version = parse_semantic_version(c.version);
  c.identifier = "com.tollenvaart.varnook";
  c.csp = content_security_policy();
  c.asset_allow = kAssetAllow;
  c.asset_deny = kAssetDeny;
  c.companions = kCompanions;
  c.update_endpoint = fmt::format("{}/latest.json", brand::kReleaseBaseUrl);
  c.update_pubkey = std::string(brand::kUpdatePublicKey);
  c.updater_json = write_json(Json{{"endpoints", Json::array({c.update_endpoint})}, {"pubkey", c.update_pubkey}});
  c.assets = &assets;
  return c;
}

Config build_config_on_own_thread(const std::function<Config()>& builder) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  ConfigJob job{&builder, std::nullopt, {}};
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, run_config_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) stop_process("unable to create thread with 8MiB stack", 1);
  pthread_join(thread, nullptr);
  // The empty optional marks the failure, not the error text, because an exception may carry an
  // empty message.
  if (!job.config) stop_process(fmt::format("generated configuration failed during creation: {}", job.error), 101);
  // The explicit move is needed: the value is a member of a local, which a plain return would
  // copy.
  return std::move(*job.config);
}

}  // namespace shell
