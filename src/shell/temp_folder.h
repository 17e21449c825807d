#pragma once
// A private, uniquely named folder that goes away with everything in it when its owner does:
// archives unpacked for one call, work files of one job.
//
//   shell::TempFolder work(dictionaries / "_extract_tmp");   // <parent>/varnook-<tag>-Ab12Cd
//   shell::extract_archive(archive, work.path(), limits);
//
// One owner at a time; moved, never copied.

#include <filesystem>

namespace shell {

class TempFolder {
 public:
  // Makes "varnook-<process tag>-<random>" (mode 0700) inside `parent`, which must exist, or
  // inside the system's temporary folder (made when missing) when `parent` is empty. The path is
  // absolute, so no part of it is ever read as an option by a program it is handed to. Throws
  // Error with the system's text.
  explicit TempFolder(const std::filesystem::path& parent = {});
  ~TempFolder();
  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&&) = delete;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Removes the folder now, with everything in it; the owner then holds none. A failure to
  // remove is ignored (the sweep at the next start finds what is left).
  void remove();

 private:
  std::filesystem::path path_;
};

// Removes every TempFolder this process still holds, at an orderly quit: the process ends
// without running the destructors of the tasks that hold them (a sync exchange that has just
// answered, for one), and an empty folder per quit would pile up. Their owners find the folders
// gone and fail, which no longer matters then.
void remove_live_temp_folders();

}  // namespace shell
