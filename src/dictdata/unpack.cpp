/*
 * Unpacks dictionary archives and opens ZIPs through the shell's readers, turning their exceptions
 * into messages for the person importing. check_zip_expansion compares the sizes a ZIP declares
 * with caps that depend on its packed size, and throws a plain ArchiveRefusal or an
 * ExpansionRefusal. archive_too_large_text makes a full sentence of either, telling them apart by
 * their dynamic type, so a refusal must reach it by reference and not as a sliced copy.
 */
#include "dictdata/unpack.h"

#include <string_view>

#include <fmt/format.h>

#include "shell/capped_read.h"
#include "shell/shell.h"
#include "shell/unicode.h"

namespace dictdata {

void unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& folder,
                    const shell::ExtractLimits& caps, SizeFailure size_failure) {
  auto step = [](std::string_view cause) { return shell::Error(fmt::format("Failed to extract archive: {}", cause)); };
  try {
    shell::extract_archive(archive, folder, caps, {.skip_links = true});
  } catch (const shell::ArchiveRefusal& e) {
    using Why = shell::ArchiveRefusal::Why;
    if (e.why == Why::UnsafeName) throw step(fmt::format("unsafe entry {}", e.entry));
    if (e.why == Why::EntryTooLarge || e.why == Why::TotalTooLarge) {
      // This sentence names the archive itself, so it goes out without the step prefix.
      if (size_failure == SizeFailure::NameArchive) throw shell::Error(archive_too_large_text(archive, e));
      throw step(shell::size_limit_text(e.cap));
    }
    throw step(e.what());  // links are skipped, so none is refused
  } catch (const shell::Error& e) {
    // A throw inside the handler above does not land here, since both belong to the same try. The
    // prefix is therefore put on once at most.
    throw step(e.what());
  }
}

namespace {

// An approximate size for a sentence: "52 KiB", "20.0 MiB".
std::string rough_size_text(uint64_t bytes) {
  // The KiB branch divides whole numbers and so rounds down: 53000 bytes reads "51 KiB".
  if (bytes >= kGiB) return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / static_cast<double>(kGiB));
  if (bytes >= kMiB) return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / static_cast<double>(kMiB));
  if (bytes >= 1024) return fmt::format("{} KiB", bytes / 1024);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

// The text starts at the verb and has no full stop, because archive_too_large_text puts the
// subject before it and the stop after. The verb is plural for the total, whose subject is "its
// files". The text leaves out entry, which is moved into the base in the same call.
ExpansionRefusal::ExpansionRefusal(Why why, std::string entry, uint64_t cap, uint64_t packed, uint64_t unpacked,
                                   uint64_t ratio)
    : ArchiveRefusal(why, std::move(entry), cap,
                     fmt::format("{} from {} to {}, more than {} times its packed size: dictionary text never packs "
                                 "that tightly, so the file is damaged or made to fill the memory",
                                 why == Why::TotalTooLarge ? "expand" : "expands", rough_size_text(packed),
                                 rough_size_text(unpacked), ratio)) {}

std::string archive_too_large_text(const std::filesystem::path& archive, const shell::ArchiveRefusal& refusal) {
  const std::string name = shell::lossy_utf8(archive.filename().string());
  // Tested before `why`, since an ExpansionRefusal also carries EntryTooLarge or TotalTooLarge and
  // would otherwise be told as a breach of the fixed limit.
  if (dynamic_cast<const ExpansionRefusal*>(&refusal)) {
    // An empty entry name stands for all files together, as check_zip_expansion throws it.
    if (refusal.entry.empty()) return fmt::format("{} cannot be installed: its files {}.", name, refusal.what());
    return fmt::format("{} cannot be installed: {} {}.", name, shell::lossy_utf8(refusal.entry), refusal.what());
  }
  if (refusal.why == shell::ArchiveRefusal::Why::EntryTooLarge)
    return fmt::format(
        "{} is too large to install: {} would unpack to more than {}, the most one file of a dictionary "
        "may take.",
        name, shell::lossy_utf8(refusal.entry), shell::rounded_size_text(refusal.cap));
  // Every other reason ends here, so callers should pass size refusals only, as unpack_archive
  // does.
  return fmt::format(
      "{} is too large to install: its files would unpack to more than {}, the most a dictionary "
      "archive may take.",
      name, shell::rounded_size_text(refusal.cap));
}

std::unique_ptr<shell::ZipReader> open_zip(const std::string& path, uint64_t total_cap) {
  try {
    return std::make_unique<shell::ZipReader>(std::filesystem::path(path), total_cap);
  } catch (const shell::ZipOpenError& e) {
    // A failure to open the file is told apart from a file that opens but does not read as a ZIP.
    if (e.stage == shell::ZipOpenError::Stage::Open) throw shell::Error(fmt::format("open {}: {}", path, e.reason));
    throw shell::Error(fmt::format("{} is not a readable .zip: {}", path, e.reason));
  }
}

void check_zip_expansion(const shell::ZipReader& zip, uint64_t archive_bytes, uint64_t entry_cap, uint64_t total_cap,
                         const Limits& limits) {
  using Why = shell::ArchiveRefusal::Why;
  const uint64_t all_cap = expansion_cap(limits, archive_bytes, total_cap);
  uint64_t declared = 0;
  for (const shell::ZipReader::EntrySizes& entry : zip.entry_sizes()) {
    // Each entry is weighed before it joins the sum, so one oversized file is refused by name and
    // not as part of the total. A size equal to its cap passes.
    const uint64_t cap = expansion_cap(limits, entry.compressed_size, entry_cap);
    // Over cap but within entry_cap means only the ratio was broken. With entry_cap at 2 GiB and
    // cap at 5 MiB, an entry of 20 MiB is an ExpansionRefusal and one of 3 GiB a plain
    // ArchiveRefusal.
    if (entry.size > cap && entry.size <= entry_cap)
      throw ExpansionRefusal(Why::EntryTooLarge, entry.name, cap, entry.compressed_size, entry.size, limits.max_ratio);
    if (entry.size > cap) throw shell::ArchiveRefusal(Why::EntryTooLarge, entry.name, cap, shell::size_limit_text(cap));
    declared += entry.size;  // each at most entry_cap, and the sum stops past all_cap: no wrap
    // The same split for the sum. `declared` holds the entries up to this one, so the size in the
    // message can be below the full total.
    if (declared > all_cap && declared <= total_cap)
      throw ExpansionRefusal(Why::TotalTooLarge, "", all_cap, archive_bytes, declared, limits.max_ratio);
    if (declared > all_cap)
      throw shell::ArchiveRefusal(Why::TotalTooLarge, "", all_cap, shell::size_limit_text(all_cap));
  }
}

// Reads the default Limits, so it does not follow a changed Limits handed to check_zip_expansion.
uint64_t largest_import_bytes() { return Limits{}.zip_total; }

}  // namespace dictdata
