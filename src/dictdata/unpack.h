#pragma once
// Dictionary archives through the shell's readers, with failures told in import words.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "dictdata/limits.h"
#include "shell/archive.h"
#include "shell/zip_reader.h"

namespace dictdata {

// How a size refusal reads: StarDict imports name the archive and the limit
// (archive_too_large_text), dictd imports tell the failed step ("Failed to extract archive: size
// limit of 1 MiB exceeded").
enum class SizeFailure { NameArchive, AsStep };

// "{archive's file name} is too large to install: {entry} would unpack to more than 2 GiB, the most
// one file of a dictionary may take." or, for all entries together, "…: its files would unpack to
// more than 4 GiB, the most a dictionary archive may take."
std::string archive_too_large_text(const std::filesystem::path& archive, const shell::ArchiveRefusal& refusal);

// Unpacks `archive` into the existing `folder`, leaving out links of every kind: dictionary data
// never needs them. Throws "Failed to extract archive: unsafe entry {name}" for a name that
// leaves the folder, the size-limit text of the cap passed (see SizeFailure), or
// "Failed to extract archive: {reader or system text}".
void unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& folder,
                    const shell::ExtractLimits& caps, SizeFailure size_failure);

// The ZIP at `path`. Throws "open {path}: {system text}" or "{path} is not a readable .zip: {reason}"
// ("open {path}: not a regular file" for anything but a regular file).
std::unique_ptr<shell::ZipReader> open_zip(const std::string& path, uint64_t total_cap);

// A ZIP refused because it would expand more than Limits::max_ratio times its packed size, below
// the absolute cap of its kind: what() says so ("expands from 52 KiB to 20.0 MiB, more than 100
// times its packed size: ..."), for a caller to put after the entry's or archive's name.
struct ExpansionRefusal : shell::ArchiveRefusal {
  ExpansionRefusal(Why why, std::string entry, uint64_t cap, uint64_t packed, uint64_t unpacked, uint64_t ratio);
};

// Weighs a ZIP by what its central directory declares, before a byte is inflated (the reader and
// the extractor hold every entry to its declared size): refuses an entry that declares more than
// expansion_cap(its compressed size, entry_cap), and entries that together declare more than
// expansion_cap(archive_bytes, total_cap). Throws shell::ArchiveRefusal, EntryTooLarge (with the
// entry's name) or TotalTooLarge, carrying the cap passed over; what() is its size-limit text, or
// an ExpansionRefusal when only the ratio was passed.
void check_zip_expansion(const shell::ZipReader& zip, uint64_t archive_bytes, uint64_t entry_cap, uint64_t total_cap,
                         const Limits& limits);

}  // namespace dictdata
