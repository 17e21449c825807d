#pragma once
// Internal to src/anki: what every export shares between its steps, whether it writes a package
// or talks to Anki: its private temporary folder and the arithmetic of its progress reports.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace anki {

// Owns an export's temporary folder: removed with everything in it when the owner goes.
class TempFolder {
 public:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() { remove(); }
  const std::filesystem::path& path() const { return path_; }
  // remove_all does not follow links inside the folder. A failure to remove is ignored.
  void remove();

 private:
  std::filesystem::path path_;
};

// "<tmp>/<prefix><ns since 1970>_XXXXXX", mode 0700; the temporary folder itself is made when
// missing. Absolute, so every path handed to ffmpeg starts with "/". Throws the system's text.
std::filesystem::path make_temp_folder(std::string_view prefix);

// round(x * span / max(n, 1) + base) in single precision, half away from zero, capped.
uint32_t step_progress(size_t x, float span, size_t n, float base, uint32_t cap);

}  // namespace anki
