// yt-dlp updates: the two version queries, the verified install of a release, the automatic
// update with its half-hour pause, and the start-up task.
//
// A release's executable reaches the data folder only after its SHA-256 matched the release's
// SHA2-256SUMS: it is downloaded into a private folder beside the copy, compared, made
// executable, and renamed over the copy. The version goes into release addresses, so it is
// checked against the form of a release tag before any request.

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include <fmt/format.h>

#include "media/media.h"
#include "media/ytdlp.h"
#include "shell/atomic_file.h"
#include "shell/download.h"
#include "shell/events.h"
#include "shell/http_client.h"
#include "shell/json.h"
#include "shell/os_error.h"
#include "shell/temp_folder.h"
#include "shell/unicode.h"

namespace media {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kAsset = "yt-dlp_linux";
constexpr std::string_view kUserAgent = "varnook-app";
constexpr auto kQueryPause = 1800s;
constexpr auto kStartDelay = 20s;
constexpr uint64_t kSmallReplyCap = 1u << 20;
constexpr uint64_t kAssetCap = 256ull << 20;

std::vector<std::pair<std::string, std::string>> github_headers() { return {{"User-Agent", std::string(kUserAgent)}}; }

// A small reply (the release record, the checksum list) as text; throws the client's text.
std::string get_small(const std::string& url) {
  shell::HttpRequest request{.url = url, .headers = github_headers()};
  request.connect_timeout_ms = 30'000;
  request.total_timeout_ms = 60'000;
  request.max_body_bytes = kSmallReplyCap;
  shell::HttpResponse response = shell::http_get(request);
  if (response.status < 200 || response.status > 299)
    throw shell::Error(fmt::format("HTTP status {} for url ({})", shell::status_text(response.status), url));
  return std::move(response.body);
}

void check_version(const std::string& version) {
  bool ok = !version.empty() && version.size() <= 64 && std::all_of(version.begin(), version.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
  if (!ok) throw shell::Error(fmt::format("invalid yt-dlp version: {}", version));
}

std::string release_file_url(const std::string& version, std::string_view file) {
  return fmt::format("{}/yt-dlp/yt-dlp/releases/download/{}/{}", shell::github_download_base_url(), version, file);
}

// Moves a verified download over the copy: executable first, so the copy is never a file that
// cannot run, then rename and a flush of the folder.
void put_in_place(const fs::path& verified, const fs::path& copy) {
  if (::chmod(verified.c_str(), 0755) != 0) throw shell::Error(shell::os_error_text(errno));
  shell::commit_side_file(verified, copy);
}

}  // namespace

std::string installed_ytdlp_version(const shell::Paths& paths) {
  return std::string(shell::trim_white_space(run_ytdlp(paths, {"--version"})));
}

std::string fetch_latest_ytdlp_version() {
  const std::string body = get_small(shell::github_api_base_url() + "/repos/yt-dlp/yt-dlp/releases/latest");
  shell::Json release = shell::parse_json(body);
  if (!release.is_object() || !release.contains("tag_name") || !release["tag_name"].is_string())
    throw shell::Error("missing tag_name in GitHub response");
  return release["tag_name"].get<std::string>();
}

std::optional<std::string> find_asset_sha256(std::string_view sums, std::string_view asset) {
  size_t start = 0;
  while (start < sums.size()) {
    size_t nl = sums.find('\n', start);
    std::string_view line = sums.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? sums.size() : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size() && fields.size() < 2) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      size_t begin = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      if (i > begin) fields.push_back(line.substr(begin, i - begin));
    }
    if (fields.size() == 2 && fields[1] == asset) return std::string(fields[0]);
  }
  return std::nullopt;
}

