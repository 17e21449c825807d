/*
 * Unpacks the archive by letting libarchive pull: its calls for headers and file data run
 * XzReader::read, which takes compressed blocks from the descriptor, decodes them with liblzma and
 * hands back its own buffer. extract_tar_xz walks the headers, refuses unwanted names and passes
 * regular files to write_entry. Two limits run side by side, one on decoded tar bytes, skipped
 * entries included, and one on the bytes written over all entries. A failure throws out of the
 * walk and leaves in the folder what was already written.
 */
#include "dictdata/tar_xz.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "shell/capped_read.h"
#include "shell/os_error.h"
#include "shell/shell.h"

namespace dictdata {

namespace fs = std::filesystem;

namespace {

// Feeds libarchive the decoded bytes of the file's first xz stream.
struct XzReader {
  int fd = -1;
  lzma_stream xz = LZMA_STREAM_INIT;
  uint8_t in[8192];
  // Lent to libarchive without a copy, so it must stay unchanged until the next call of read.
  uint8_t out[64 * 1024];
  bool input_done = false;
  bool stream_done = false;
  uint64_t decoded = 0;
  uint64_t cap = 0;
  std::string error;

  ~XzReader() {
    lzma_end(&xz);
    if (fd >= 0) ::close(fd);
  }

  static la_ssize_t read(archive* a, void* self, const void** buffer) {
    auto& r = *static_cast<XzReader*>(self);
    *buffer = r.out;
    if (r.stream_done) return 0;
    r.xz.next_out = r.out;
    r.xz.avail_out = sizeof r.out;
    // Goes on until at least one byte is out: the decoder can take in input without producing any,
    // and returning 0 would tell libarchive that the data has ended.
    while (r.xz.avail_out == sizeof r.out) {
      if (r.xz.avail_in == 0 && !r.input_done) {
        ssize_t n = ::read(r.fd, r.in, sizeof r.in);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          r.error = shell::os_error_text(errno);
          archive_set_error(a, EIO, "%s", r.error.c_str());
          return -1;
        }
        r.input_done = n == 0;
        r.xz.next_in = r.in;
        r.xz.avail_in = static_cast<size_t>(n);
      }
      // LZMA_FINISH says that no input will follow, so a stream cut short ends in LZMA_BUF_ERROR
      // instead of waiting for more.
      lzma_ret rc = lzma_code(&r.xz, r.input_done ? LZMA_FINISH : LZMA_RUN);
      if (rc == LZMA_STREAM_END) {
        // Bytes decoded together with the end still go out with this call; the next one returns 0.
        r.stream_done = true;
        break;
      }
      if (rc != LZMA_OK) {
        r.error = rc == LZMA_BUF_ERROR ? "truncated xz data" : fmt::format("xz decoder error {}", static_cast<int>(rc));
        archive_set_error(a, EIO, "%s", r.error.c_str());
        return -1;
      }
    }
    size_t produced = sizeof r.out - r.xz.avail_out;
    r.decoded += produced;
    // Checked after decoding, so the count can pass the cap by at most one 64 KiB buffer, which is
    // not handed on.
    if (r.decoded > r.cap) {
      r.error = shell::size_limit_text(r.cap);
      archive_set_error(a, EFBIG, "%s", r.error.c_str());
      return -1;
    }
    return static_cast<la_ssize_t>(produced);
  }
};

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Compares whole components: "a/../b" is refused, "a..b" passes. A trailing slash, as in "dir/",
// only yields an empty last component.
bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name.starts_with('/')) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

[[noreturn]] void fail(std::string_view cause) { throw shell::Error(fmt::format("Failed to extract archive: {}", cause)); }

// `written` carries over from entry to entry, so `cap` bounds their sum. It is compared before the
// block is written: a total equal to the cap passes, and the block that would exceed it never
// reaches the disk.
void write_entry(archive* a, const fs::path& target, uint64_t& written, uint64_t cap) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) fail(shell::os_error_text(errno));
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_fd{fd};
  char buffer[64 * 1024];
  while (true) {
    la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
    if (n < 0) fail(archive_error_string(a) ? archive_error_string(a) : "read error");
    if (n == 0) return;
    written += static_cast<uint64_t>(n);
    if (written > cap) fail(shell::size_limit_text(cap));
    // A write may take only part of the block; `off` marks where the next one resumes.
    for (la_ssize_t off = 0; off < n;) {
      ssize_t w = ::write(fd, buffer + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) fail(shell::os_error_text(errno));
      off += w;
    }
  }
}

}  // namespace

void extract_tar_xz(const fs::path& archive_path, const fs::path& folder, const Limits& limits) {
  // Declared before the archive handle and so destroyed after it, since libarchive holds a raw
  // pointer to the reader.
  auto reader = std::make_unique<XzReader>();
  reader->fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (reader->fd < 0) throw shell::Error(fmt::format("Failed to open archive: {}", shell::os_error_text(errno)));
  reader->cap = limits.tar_total + 1024 * 1024;  // room for the tar headers and padding
  if (lzma_stream_decoder(&reader->xz, UINT64_MAX, 0) != LZMA_OK) fail("cannot start the xz decoder");

  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  archive_read_support_format_tar(a.get());
  if (archive_read_open(a.get(), reader.get(), nullptr, &XzReader::read, nullptr) != ARCHIVE_OK)
    fail(archive_error_string(a.get()) ? archive_error_string(a.get()) : "not a tar archive");
  uint64_t written = 0;
  while (true) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) return;
    // After ARCHIVE_WARN the entry is still usable; other results end the extraction.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      fail(archive_error_string(a.get()) ? archive_error_string(a.get()) : "read error");
    const char* raw_name = archive_entry_pathname(entry);
    std::string name = raw_name ? raw_name : "";
    if (!is_safe_entry_name(name)) fail(fmt::format("unsafe entry {}", name));
    fs::path target = folder / fs::path(name).relative_path();
    std::error_code ec;
    mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) {
      fs::create_directories(target, ec);
      if (ec) fail(shell::os_error_text(ec.value()));
      continue;
    }
    // Links (soft or hard), devices and FIFOs are no dictionary data and could reach outside.
    if (type != AE_IFREG || archive_entry_hardlink(entry)) continue;
    // An archive may name a file without an entry for its directory.
    fs::create_directories(target.parent_path(), ec);
    if (ec) fail(shell::os_error_text(ec.value()));
    write_entry(a.get(), target, written, limits.tar_total);
  }
}

}  // namespace dictdata
