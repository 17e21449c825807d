#pragma once
// Writes a whole file through a side file in the same folder: write, fsync, rename over the
// target, so a reader sees the old file or the new one, never a part.
// TODO: replace with shell/atomic_file.h once the shell offers it.

#include <filesystem>
#include <string_view>

namespace japanese {

// Throws shell::Error with the operating system's text ("No space left on device (os error 28)").
void write_file_replacing(const std::filesystem::path& target, std::string_view bytes);

}  // namespace japanese
