#pragma once
// Unpacking a .tar.xz archive into a folder: one xz stream (liblzma), tar read by libarchive.
// Absolute names and ".." fail the whole call; links, devices and FIFOs are skipped; the unpacked
// size is capped. Stands in for the shell's archive extraction until that lands.

#include <filesystem>

#include "dictdata/limits.h"

namespace dictdata {

// Throws "Failed to open archive: {}" or "Failed to extract archive: {}".
void extract_tar_xz(const std::filesystem::path& archive, const std::filesystem::path& folder,
                    const Limits& limits = default_limits());

}  // namespace dictdata
