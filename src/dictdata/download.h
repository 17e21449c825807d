#pragma once
// The dictionary data's downloads on the shell's download service: the events they send and the
// texts the dictionary screens show.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace dictdata {

// The payload {phase, percent, downloaded_mb, total_mb} under `event`; a failing emitter is ignored.
void emit_download_progress(shell::Emitter& events, std::string_view event, std::string_view phase, uint32_t percent,
                            uint64_t downloaded_mb, uint64_t total_mb);

struct Transfer {
  std::string url;
  std::filesystem::path destination;  // replaced only by a whole, verified body
  std::string side_name;              // empty: "<destination name>.part"
  shell::CancelFlag cancel;
  std::string_view event;  // "jmdict-download-progress", "catalog-download-progress"
  std::optional<std::string> expected_sha256;
  std::string label;  // names the file in the integrity message
  uint64_t max_bytes = uint64_t{8} << 30;
};

// GETs `url` into `destination`. "downloading" events go out when the whole percent of a known
// length changes. Throws "Network error: unsupported address" (neither https nor http to this
// computer), or the download service's text: "cancelled" (also while the server is silent),
// "Network error: {}", "Download failed: HTTP {code} {reason}", "integrity check failed for
// {label}: ...". On any failure nothing is left at `destination` or beside it.
void fetch_to_file(const Transfer& transfer, shell::Emitter& events);

// "${TAVESH_RELEASE_BASE_URL:-<compiled release server>}" without a trailing '/'.
std::string release_base_url();

}  // namespace dictdata
