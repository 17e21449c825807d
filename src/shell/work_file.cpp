/*
 * Gives a writer a path to build a file at, then either commits that file over its target or
 * deletes it. Which of target_, folder_ and target_folder_ is set tells the kind of work file, and
 * keep() and discard() branch on that. done_ makes sure the file itself is dealt with once.
 */
#include "shell/work_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "shell/atomic_file.h"
#include "shell/leftovers.h"
#include "shell/os_error.h"
#include "shell/shell.h"

namespace shell {

namespace fs = std::filesystem;

WorkFile::WorkFile(const fs::path& target, WorkFilePlace place) : target_(target) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (place == WorkFilePlace::OwnFolder) {
    folder_.emplace(folder);
    path_ = folder_->path() / target.filename();
    return;
  }
  target_folder_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!target_folder_) throw Error(os_error_text(errno));
  path_ = folder / user_folder_side_name(target.filename().string());
}

WorkFile WorkFile::scratch(std::string_view name) {
  WorkFile file;
  file.path_ = private_temp_dir() / name;
  return file;
}

// The source ends with done_ true and no work folder, so its destructor removes nothing. A
// moved-from optional would still hold a value, hence the exchange with nullopt.
WorkFile::WorkFile(WorkFile&& other) noexcept
    : target_(std::exchange(other.target_, {})),
      path_(std::exchange(other.path_, {})),
      folder_(std::exchange(other.folder_, std::nullopt)),
      target_folder_(std::move(other.target_folder_)),
      done_(std::exchange(other.done_, true)) {}

WorkFile::~WorkFile() { discard(); }

void WorkFile::keep() {
  if (target_.empty()) throw Error("a scratch file has no target");
  if (done_) throw Error("the work file is gone");
  if (target_folder_) commit_side_file(target_folder_.get(), path_.filename().string(), target_.filename().string());
  else commit_side_file(path_, target_);
  done_ = true;
}

void WorkFile::discard() {
  // The work folder goes even after keep(): it may still hold the writer's own files.
  if (folder_) folder_->remove();
  if (done_) return;
  done_ = true;
  // Removing the work folder above has already taken the file with it.
  if (folder_) return;
  if (target_folder_) {
    ::unlinkat(target_folder_.get(), path_.filename().c_str(), 0);
    return;
  }
  std::error_code ec;
  fs::remove(path_, ec);
}

}  // namespace shell
