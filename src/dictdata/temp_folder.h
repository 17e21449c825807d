#pragma once
// A new, uniquely named folder, removed with everything in it when the owner goes away.

#include <cstdint>
#include <filesystem>
#include <string>

namespace dictdata {

class TempFolder {
 public:
  // A folder "varnook-<random>" inside `parent` (the system's temporary folder when empty). Throws
  // shell::Error with the system's text.
  explicit TempFolder(const std::filesystem::path& parent = {});
  ~TempFolder();
  TempFolder(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  TempFolder& operator=(TempFolder&&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Reads a whole file of at most `cap` bytes; throws shell::Error with the system's text
// ("... (os error 2)"), or the size-limit text past the cap.
std::string read_whole_file(const std::filesystem::path& path, uint64_t cap);
// Copies `from` into `dir` under its own name, replacing a file of that name; failures ignored.
void copy_into(const std::filesystem::path& from, const std::filesystem::path& dir);

}  // namespace dictdata
