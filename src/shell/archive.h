#pragma once
// Safe extraction of an archive (tar, .tar.gz, .tar.xz, ZIP; libarchive) into a folder.
//
// An archive is outside input, so every entry is checked before anything is written:
//   1. Its name must be relative and free of ".." components; "." and empty components are
//      dropped, and an entry naming the folder itself is skipped.
//   2. A symbolic link's target must stay inside the folder when read from the link's own
//      folder; a hard link must name an entry inside the folder.
//   3. Devices, FIFOs and sockets are skipped.
//   4. Each entry's size (declared, and the bytes actually inflated) is capped, and so is the
//      total of all entries, so a small archive cannot fill the disk.
// Entries are written below a descriptor of the folder, one component at a time and never
// through a link (O_NOFOLLOW), so a link made by an earlier entry cannot redirect a later one.
// Regular files go through side files (shell/atomic_file.h): a file is either absent or whole.
//
//   shell::extract_archive(download, install_dir + ".new", {.entry_bytes = 1 << 30, .total_bytes = 4ull << 30});
//
// Blocking; any thread. On failure what was already extracted stays: the caller, who made the
// folder, removes it.

#include <cstdint>
#include <filesystem>

namespace shell {

struct ExtractLimits {
  uint64_t entry_bytes = 1ull << 30;
  uint64_t total_bytes = 4ull << 30;
};

// Extracts `archive` into the existing folder `folder`. Throws Error with the refusal:
// "absolute entry {}", "entry {} leaves the folder", "link {} leads outside the folder",
// "entry {} is larger than {} bytes", "more than {} bytes", or the reader's or system's text.
void extract_archive(const std::filesystem::path& archive, const std::filesystem::path& folder,
                     const ExtractLimits& limits);

}  // namespace shell
