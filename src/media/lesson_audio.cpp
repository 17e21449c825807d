// Names and signatures of lesson audio files.

#include <sys/stat.h>

#include <cctype>

#include <fmt/format.h>

#include "media/lesson_audio.h"

namespace media {

namespace fs = std::filesystem;

// A media file's size and modification time become a text that the audio task compares with the
// stored one to spot changes, and a lesson id becomes part of a work file's name.
std::optional<std::string> lesson_audio_signature(const fs::path& media_path) {
  struct stat st {};
  if (::stat(media_path.c_str(), &st) != 0) return std::nullopt;
  long long mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<long long>(st.st_mtim.tv_sec);
  return fmt::format("1:{}:{}", static_cast<unsigned long long>(st.st_size), mtime);
}

std::string file_name_token(std::string_view input) {
  std::string out;
  size_t count = 0;
  for (size_t i = 0; i < input.size() && count < 48; ++count) {
    unsigned char c = static_cast<unsigned char>(input[i]);
    // The lead byte gives the character's length, so "é1" becomes "_1", not "__1"; a stray
    // continuation byte counts as one character.
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    out += std::isalnum(c) && c < 0x80 ? static_cast<char>(c) : '_';
    i += len;
  }
  return out;
}

}  // namespace media
