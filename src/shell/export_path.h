#pragma once
// Writing files the user chose: the check of an output path and the write that never leaves a
// half-written file or follows a link planted at the destination.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace shell {

// Largest text `write_text_file` accepts, in UTF-8 bytes.
inline constexpr uint64_t kMaxExportBytes = 52'428'800;

// Checks an output path chosen by the user, in this order: no NUL, absolute, an allowed
// extension (txt, srt, json, md, apkg; ASCII case-insensitive), an existing parent (resolved,
// nothing created), no credential or browser-profile folder among the resolved parent's
// components, not inside the app's own data or cache folder (`paths`: its settings, preferences
// and database live there), not an existing symbolic link. Answers the resolved parent joined
// with the final component as spelled; throws Error with the refusal text.
std::filesystem::path validate_export_path(std::string_view path, const Paths& paths);

// The command: size limit first, then the path check, then the write through a side file
// (shell/atomic_file.h), so a failed write leaves the old file as it was.
void write_text_file(const Paths& paths, const std::string& path, const std::string& content);

}  // namespace shell
