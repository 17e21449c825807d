#pragma once
// Names and signatures of lesson audio files. Pure apart from one stat; any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace media {

// "1:{size}:{mtime seconds}" of a file, or none when it cannot be read.
std::optional<std::string> lesson_audio_signature(const std::filesystem::path& media);
// The first 48 characters of `text` with everything but ASCII letters and digits as "_".
std::string file_name_token(std::string_view text);

}  // namespace media
