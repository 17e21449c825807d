#pragma once
// The side-file writer: a file that matters is never written in place. The bytes go to a side
// file in the target's folder, which is flushed (fsync) and renamed onto the target on commit,
// then the folder is flushed so the rename itself survives a crash. Until commit the target is
// untouched; a writer destroyed without commit removes its side file.
//
//   shell::AtomicFile out(folder / "settings.json");
//   out.write(text);
//   out.commit();
//
// The folder is opened once and every step works inside that descriptor (openat, renameat), so
// a folder renamed or replaced by a link meanwhile cannot redirect the write. The side file is
// opened with O_NOFOLLOW: a link planted at its name is refused, never written through; a link
// at the target's name is replaced by the rename, never followed.
//
// One thread at a time; every failure throws Error with the system's text
// ("No space left on device (os error 28)").

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/owned_fd.h"

namespace shell {

struct AtomicFileOptions {
  // Mode of a new file (the umask applies). An existing regular file keeps its own mode.
  mode_t mode = 0666;
  // Empty: the side file is "<name>.tmp-<random>", created exclusively, so two writers never
  // share one. Otherwise this fixed name, truncated when it exists, so a side file left by a
  // crash is reused rather than piling up (downloads: "<name>.part").
  std::string side_name;
};

class AtomicFile {
 public:
  // Opens the folder and creates the side file; the folder must exist.
  explicit AtomicFile(const std::filesystem::path& target, const AtomicFileOptions& options = {});
  // The same for `name` inside an open folder (the descriptor is duplicated, not taken).
  AtomicFile(int folder_fd, std::string name, const AtomicFileOptions& options = {});
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Appends all of `bytes` (short writes and EINTR are retried).
  void write(std::string_view bytes);

  // fsync, close, rename onto the target, fsync the folder. After a failure the side file is
  // gone and the target is as it was.
  void commit();

  // Removes the side file now (the destructor does the same).
  void discard();

  // The side file's path, for messages (its name alone when opened by descriptor).
  std::filesystem::path side_path() const { return folder_path_ / side_; }

 private:
  void create(const AtomicFileOptions& options);

  std::filesystem::path folder_path_;
  std::string name_;
  std::string side_;
  OwnedFd folder_;
  OwnedFd file_;
  bool done_ = false;
};

// The commit step alone, for a side file another writer filled (SQLite builds a database under
// its own name): fsync `side`, rename it over `target` (the side file may sit in another
// folder of the same file system), fsync the target's folder.
// Throws Error with the system's text; the side file then stays for its writer to remove.
void commit_side_file(const std::filesystem::path& side, const std::filesystem::path& target);
// The same for two names inside an open folder, so a folder renamed or replaced by a link after
// it was opened cannot redirect the commit. The side file is opened with O_NOFOLLOW: a link
// planted at its name is refused, never synced through or renamed into place.
void commit_side_file(int folder_fd, const std::string& side, const std::string& target);

// Replaces `target` with `bytes` through an AtomicFile.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                           const AtomicFileOptions& options = {});

}  // namespace shell
