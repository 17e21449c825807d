#pragma once
// What ffprobe says of a media file, and the timing-mode variable. Any thread; the probes block
// while ffprobe runs.

#include <filesystem>

namespace media {

// ffprobe of the first audio stream's start time (|t| <= 0.05 -> 0) and of the duration; 0 when
// ffprobe is missing, fails or prints no number.
float probe_audio_start_time(const std::filesystem::path& media);
double probe_duration(const std::filesystem::path& media);
// TAVESH_TIMING_MODE holds the word "no_pts" or "no-pts".
bool timing_mode_from_env();

}  // namespace media
