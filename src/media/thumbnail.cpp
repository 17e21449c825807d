// Thumbnails of local media: one frame five seconds in, 320 pixels wide, as a JPEG data address.
//
// ffmpeg exits 0 without writing a picture when the seek point lies past the end of a short clip,
// so a missing or empty picture gets a second run from the start. The picture is written into
// the process's private 0700 folder: with "-y", a name in the shared temporary folder could be a
// link planted by another user.
//
// The path reaches ffmpeg only as a "file:" input of an existing regular file: ffmpeg reads any
// of its protocols from a bare argument, so "http://..." or "concat:..." would make it fetch an
// address or read files the user never picked.

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "media/media.h"
#include "shell/capped_read.h"
#include "shell/child_process.h"
#include "shell/digest.h"
#include "shell/work_file.h"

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

void grab_frame(const std::string& ffmpeg, const std::string& input, const char* seek, const fs::path& out) {
  // Only ffmpeg's errors: its banner and stream listing say nothing of why it failed.
  shell::ChildOutput run =
      shell::ChildProcesses::run({.name = ffmpeg,
                                  .args = {"-hide_banner", "-loglevel", "error", "-y", "-ss", seek, "-i", input,
                                           "-vframes", "1", "-q:v", "3", "-vf", "scale=320:-1", out.string()}});
  if (!run.status.success()) throw shell::Error(fmt::format("ffmpeg failed: {}", stderr_lines(run.err)));
}

bool has_picture(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 0 && !ec;
}

}  // namespace

std::string extract_thumbnail(const std::string& file_path) {
  const shell::WorkFile picture = shell::WorkFile::scratch(picture_name());
  const fs::path& out = picture.path();
  const std::string ffmpeg = shell::ChildProcesses::resolve("ffmpeg").string();
  const std::optional<std::string> input = local_media_input(file_path);
  if (!input) throw shell::Error(fmt::format("Not a local media file: {}", file_path));
  grab_frame(ffmpeg, *input, "5", out);
  if (!has_picture(out)) grab_frame(ffmpeg, *input, "0", out);
  return "data:image/jpeg;base64," + shell::base64_encode(shell::read_file(out, kPictureCap));
}

}  // namespace media
