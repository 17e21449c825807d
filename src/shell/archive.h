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
//      total of all entries, so a small archive cannot fill the disk. An entry that declares its
//      size may not inflate past it, so the declared sizes bound the whole before it is written.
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
#include <string>
#include <utility>

#include "shell/shell.h"

namespace shell {

struct ExtractLimits {
  uint64_t entry_bytes = 1ull << 30;
  uint64_t total_bytes = 4ull << 30;
};

struct ExtractOptions {
  // Links (symbolic and hard) are left out instead of made, wherever they point: for callers
  // whose content never needs them.
  bool skip_links = false;
};

// An entry the checks refused, with why, so a caller can tell it in its own words. what() is
// the text extract_archive documents.
struct ArchiveRefusal : Error {
  enum class Why { UnsafeName, LinkOutside, EntryTooLarge, TotalTooLarge };
  ArchiveRefusal(Why why, std::string entry, uint64_t cap, const std::string& text)
      : Error(text), why(why), entry(std::move(entry)), cap(cap) {}
  Why why;
  std::string entry;  // the entry's name as stored; empty for TotalTooLarge
  uint64_t cap = 0;   // the cap passed, for the two size refusals
};

// Extracts `archive` (a regular file: see shell::open_regular_file) into the existing folder
// `folder`. Throws ArchiveRefusal with
// "absolute entry {}", "entry {} leaves the folder" (both UnsafeName), "link {} leads outside
// the folder", "entry {} is larger than {} bytes" or "more than {} bytes"; Error with the
// reader's or system's text.
void extract_archive(const std::filesystem::path& archive, const std::filesystem::path& folder,
                     const ExtractLimits& limits, const ExtractOptions& options = {});

}  // namespace shell
