#include <filesystem>

#include "media/media.h"

namespace media {

std::optional<std::string> local_media_input(std::string_view url) {
  if (url.empty() || url.front() != '/' || url.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(url), ec)) return std::nullopt;
  return "file:" + std::string(url);
}

}  // namespace media
