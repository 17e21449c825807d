// ffprobe probes of a media file and the timing-mode variable.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "media/media.h"
#include "media/probes.h"
#include "shell/child_process.h"
#include "shell/unicode.h"

namespace media {

namespace fs = std::filesystem;

namespace {

// Runs ffprobe for one entry of the first audio stream; the trimmed standard output, or none.
std::optional<std::string> ffprobe_entry(const fs::path& media_path, const char* entry) {
  // Only a file local_media_input takes: a bare argument could be read as another protocol
  // ("concat:", "http:") or an option.
  std::error_code ec;
  const std::optional<std::string> input = local_media_input(fs::absolute(media_path, ec).string());
  if (ec || !input) return std::nullopt;
  try {
    auto out = shell::ChildProcesses::run(
        {.name = "ffprobe",
         .args = {"-v", "quiet", "-select_streams", "a:0", "-show_entries", entry, "-of", "csv=p=0", *input}},
        std::chrono::seconds(60));
    if (!out.status.success()) return std::nullopt;
    return std::string(shell::trim_white_space(out.out));
  } catch (const shell::Error&) {
    return std::nullopt;  // no ffprobe: the probes answer 0
  }
}

std::optional<double> parse_decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);
  double value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

float probe_audio_start_time(const fs::path& media_path) {
  auto out = ffprobe_entry(media_path, "stream=start_time");
  if (!out) return 0;
  auto value = parse_decimal(*out);
  if (!value || !std::isfinite(*value)) return 0;
  float start = static_cast<float>(*value);
  return std::fabs(start) > 0.05f ? start : 0.0f;
}

double probe_duration(const fs::path& media_path) {
  auto out = ffprobe_entry(media_path, "format=duration");
  if (!out) return 0;
  auto value = parse_decimal(*out);
  if (!value || !std::isfinite(*value)) return 0;
  return *value;
}

bool timing_mode_from_env() {
  const char* raw = std::getenv("TAVESH_TIMING_MODE");
  if (!raw) return false;
  std::string value(raw);
  for (char& c : value)
    if (c == ',' || c == ';') c = ' ';
  for (std::string_view piece : shell::split_white_space(value)) {
    const std::string lower = shell::ascii_lower_case(piece);
    if (lower == "no_pts" || lower == "no-pts") return true;
  }
  return false;
}

}  // namespace media
