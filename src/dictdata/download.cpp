/*
 * Runs a dictionary download: the address is checked, the transfer's fields are copied into the
 * shell's request, and the byte counts reported back become percent and megabyte events.
 */
#include "dictdata/download.h"

#include <cstdlib>

#include "shell/brand.h"
#include "shell/download.h"
#include "shell/events.h"
#include "shell/http_client.h"

namespace dictdata {

void emit_download_progress(shell::Emitter& events, std::string_view event, std::string_view phase, uint32_t percent,
                            uint64_t downloaded_mb, uint64_t total_mb) {
  try {
    shell::emit_download_progress(events, event, {std::string(phase), percent, downloaded_mb, total_mb});
  } catch (const std::exception&) {
    // A window that went away changes nothing about the download.
  }
}

std::string release_base_url() {
  std::string base(shell::brand::kReleaseBaseUrl);
  // A variable set to an empty string counts as unset; the loop below strips trailing slashes from
  // either source, so "a//" becomes "a".
  if (const char* env = std::getenv("TAVESH_RELEASE_BASE_URL"); env && *env) base = env;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

void fetch_to_file(const Transfer& transfer, shell::Emitter& events) {
  const std::string& url = transfer.url;
  // Checked here because the dictionary screens name the refusal in their own words.
  if (!url.starts_with("https://") && !(url.starts_with("http://") && shell::is_loopback_url(url)))
    throw shell::Error("Network error: unsupported address");
  shell::DownloadRequest request;
  request.url = url;
  request.destination = transfer.destination;
  request.side_name = transfer.side_name;
  request.label = transfer.label;
  request.expected_sha256 = transfer.expected_sha256;
  request.max_bytes = transfer.max_bytes;
  request.cancel = transfer.cancel;
  // Holds `transfer` and `events` by reference, so it must not be called after this function
  // returns.
  request.on_progress = [&](uint64_t received, std::optional<uint64_t> total) {
    if (!total) return;
    // Multiplying first keeps the integer division meaningful: 50 of 200 bytes gives 5000 / 200 =
    // 25, where 50 / 200 would give 0.
    auto percent = static_cast<uint32_t>(received * 100 / *total);
    // The shift divides by 1048576 and rounds down: 1.5 MiB goes out as 1.
    emit_download_progress(events, transfer.event, "downloading", percent, received >> 20, *total >> 20);
  };
  shell::download_to_file(request);
}

}  // namespace dictdata
