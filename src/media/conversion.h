#pragma once
// Conversion to the recogniser's input and the WAV reader. Any thread; conversion blocks while
// ffmpeg runs.

#include <filesystem>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace media {

// ffmpeg conversion to 16 kHz mono 32-bit float WAV, with "convert-progress" events. Throws
// "cancelled" when the flag ended ffmpeg.
void convert_to_wav(shell::Emitter& events, const std::filesystem::path& input, const std::filesystem::path& output,
                    const std::string& job_id, const shell::CancelFlag& cancel);
// All samples of a float WAV; "Cannot open WAV: {}" on failure.
std::vector<float> read_wav_samples(const std::filesystem::path& wav);

// The process's private temporary folder (mode 0700), made on first use, removed at exit.
const std::filesystem::path& private_temp_dir();

}  // namespace media
