// Thumbnails of local media: one frame five seconds in, 320 pixels wide, as a JPEG data address.
//
// ffmpeg exits 0 without writing a picture when the seek point lies past the end of a short clip,
// so a missing or empty picture gets a second run from the start. The picture is written into
// the process's private 0700 folder: with "-y", a name in the shared temporary folder could be a
// link planted by another user.

#include <openssl/evp.h>

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "media/media.h"
#include "media/work_file.h"
#include "shell/capped_read.h"
#include "shell/child_process.h"

namespace media {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kPictureCap = 64u << 20;

std::string picture_name() {
  static std::atomic<uint64_t> counter{0};
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // The counter keeps two calls of one millisecond apart.
  return fmt::format("tavesh_thumb_{}_{}.jpg", ms < 0 ? 0 : ms, counter++);
}

// Each line of ffmpeg's standard error followed by a line break.
std::string stderr_lines(const std::string& err) {
  if (err.empty() || err.ends_with('\n')) return err;
  return err + '\n';
}

void grab_frame(const std::string& ffmpeg, const std::string& file_path, const char* seek, const fs::path& out) {
  shell::ChildOutput run = shell::ChildProcesses::run(
      {.name = ffmpeg,
       .args = {"-y", "-ss", seek, "-i", file_path, "-vframes", "1", "-q:v", "3", "-vf", "scale=320:-1", out.string()}});
  if (!run.status.success()) throw shell::Error(fmt::format("ffmpeg failed: {}", stderr_lines(run.err)));
}

bool has_picture(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 0 && !ec;
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}


}  // namespace

std::string extract_thumbnail(const std::string& file_path) {
  const WorkFile picture(picture_name());
  const fs::path& out = picture.path();
  const std::string ffmpeg = shell::ChildProcesses::resolve("ffmpeg").string();
  grab_frame(ffmpeg, file_path, "5", out);
  if (!has_picture(out)) grab_frame(ffmpeg, file_path, "0", out);
  return "data:image/jpeg;base64," + base64(shell::read_file(out, kPictureCap));
}

}  // namespace media
