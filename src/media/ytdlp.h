#pragma once
// yt-dlp: which copy runs, its runs, the audio download and the failures a newer copy may cure.
// Any thread; the runs block while yt-dlp runs.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/media.h"

namespace media {

// The downloaded copy's name in the data folder.
inline constexpr std::string_view kDownloadedYtdlp = "yt-dlp-x86_64-unknown-linux-gnu";

std::optional<std::filesystem::path> ytdlp_binary_path(const shell::Paths& paths);
// How long a short run (a video's details, the version) may take. yt-dlp gives up on a site that
// does not answer after its own retries, but a network that swallows packets can hold it far
// longer; a run past this is ended.
inline constexpr std::chrono::seconds kYtdlpRunLimit{90};

// Whole stdout on exit 0; throws Error with the whole stderr otherwise, that the site did not
// answer in time when the run was ended at `limit`, or "cancelled" when `cancel` ended it.
std::string run_ytdlp(const shell::Paths& paths, const std::vector<std::string>& args,
                      std::chrono::milliseconds limit = kYtdlpRunLimit, const shell::CancelFlag& cancel = nullptr);
// Downloads the best audio of `url` to `output_template`; answers the written file's path.
std::string download_audio(const shell::Paths& paths, shell::Emitter& events, const std::string& url,
                           const std::string& output_template, const std::string& job_id,
                           const shell::CancelFlag& cancel);
// One trimmed stdout line: the line when it is the printed path; emits progress for a percentage.
std::optional<std::string> emit_download_progress(shell::Emitter& events, const std::string& job_id,
                                                  std::string_view line);
void push_stderr_tail(std::vector<std::string>& tail, std::string_view text);
std::string ytdlp_failure(std::optional<int> code, const std::vector<std::string>& tail, std::string_view fallback);
bool is_ytdlp_outdated_error(const Integrations& hooks, std::string_view message);
// Throws "Unsupported video address: {}" unless the address is http or https.
void check_video_address(std::string_view url);

}  // namespace media
