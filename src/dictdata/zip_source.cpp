/*
 * Opens a ZIP archive through libzip and hands out its entries by index, either whole in memory or
 * streamed to disk. The constructor sets the one libzip handle that the methods share, and the
 * destructor discards it. An index runs from zero to one below the count. Both ways of reading
 * measure the bytes that actually come out, so a false size in the archive cannot lift a cap.
 * Failures surface as shell::Error.
 */
#include "dictdata/zip_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "dictdata/limits.h"
#include "shell/capped_read.h"
#include "shell/os_error.h"
#include "shell/shell.h"

namespace dictdata {

namespace {

struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

}  // namespace

struct ZipSource::Archive {
  zip_t* zip = nullptr;
  ~Archive() {
    // Null when the constructor throws before libzip has taken the file.
    if (zip) zip_discard(zip);
  }
  [[noreturn]] void fail() const { throw shell::Error(zip_strerror(zip)); }
  Entry open(uint64_t index) const {
    Entry entry(zip_fopen_index(zip, index, 0));
    if (!entry) fail();
    return entry;
  }
};

ZipSource::ZipSource(const std::string& path) : archive_(std::make_unique<Archive>()) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw shell::Error(fmt::format("open {}: {}", path, shell::os_error_text(errno)));
  struct stat st{};
  // Opening a directory read-only succeeds on Unix, so it is caught here and reported as such
  // rather than as a bad archive.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw shell::Error(fmt::format("open {}: {}", path, shell::os_error_text(EISDIR)));
  }
  int err = 0;
  // On success libzip owns the descriptor; on failure it stays ours and is closed below.
  archive_->zip = zip_fdopen(fd, ZIP_RDONLY, &err);
  if (archive_->zip) return;
  ::close(fd);
  zip_error_t error;
  zip_error_init_with_code(&error, err);
  // Copied because the error's own text is freed with it.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  throw shell::Error(fmt::format("{} is not a readable .zip: {}", path, text));
}

ZipSource::~ZipSource() = default;
ZipSource::ZipSource(ZipSource&&) noexcept = default;

uint64_t ZipSource::count() const { return static_cast<uint64_t>(zip_get_num_entries(archive_->zip, 0)); }

std::string ZipSource::name(uint64_t index) const {
  const char* name = zip_get_name(archive_->zip, index, ZIP_FL_ENC_GUESS);
  if (!name) archive_->fail();
  return name;
}

uint32_t ZipSource::unix_type(uint64_t index) const {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_->zip, index, 0, &system, &attributes) != 0) return 0;
  if (system != ZIP_OPSYS_UNIX) return 0;
  // The high 16 bits hold the Unix mode: 0xA1FF0000 gives 0xA1FF, masked to 0xA000, a symbolic
  // link.
  return (attributes >> 16) & S_IFMT;
}

std::string ZipSource::read(uint64_t index, uint64_t cap) const {
  Entry entry = archive_->open(index);
  // Read straight into a buffer of the recorded size; the cap still holds if the record lies.
  uint64_t expected = 64 * 1024;
  zip_stat_t st;
  if (zip_stat_index(archive_->zip, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
    expected = std::max<uint64_t>(std::min<uint64_t>(st.size, cap), 1);
  // The spare byte lets an honest entry reach its end without growing the buffer.
  std::string data(static_cast<size_t>(expected + 1), '\0');
  size_t used = 0;
  while (true) {
    if (used == data.size()) {
      if (used > cap) throw shell::Error(shell::size_limit_text(cap));
      // With a recorded size of 10 and a cap of 100, the buffer goes 11, 22, 44, 88, 101; byte 101
      // is what proves the cap was passed.
      data.resize(std::min<uint64_t>(static_cast<uint64_t>(used) * 2, cap + 1));
    }
    zip_int64_t n = zip_fread(entry.get(), data.data() + used, data.size() - used);
    if (n < 0) throw shell::Error(zip_file_strerror(entry.get()));
    if (n == 0) break;
    used += static_cast<size_t>(n);
    if (used > cap) throw shell::Error(shell::size_limit_text(cap));
  }
  data.resize(used);
  return data;
}

void ZipSource::extract(uint64_t index, const std::filesystem::path& out, uint64_t entry_cap, uint64_t& budget,
                        uint64_t total_cap) const {
  Entry entry = archive_->open(index);
  // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link.
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) throw shell::Error(fmt::format("extract {}: {}", name(index), shell::os_error_text(errno)));
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_fd{fd};
  uint64_t written = 0;
  char buffer[64 * 1024];
  while (true) {
    zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
    if (n < 0) throw shell::Error(zip_file_strerror(entry.get()));
    if (n == 0) return;
    auto size = static_cast<uint64_t>(n);
    if (written + size > entry_cap) throw shell::Error(shell::size_limit_text(entry_cap));
    // Compared before subtracting, as the unsigned budget would wrap. With 100000 left, one full
    // chunk of 65536 leaves 34464, and a second is refused unwritten.
    if (size > budget) throw shell::Error(shell::size_limit_text(total_cap));
    written += size;
    budget -= size;
    for (size_t off = 0; off < size;) {
      // A write may take only part of the chunk, so the loop resumes at the offset reached.
      ssize_t w = ::write(fd, buffer + off, size - off);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw shell::Error(fmt::format("extract {}: {}", name(index), shell::os_error_text(errno)));
      off += static_cast<size_t>(w);
    }
  }
}

}  // namespace dictdata
