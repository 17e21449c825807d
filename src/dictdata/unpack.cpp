#include "dictdata/unpack.h"

#include <string_view>

#include <fmt/format.h>

#include "shell/capped_read.h"
#include "shell/shell.h"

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
      std::string cause = shell::size_limit_text(e.cap);
      throw size_failure == SizeFailure::Bare ? shell::Error(cause) : step(cause);
    }
    throw step(e.what());  // links are skipped, so none is refused
  } catch (const shell::Error& e) {
    throw step(e.what());
  }
}

std::unique_ptr<shell::ZipReader> open_zip(const std::string& path, uint64_t total_cap) {
  try {
    return std::make_unique<shell::ZipReader>(std::filesystem::path(path), total_cap);
  } catch (const shell::ZipOpenError& e) {
    if (e.stage == shell::ZipOpenError::Stage::Open) throw shell::Error(fmt::format("open {}: {}", path, e.reason));
    throw shell::Error(fmt::format("{} is not a readable .zip: {}", path, e.reason));
  }
}

}  // namespace dictdata
