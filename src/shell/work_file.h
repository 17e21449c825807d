#pragma once
// A work file: the name under which another writer (SQLite, libzip, ffmpeg, a download) builds a
// file before it replaces its target, or a scratch file one job needs for a while. The target is
// untouched until keep(); a work file not kept goes when its owner does, on every way out. Each
// name carries the writer's process tag, so what a process killed half-way leaves is removed
// later, and nothing of anyone else's ever is.
//
//   shell::WorkFile side(output);             // ".<name>.varnook-<tag>-<8 hex>" beside output
//   zip_t* zip = zip_open(side.path().c_str(), ZIP_CREATE | ZIP_EXCL, &error);
//   ...
//   side.keep();                              // fsync, rename over output, fsync the folder
//
// Where a work file sits (WorkFilePlace), always on the target's file system so the rename is
// atomic:
// - HiddenSide: in the target's folder under the hidden name user_folder_side_name gives, for a
//   folder the user chose; sweep_dead_side_files(folder) removes those of writers no longer
//   running. The folder is opened once, so one renamed or replaced by a link meanwhile cannot
//   redirect keep().
// - OwnFolder: under the target's own name inside a TempFolder ("varnook-<tag>-XXXXXX", mode
//   0700) made in the target's folder, for a writer that adds files of its own beside it (SQLite's
//   journal, a download's ".part"); they all go with the folder. sweep_leftovers removes such
//   folders of processes no longer running from the work folders it is given.
// - scratch(name): a file of no target in the process's private temporary folder, which goes at
//   quit and, after a kill, at the next start.
//
// The writer creates the file; a WorkFile names it and owns it. (shell::AtomicFile is the writer
// for bytes of our own.) One owner at a time, on any thread; moved, never copied.

#include <filesystem>
#include <optional>
#include <string_view>

#include "shell/owned_fd.h"
#include "shell/temp_folder.h"

namespace shell {

enum class WorkFilePlace { HiddenSide, OwnFolder };

class WorkFile {
 public:
  // A work file for `target`, whose folder must exist. Throws Error with the system's text when
  // the folder cannot be opened (HiddenSide) or the work folder cannot be made (OwnFolder).
  explicit WorkFile(const std::filesystem::path& target, WorkFilePlace place = WorkFilePlace::HiddenSide);
  // A scratch file `name` in the private temporary folder; throws Error when that folder cannot
  // be made. It has no target: keep() refuses it.
  static WorkFile scratch(std::string_view name);

  ~WorkFile();
  WorkFile(WorkFile&& other) noexcept;
  WorkFile& operator=(WorkFile&&) = delete;
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  // Where the writer writes.
  const std::filesystem::path& path() const { return path_; }

  // fsync the work file, rename it over the target, fsync the target's folder. Throws Error with
  // the system's text; the work file then stays until discard() or the owner's end.
  void keep();

  // Removes the work file now (with its work folder, if it has one); the destructor does the same.
  // After keep() only an own work folder is left to remove.
  void discard();

 private:
  WorkFile() = default;

  std::filesystem::path target_;
  std::filesystem::path path_;
  std::optional<TempFolder> folder_;  // OwnFolder: the work folder
  OwnedFd target_folder_;             // HiddenSide: the target's folder, opened once
  bool done_ = false;                 // kept or discarded: no file of ours at path_ any more
};

}  // namespace shell
