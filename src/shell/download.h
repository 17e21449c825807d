#pragma once
// Download to a file, on the shell's HTTP client: speech models, local models, dictionaries and
// catalogue files, update archives.
//
// The body goes to a side file beside the destination (shell/atomic_file.h) chunk by chunk, is
// checked against the expected length and SHA-256 when given, and only then renamed into place:
// the destination is either absent or whole and verified. Any failure or cancel removes the side
// file. A stalled host ends the transfer through the low-speed limit (no total time-out: a large
// file on a slow line takes as long as it takes), and a cancel is noticed per chunk and about
// once a second while no chunk arrives.
//
//   shell::DownloadRequest request{.url = url, .destination = folder / "ggml-base.bin", .label = "whisper base"};
//   request.expected_sha256 = pinned;
//   request.cancel = guard.flag();
//   request.on_progress = [&](uint64_t received, std::optional<uint64_t> total) { ... };
//   shell::download_to_file(request);
//
// Blocking: runs on the calling thread (a runtime worker) until the file is in place. The
// callbacks run on that thread too.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace shell {

struct DownloadRequest {
  std::string url;                    // https, or plain http to a loopback host (is_loopback_url)
  std::filesystem::path destination;  // its folder must exist
  std::string label;                  // names the file in the integrity messages
  std::vector<std::pair<std::string, std::string>> headers;  // name, value, sent with the request
  std::optional<uint64_t> expected_length;
  std::optional<std::string> expected_sha256;  // 64 hex digits, any case
  // The side file's name in the destination's folder; empty: "<destination name>.part".
  std::string side_name;
  // Refuses a body above this many bytes (a body longer than the expected length fails at once).
  uint64_t max_bytes = 64ull << 30;
  CancelFlag cancel;
  long connect_timeout_ms = 30'000;
  // Fails a transfer slower than 1 KiB/s over any 60 s.
  long low_speed_bytes = 1024;
  long low_speed_seconds = 60;
  // Once, when the server has answered 2xx: the announced length, if any.
  std::function<void(std::optional<uint64_t> total)> on_start;
  // Throttled: with a known total, whenever the whole percent changes (so the last chunk gives
  // 100); without one, at each further MiB. A caller may emit an event per call.
  std::function<void(uint64_t received, std::optional<uint64_t> total)> on_progress;
};

struct DownloadResult {
  uint64_t bytes = 0;
  std::string sha256;  // lower-case hex of what was written
};

// A failed download; what() is the user's text:
//   "Network error: plain http is allowed only for loopback hosts" (refused before any request),
//   "Network error: {client text}" (no answer), "Download failed: HTTP {code} {reason}" (status
//   outside 2xx; "<unknown status code>" stands for a missing standard reason; `status` holds
//   the code), "cancelled", the client's or the system's text alone
//   (the body or the side file failed), "size check failed for {label}: expected {} bytes, got
//   {}. The downloaded file has been deleted; please retry." ("got at least {}" when the body
//   runs past the length), "integrity check failed for {label}: expected SHA-256 {}, got {}.
//   The downloaded file has been deleted; please retry.".
struct DownloadError : Error {
  explicit DownloadError(const std::string& text, long status = 0, std::optional<uint64_t> received = std::nullopt)
      : Error(text), status(status), received(received) {}
  long status;
  // Set only when the transfer broke off: the bytes of the body that had arrived by then.
  std::optional<uint64_t> received;
};

// Downloads `request.url` to `request.destination` (replacing a file there); throws DownloadError.
DownloadResult download_to_file(const DownloadRequest& request);

}  // namespace shell
