#include <filesystem>

#include <unistd.h>

#include "media/media.h"
#include "shell/capped_read.h"

namespace media {

namespace {

// Up to 16 bytes of `fd` at `offset`; none when they cannot be read.
std::optional<std::string> bytes_at(const shell::OwnedFd& fd, uint64_t offset) {
  std::string bytes(16, '\0');
  const ssize_t got = ::pread(fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
  if (got < 0) return std::nullopt;
  bytes.resize(static_cast<size_t>(got));
  return bytes;
}

// ffmpeg takes a file by what its first bytes say, not by its name, and looks for them past an
// ID3v2 tag as it does for MP3s. A file opening as an HLS playlist or a concat script makes ffmpeg
// read what it names instead: a playlist without an end is reloaded for good (ffmpeg never exits,
// and a lesson's audio worker never comes back), and a script naming itself opens itself until no
// descriptor is left. Such a file, or one that cannot be read, is no media file of ours.
bool names_other_media(const std::filesystem::path& path) {
  try {
    const shell::OwnedFd fd = shell::open_regular_file(path);
    std::optional<std::string> sign = bytes_at(fd, 0);
    if (sign && sign->size() >= 10 && sign->starts_with("ID3")) {
      // The tag's size: four bytes of seven bits each, after its ten-byte header; a footer of ten
      // more follows when flag bit 4 says so.
      uint64_t size = 0;
      for (size_t i = 6; i < 10; ++i) size = (size << 7) | (static_cast<unsigned char>((*sign)[i]) & 0x7f);
      const bool footer = (static_cast<unsigned char>((*sign)[5]) & 0x10) != 0;
      sign = bytes_at(fd, 10 + size + (footer ? 10 : 0));
    }
    return !sign || sign->starts_with("#EXTM3U") || sign->starts_with("ffconcat version");
  } catch (const shell::Error&) {
    return true;
  }
}

}  // namespace

std::optional<std::string> local_media_input(std::string_view url) {
  if (url.empty() || url.front() != '/' || url.find('\0') != std::string_view::npos) return std::nullopt;
  const std::filesystem::path path(url);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || names_other_media(path)) return std::nullopt;
  return "file:" + std::string(url);
}

}  // namespace media
