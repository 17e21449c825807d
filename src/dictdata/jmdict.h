#pragma once
// The JMdict download's parts that tests reach directly: where it comes from and the gunzip.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "dictdata/dictdata.h"
#include "shell/atomic_file.h"

namespace dictdata {

// The JMdict dataset this build downloads; the installed marker names it.
inline constexpr std::string_view kJmdictDataset = "2026-06-07";

// <dictionaries>/.jmdict-ready, written last by a finished download.
std::filesystem::path jmdict_marker_path(const shell::Paths& paths);

void gunzip_file(const std::filesystem::path& source, shell::AtomicFile& destination, const shell::CancelFlag& cancel,
                 uint64_t cap);

}  // namespace dictdata