void install_ytdlp_release(const shell::Paths& paths, shell::Emitter& events, YtdlpUpdates& updates,
                           const std::string& version) {
  check_version(version);
  struct Installing {
    std::atomic<int>& count;
    explicit Installing(std::atomic<int>& c) : count(c) { ++count; }
    ~Installing() { --count; }
    Installing(const Installing&) = delete;
    Installing& operator=(const Installing&) = delete;
  } installing(updates.installs_);
  const std::string sums = get_small(release_file_url(version, "SHA2-256SUMS"));
  std::optional<std::string> listed = find_asset_sha256(sums, kAsset);
  if (!listed) throw shell::Error(fmt::format("SHA2-256SUMS for release {} does not list asset {}", version, kAsset));

  std::error_code ec;
  fs::create_directories(paths.data_dir, ec);
  if (ec) throw shell::Error(shell::os_error_text(ec.value()));
  std::lock_guard install(updates.install_gate_);
  // The download lands in a private folder of the data folder: same file system as the copy, so
  // the rename is atomic, and nothing under the copy's name ever holds unverified bytes.
  shell::TempFolder work(paths.data_dir);
  const fs::path download = work.path() / std::string(kAsset);
  shell::DownloadRequest request{.url = release_file_url(version, kAsset),
                                 .destination = download,
                                 .label = std::string(kAsset),
                                 .headers = github_headers()};
  request.max_bytes = kAssetCap;
  shell::DownloadResult got = shell::download_to_file(request);
  // Exact comparison: a listed digest in capitals is no match for the lower-case computed one.
  if (got.sha256 != *listed)
    throw shell::Error(fmt::format("SHA-256 mismatch for {}: expected {}, got {}", kAsset, *listed, got.sha256));
  put_in_place(download, paths.data_dir / std::string(kDownloadedYtdlp));
  shell::emit_named_text(events, "ytdlp-updated", "version", version);
}

std::optional<std::string> auto_update_ytdlp(const shell::Paths& paths, shell::Emitter& events, YtdlpUpdates& updates) {
  try {
    std::lock_guard gate(updates.update_gate_);
    if (updates.last_check_ && updates.clock_->now() - *updates.last_check_ < kQueryPause) return std::nullopt;
    std::optional<std::string> installed;
    try {
      installed = installed_ytdlp_version(paths);
    } catch (const shell::Error&) {
      // Unknown: a damaged copy is replaced by the latest release.
    }
    std::string latest;
    try {
      latest = fetch_latest_ytdlp_version();
    } catch (const std::exception& e) {
      fmt::print(stderr, "yt-dlp: version check failed ({})\n", e.what());
      return std::nullopt;
    }
    updates.last_check_ = updates.clock_->now();
    if (installed && !(latest > *installed)) return std::nullopt;
    shell::emit_named_text(events, "ytdlp-updating", "version", latest);
    try {
      install_ytdlp_release(paths, events, updates, latest);
    } catch (const std::exception& e) {
      fmt::print(stderr, "yt-dlp: auto-update to {} failed ({})\n", latest, e.what());
      shell::emit_named_text(events, "ytdlp-update-failed", "error", e.what());
      return std::nullopt;
    }
    return latest;
  } catch (const std::exception& e) {
    fmt::print(stderr, "yt-dlp: auto-update failed ({})\n", e.what());
    return std::nullopt;
  }
}

void ytdlp_update_task(const shell::Paths& paths, shell::Emitter& events, YtdlpUpdates& updates,
                       const Integrations& hooks, shell::Clock& clock) {
  clock.sleep_for(kStartDelay, nullptr);
  if (!hooks.ytdlp_auto_update_enabled()) return;
  if (auto version = auto_update_ytdlp(paths, events, updates))
    fmt::print(stderr, "yt-dlp: auto-updated to {}\n", *version);
}

void download_ytdlp_update(const shell::Paths& paths, shell::Emitter& events, MediaState& state,
                           const std::string& version) {
  install_ytdlp_release(paths, events, state.ytdlp_updates, version);
}

void reset_ytdlp_to_bundled(const shell::Paths& paths) {
  std::optional<fs::path> copy = ytdlp_binary_path(paths);
  if (!copy) return;
  std::error_code ec;
  fs::remove(*copy, ec);
  if (ec) throw shell::Error(shell::os_error_text(ec.value()));
}

}  // namespace media
