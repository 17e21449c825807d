#pragma once
// Dictionary archives through the shell's readers, with failures told in import words.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/archive.h"
#include "shell/zip_reader.h"

namespace dictdata {

// How a size refusal reads: StarDict imports tell it bare ("size limit of 1 MiB exceeded"),
// dictd imports as the failed step ("Failed to extract archive: size limit of 1 MiB exceeded").
enum class SizeFailure { Bare, AsStep };

// Unpacks `archive` into the existing `folder`, leaving out links of every kind: dictionary data
// never needs them. Throws "Failed to extract archive: unsafe entry {name}" for a name that
// leaves the folder, the size-limit text of the cap passed (see SizeFailure), or
// "Failed to extract archive: {reader or system text}".
void unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& folder,
                    const shell::ExtractLimits& caps, SizeFailure size_failure);

// The ZIP at `path`. Throws "open {path}: {system text}" or "{path} is not a readable .zip: {reason}".
std::unique_ptr<shell::ZipReader> open_zip(const std::string& path, uint64_t total_cap);

}  // namespace dictdata
