#pragma once
// Writing files the user chose: the check of an output path and the write that never leaves a
// half-written file or follows a link planted at the destination.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/temp_folder.h"

#include "shell/shell.h"

namespace shell {

// Largest text `write_text_file` accepts, in UTF-8 bytes.
inline constexpr uint64_t kMaxExportBytes = 52'428'800;

// Checks an output path chosen by the user, in this order: no NUL, absolute, an allowed
// extension (txt, srt, json, md, apkg; ASCII case-insensitive), an existing parent (resolved,
// nothing created), no credential or browser-profile folder among the resolved parent's
// components, not inside the app's own data or cache folder (`paths`: its settings, preferences
// and database live there), not an existing symbolic link. Answers the resolved parent joined
// with the final component as spelled; throws Error with the refusal text.
std::filesystem::path validate_export_path(std::string_view path, const Paths& paths);

// The files a page may write in this run: each one the learner named in a save dialog, and each
// download prepared for a browser (which then fetches it at its /asset address and saves it
// where the learner says). Without it a page could write any file the user can, another
// program's settings among them. The app limits writes so at its start; a program with no page
// (varnook-invoke, the tests of the exports) writes where it is told. Any thread may call.
class SaveTargets {
 public:
  static SaveTargets& get();

  // From now on only chosen files may be written (`on`), or again any (tests).
  void require_choice(bool on = true);
  // A file the learner chose in a save dialog.
  void allow(std::string_view chosen);
  // A file `name` (a plain file name with an export extension) in a folder of its own in the
  // process's private temporary folder, kept until quit, which the page may write and fetch.
  // Throws Error with the refusal text of validate_export_path.
  std::filesystem::path prepare_download(std::string_view name, const Paths& paths);
  // Throws Error unless `validated` (validate_export_path's answer) may be written.
  void check(const std::filesystem::path& validated) const;

 private:
  mutable std::mutex mu_;
  bool require_choice_ = false;
  std::set<std::string> chosen_;
  std::vector<TempFolder> downloads_;
};

// validate_export_path, and then the check that the page may write there (SaveTargets).
std::filesystem::path validate_save_target(std::string_view path, const Paths& paths);

// The command: size limit first, then the path checks, then the write through a side file
// (shell/atomic_file.h), so a failed write leaves the old file as it was.
void write_text_file(const Paths& paths, const std::string& path, const std::string& content);

// The command: a file a browser saves as a download (SaveTargets::prepare_download).
std::string prepare_download(const Paths& paths, const std::string& name);

}  // namespace shell
