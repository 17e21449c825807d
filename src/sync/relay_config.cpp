// The relay document: fetched once per endpoint creation, its last good copy cached in the
// settings as a compact JSON string, turned into a list of relay URLs or the defaults.

#include <algorithm>

#include <fmt/format.h>

#include "shell/curl_library.h"
#include "shell/http_client.h"
#include "shell/json.h"
#include "shell/json_store.h"
#include "shell/settings.h"
#include "sync/service_state.h"

namespace device_sync {
namespace {

constexpr const char* kCacheKey = "sync_relay_config_cache";
constexpr uint64_t kMaxDocBytes = 64 * 1024;

// Absence and wrong type are treated differently: a missing "relay", "mode" or "urls" leaves the
// RelayDoc default in place, while a present one of the wrong type rejects the whole document.
std::optional<RelayDoc> read_relay_doc(const shell::Json& doc) {
  if (!doc.is_object()) return std::nullopt;
  RelayDoc out;
  auto relay = doc.find("relay");
  if (relay == doc.end()) return out;
  if (!relay->is_object()) return std::nullopt;
  if (auto mode = relay->find("mode"); mode != relay->end()) {
    if (!mode->is_string()) return std::nullopt;
    out.mode = mode->get<std::string>();
  }
  if (auto urls = relay->find("urls"); urls != relay->end()) {
    if (!urls->is_array()) return std::nullopt;
    for (const auto& url : *urls) {
      // One entry that is not a string discards the whole list, so a partly read set of relays is
      // never returned.
      if (!url.is_string()) return std::nullopt;
      out.urls.push_back(url.get<std::string>());
    }
  }
  return out;
}

void save_cache(const shell::Paths& paths, const RelayDoc& doc) {
  try {
    auto store = shell::settings_store(paths);
    store->set(kCacheKey, compact_relay_doc(doc));
    store->save();
  } catch (const std::exception&) {
    // The cache is a convenience: a later fetch writes it again.
  }
}

// A missing entry, a value that is not a string and text that no longer parses all come back as
// nullopt, so the caller has a single "no cache" case.
std::optional<RelayDoc> read_cache(const shell::Paths& paths) {
  try {
    auto value = shell::settings_store(paths)->get(kCacheKey);
    if (!value || !value->is_string()) return std::nullopt;
    return parse_relay_doc(value->get<std::string>());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// Writes to `error` only on failure, and accepts null for it, as read_cache relies on.
std::optional<RelayDoc> parse_relay_doc(std::string_view text, std::string* error) {
  shell::Json doc;
  try {
    doc = shell::parse_json(text);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  auto out = read_relay_doc(doc);
  if (!out && error) *error = "relay document does not have the expected shape";
  return out;
}

// Keeps only the two fields RelayDoc carries, in the shape read_relay_doc expects, so the cached
// string goes back through parse_relay_doc.
std::string compact_relay_doc(const RelayDoc& doc) {
  shell::Json relay = shell::Json::object();
  relay["mode"] = doc.mode;
  relay["urls"] = doc.urls;
  shell::Json out = shell::Json::object();
  out["relay"] = std::move(relay);
  return shell::write_json(out);
}

// nullopt tells the caller to use the defaults; a "custom" document with an empty list counts as
// that too.
std::optional<std::vector<std::string>> custom_relay_urls(const RelayDoc& doc) {
  if (doc.mode != "custom" || doc.urls.empty()) return std::nullopt;
  return doc.urls;
}

// A document that was fetched and parsed is final: if its mode is not "custom" the result is
// nullopt, even when an older cached copy listed URLs. The cache is read only after a failure.
std::optional<std::vector<std::string>> configured_relay_urls(const shell::Paths& paths,
                                                              std::chrono::milliseconds limit) {
  std::string failure;
  try {
    shell::HttpRequest request;
    request.url = shell::release_base_url() + "/sync/relay-config.v1.json";
    request.connect_timeout_ms = static_cast<long>(limit.count());
    request.total_timeout_ms = static_cast<long>(limit.count());
    request.max_body_bytes = kMaxDocBytes;
    request.follow_redirects = false;
    shell::HttpResponse response = shell::http_get(request);
    // Other statuses go on to the parser, so an unfollowed redirect fails there unless its body is
    // a valid document.
    if (response.status >= 400 && response.status <= 599) {
      failure = fmt::format("HTTP status {}", response.status);
    } else if (auto doc = parse_relay_doc(response.body, &failure)) {
      save_cache(paths, *doc);
      return custom_relay_urls(*doc);
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  fmt::print(stderr, "[sync] relay config fetch failed ({}); using cached/default\n", failure);
  if (auto cached = read_cache(paths)) return custom_relay_urls(*cached);
  return std::nullopt;
}

// Throws on the first URL that does not parse instead of skipping it; the result keeps the order
// of first appearance.
std::vector<std::string> resolve_relay_urls(const std::vector<std::string>& urls) {
  const shell::CurlLibrary& curl = shell::curl_library();
  std::vector<std::string> kept;
  for (const std::string& text : urls) {
    std::unique_ptr<CURLU, decltype(curl.url_cleanup)> url(curl.url(), curl.url_cleanup);
    if (!url) throw shell::Error("out of memory");
    // The flag admits schemes that libcurl itself cannot transfer.
    CURLUcode rc = curl.url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) throw shell::Error(fmt::format("bad relay url {}: {}", text, curl.url_strerror(rc)));
    char* normalised = nullptr;
    rc = curl.url_get(url.get(), CURLUPART_URL, &normalised, 0);
    if (rc != CURLUE_OK) throw shell::Error(fmt::format("bad relay url {}: {}", text, curl.url_strerror(rc)));
    std::string serialised(normalised);
    curl.free(normalised);
    if (std::find(kept.begin(), kept.end(), serialised) == kept.end()) kept.push_back(std::move(serialised));
  }
  // Reached only with an empty input list, since a bad URL has already thrown.
  if (kept.empty()) throw shell::Error("custom relay config resolved to no usable URLs");
  return kept;
}

}  // namespace device_sync
