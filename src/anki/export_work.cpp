// An export's temporary folder is made with mkdtemp, so a folder or link that another user
// prepared under a guessable name is never used, and two exports in the same clock tick never
// share one.

#include "anki/export_work.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "shell/os_error.h"
#include "shell/shell.h"

namespace anki {

namespace fs = std::filesystem;

void TempFolder::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  path_.clear();
}

fs::path make_temp_folder(std::string_view prefix) {
  const char* env = std::getenv("TMPDIR");
  fs::path base = env && *env ? fs::path(env) : fs::path("/tmp");
  std::error_code ec;
  base = fs::absolute(base, ec);
  if (ec) throw shell::Error(shell::os_error_text(ec.value()));
  fs::create_directories(base, ec);
  if (ec) throw shell::Error(shell::os_error_text(ec.value()));
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string pattern = (base / fmt::format("{}{}_XXXXXX", prefix, ns < 0 ? 0 : ns)).string();
  if (!::mkdtemp(pattern.data())) throw shell::Error(shell::os_error_text(errno));
  return fs::path(pattern);
}

uint32_t step_progress(size_t x, float span, size_t n, float base, uint32_t cap) {
  float value = std::round(static_cast<float>(x) * span / static_cast<float>(std::max<size_t>(n, 1)) + base);
  if (value < 0.0f) value = 0.0f;
  return std::min(static_cast<uint32_t>(value), cap);
}

}  // namespace anki
