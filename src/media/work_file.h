#pragma once
// A work file in the process's private temporary folder (mode 0700), removed when its owner
// goes, on every way out. Names in the shared temporary folder could be links planted by another
// user, which ffmpeg's "-y" would write through. Any thread; one owner.

#include <filesystem>
#include <string>

#include "shell/leftovers.h"

namespace media {

class WorkFile {
 public:
  // Throws shell::Error when the private folder cannot be made.
  explicit WorkFile(const std::string& name) : path_(shell::private_temp_dir() / name) {}
  ~WorkFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace media
