#include "dictdata/article_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "dictdata/gzip_data.h"
#include "shell/capped_read.h"
#include "shell/os_error.h"

namespace dictdata {

namespace fs = std::filesystem;

namespace {

// The articles lie in no order, and a system call for each of a few hundred bytes was a fifth of
// a large import. Blocks are kept in a direct-mapped cache: FreeDict's German-English needs a
// read for about one article in four with 16 MiB of them, which an import's row phase has to
// spare below the peak of its index phase.
constexpr uint64_t kBlockBytes = 4096;
constexpr size_t kCachedBlocks = 4096;

bool starts_gzip(int fd) {
  char magic[2];
  ssize_t n = ::pread(fd, magic, 2, 0);
  return n == 2 && is_gzip(std::string_view(magic, 2));
}

}  // namespace

ArticleFile::ArticleFile(const fs::path& data_path, uint64_t needed, const Limits& limits) {
  shell::OwnedFd source;
  struct stat st {};
  try {
    // A FIFO in the data file's place is refused before it can hang the open.
    source = shell::open_regular_file(data_path);
    if (::fstat(source.get(), &st) != 0) throw shell::Error(shell::os_error_text(errno));
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format("Failed to read dict file: {}", e.what()));
  }
  if (!starts_gzip(source.get())) {
    if (static_cast<uint64_t>(st.st_size) > limits.inflated_file)
      throw shell::Error(fmt::format("Failed to read dict file: {}", shell::size_limit_text(limits.inflated_file)));
    size_ = static_cast<uint64_t>(st.st_size);
    fd_ = std::move(source);
    return;
  }
  inflated_.emplace();
  fs::path file = inflated_->path() / "articles";
  fd_ = shell::OwnedFd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd_) throw shell::Error(fmt::format("Failed to decompress .dict.dz: {}", shell::os_error_text(errno)));
  try {
    const uint64_t cap = expansion_cap(limits, static_cast<uint64_t>(st.st_size), limits.inflated_file);
    size_ = gunzip_file_to(source.get(), fd_.get(), cap, needed);
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format("Failed to decompress .dict.dz: {}", e.what()));
  }
}

std::string ArticleFile::read(const IdxEntry& e) {
  if (e.offset >= size_ || e.size > size_ - e.offset) return {};
  std::string bytes;
  bytes.reserve(e.size);
  const uint64_t end = e.offset + e.size;
  for (uint64_t at = e.offset; at < end;) {
    const uint64_t block = at / kBlockBytes;
    const std::string_view data = cached_block(block);
    const uint64_t from = at - block * kBlockBytes;
    if (from >= data.size()) break;  // the file shrank under us: what is there is the article
    const uint64_t n = std::min<uint64_t>(data.size() - from, end - at);
    bytes.append(data.data() + from, n);
    at += n;
  }
  return bytes;
}

void ArticleFile::release_cache() {
  blocks_.reset();
  slots_.clear();
  slots_.shrink_to_fit();
}

std::string_view ArticleFile::cached_block(uint64_t block) {
  if (!blocks_) {
    blocks_ = std::make_unique_for_overwrite<char[]>(kBlockBytes * kCachedBlocks);
    slots_.assign(kCachedBlocks, Slot{});
  }
  const size_t index = block % kCachedBlocks;
  Slot& slot = slots_[index];
  char* data = blocks_.get() + index * kBlockBytes;
  if (slot.block == block) return {data, slot.length};
  slot = Slot{};  // a failed read leaves nothing claimed
  size_t done = 0;
  while (done < kBlockBytes) {
    ssize_t n = ::pread(fd_.get(), data + done, kBlockBytes - done, static_cast<off_t>(block * kBlockBytes + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw shell::Error(fmt::format("Failed to read dict file: {}", shell::os_error_text(errno)));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  slot = Slot{block, done};
  return {data, done};
}

}  // namespace dictdata
