#pragma once
// The download pipeline of the dictionary data: a transfer into a side file with progress events
// and a cancel flag, and the SHA-256 check of the finished file. Stands in for the shell's
// download service until that lands; the rules of the messages stay here.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace dictdata {

// The payload {phase, percent, downloaded_mb, total_mb} under `event`.
void emit_download_progress(shell::Emitter& events, std::string_view event, std::string_view phase, uint32_t percent,
                            uint64_t downloaded_mb, uint64_t total_mb);

struct Transfer {
  std::string url;
  std::filesystem::path side;  // created (truncated) once the reply's status is good
  shell::CancelFlag cancel;
  std::string_view event;  // "jmdict-download-progress", "catalog-download-progress"
  uint64_t max_bytes = uint64_t{8} << 30;
};

// GETs `url` into the side file. "downloading" events go out when the whole percent changes. A
// cancel (also while the server is silent) deletes the side file and throws "cancelled". Other
// failures: "Network error: {}", "Download failed: HTTP {code} {reason}", "create tmp: {}", the
// client's or the system's text. Only https, or http to this computer, is fetched.
void fetch_to_file(const Transfer& transfer, shell::Emitter& events);

// Nothing expected: a warning line, success. Otherwise the file must hash to the expected 64 hex
// digits (any case) or it is deleted and "integrity check failed for {label}: ..." thrown.
void verify_sha256(const std::filesystem::path& file, const std::optional<std::string>& expected,
                   std::string_view label);

// "${TAVESH_RELEASE_BASE_URL:-<compiled release server>}" without a trailing '/'.
std::string release_base_url();

// "404 Not Found"; a code without a standard phrase gives "418 <unknown status code>".
std::string status_text(long code);

}  // namespace dictdata
