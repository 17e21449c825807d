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

struct JmdictSource {
  std::string url;     // the compressed database
  std::string sha256;  // its pinned digest
};

// The release server's file of this build's dataset and its pinned digest.
JmdictSource default_jmdict_source();

void download_jmdict_from(const JmdictSource& source, const shell::Paths& paths, shell::Emitter& events,
                          DownloadState& state, DictConnections& connections,
                          const std::function<void()>& reload_pitch_accent);

void gunzip_file(const std::filesystem::path& source, shell::AtomicFile& destination, const shell::CancelFlag& cancel,
                 uint64_t cap);

}  // namespace dictdata
