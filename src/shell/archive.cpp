#include "shell/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "shell/atomic_file.h"
#include "shell/capped_read.h"
#include "shell/os_error.h"
#include "shell/owned_fd.h"
#include "shell/shell.h"

namespace shell {
namespace {

struct ArchiveReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The components of a name, "." and empty ones dropped; none when a ".." appears.
std::optional<std::vector<std::string>> components_of(std::string_view name) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    std::string_view part =
        name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Whether a link target, read from a folder `depth` levels below the top, stays inside.
bool link_stays_inside(std::string_view target, size_t depth) {
  if (target.empty() || target.front() == '/') return false;
  size_t start = 0;
  while (start <= target.size()) {
    size_t slash = target.find('/', start);
    std::string_view part =
        target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// Opens (creating where missing) the folders `parts[0..count)` below `top`, never following a
// link: a link standing where a folder should be fails with ELOOP or ENOTDIR.
OwnedFd open_folder(int top, const std::vector<std::string>& parts, size_t count) {
  OwnedFd current(::fcntl(top, F_DUPFD_CLOEXEC, 0));
  if (!current) throw Error(os_error_text(errno));
  for (size_t i = 0; i < count; ++i) {
    if (::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) throw Error(os_error_text(errno));
    OwnedFd next(::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) throw Error(os_error_text(errno));
    current = std::move(next);
  }
  return current;
}

class Extractor {
 public:
  Extractor(archive* in, int top, const ExtractLimits& limits, const ExtractOptions& options)
      : in_(in), top_(top), limits_(limits), options_(options) {}

  void entry(archive_entry* entry) {
    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    if (name.empty() || name.front() == '/')
      throw ArchiveRefusal(ArchiveRefusal::Why::UnsafeName, name, 0, fmt::format("absolute entry {}", name));
    std::optional<std::vector<std::string>> parts = components_of(name);
    if (!parts)
      throw ArchiveRefusal(ArchiveRefusal::Why::UnsafeName, name, 0, fmt::format("entry {} leaves the folder", name));
    if (parts->empty()) return;  // "./": the folder itself

    bool link = archive_entry_hardlink(entry) || archive_entry_filetype(entry) == AE_IFLNK;
    if (link && options_.skip_links) return;
    if (const char* hard = archive_entry_hardlink(entry)) return hard_link(name, *parts, hard);
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        open_folder(top_, *parts, parts->size());
        return;
      case AE_IFLNK:
        return symbolic_link(name, *parts, archive_entry_symlink(entry) ? archive_entry_symlink(entry) : "");
      case AE_IFREG:
        return regular_file(name, *parts, entry);
      default:
        return;  // devices, FIFOs and sockets have no place in an extracted tree
    }
  }

 private:
  void symbolic_link(const std::string& name, const std::vector<std::string>& parts, const std::string& target) {
    if (!link_stays_inside(target, parts.size() - 1)) link_outside(name);
    OwnedFd folder = open_folder(top_, parts, parts.size() - 1);
    if (::symlinkat(target.c_str(), folder.get(), parts.back().c_str()) != 0) throw Error(os_error_text(errno));
  }

  void hard_link(const std::string& name, const std::vector<std::string>& parts, const std::string& target) {
    std::optional<std::vector<std::string>> from = components_of(target);
    if (target.empty() || target.front() == '/' || !from || from->empty()) link_outside(name);
    OwnedFd source_folder = open_folder(top_, *from, from->size() - 1);
    OwnedFd folder = open_folder(top_, parts, parts.size() - 1);
    // Flags 0: a link at the source is linked itself, never followed.
    if (::linkat(source_folder.get(), from->back().c_str(), folder.get(), parts.back().c_str(), 0) != 0)
      throw Error(os_error_text(errno));
  }

  void regular_file(const std::string& name, const std::vector<std::string>& parts, archive_entry* entry) {
    uint64_t entry_cap = limits_.entry_bytes;
    if (archive_entry_size_is_set(entry)) {
      auto declared = static_cast<uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)));
      // Declared sizes are summed ahead of the data, so a refusal comes before any byte is written.
      declared_total_ += declared;
      check_total(declared_total_);
      check_entry(name, declared, entry_cap);
      // An entry that inflates past what it declared lies about its size; the declared sizes
      // summed above are only a bound if none may.
      entry_cap = declared;
    }
    OwnedFd folder = open_folder(top_, parts, parts.size() - 1);
    AtomicFile file(folder.get(), parts.back(), {.mode = static_cast<mode_t>(archive_entry_perm(entry) & 0777)});
    std::vector<char> buffer(1 << 16);
    uint64_t written = 0;
    for (;;) {
      la_ssize_t n = archive_read_data(in_, buffer.data(), buffer.size());
      if (n < 0) throw Error(reader_text());
      if (n == 0) break;
      // The declared size may lie: the bytes inflated are what counts against the caps.
      written += static_cast<uint64_t>(n);
      check_total(written_before_ + written);
      check_entry(name, written, entry_cap);
      file.write(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
    file.commit();
    written_before_ += written;
  }

  [[noreturn]] static void link_outside(const std::string& name) {
    throw ArchiveRefusal(ArchiveRefusal::Why::LinkOutside, name, 0,
                         fmt::format("link {} leads outside the folder", name));
  }

  static void check_entry(const std::string& name, uint64_t bytes, uint64_t cap) {
    if (bytes > cap)
      throw ArchiveRefusal(ArchiveRefusal::Why::EntryTooLarge, name, cap,
                           fmt::format("entry {} is larger than {} bytes", name, cap));
  }

  void check_total(uint64_t bytes) const {
    if (bytes > limits_.total_bytes)
      throw ArchiveRefusal(ArchiveRefusal::Why::TotalTooLarge, "", limits_.total_bytes,
                           fmt::format("more than {} bytes", limits_.total_bytes));
  }

  std::string reader_text() const {
    const char* text = archive_error_string(in_);
    return text ? text : "the archive cannot be read";
  }

  archive* in_;
  int top_;
  ExtractLimits limits_;
  ExtractOptions options_;
  uint64_t written_before_ = 0;
  uint64_t declared_total_ = 0;
};

}  // namespace

void extract_archive(const std::filesystem::path& archive_path, const std::filesystem::path& folder,
                     const ExtractLimits& limits, const ExtractOptions& options) {
  OwnedFd top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) throw Error(os_error_text(errno));
  // Only a regular file: libarchive would wait for ever on a FIFO and read a device without end.
  // Opened before the reader, so it outlives the reader's use of it.
  OwnedFd source = open_regular_file(archive_path);
  std::unique_ptr<archive, ArchiveReadDeleter> in(archive_read_new());
  archive_read_support_filter_all(in.get());
  archive_read_support_format_tar(in.get());
  archive_read_support_format_zip(in.get());
  auto reader_text = [&] {
    const char* text = archive_error_string(in.get());
    return std::string(text ? text : "the archive cannot be read");
  };
  if (archive_read_open_fd(in.get(), source.get(), 1 << 16) != ARCHIVE_OK) throw Error(reader_text());

  Extractor extractor(in.get(), top.get(), limits, options);
  archive_entry* entry = nullptr;
  int rc;
  while ((rc = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN) extractor.entry(entry);
  if (rc != ARCHIVE_EOF) throw Error(reader_text());
}

}  // namespace shell
