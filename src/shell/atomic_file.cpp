/*
 * Replaces files by filling a side file and renaming it over the target. Both constructors obtain
 * a folder descriptor and hand over to create(), which opens the side file; write() may then run
 * several times before one commit(). The flag `done_` ends a writer's life: commit, discard and
 * any failed write or commit set it, after which writing throws and the destructor removes
 * nothing. The commit_side_file functions do the last steps for a file filled elsewhere.
 */
#include "shell/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "shell/os_error.h"
#include "shell/shell.h"

namespace shell {
namespace {

std::string random_suffix() {
  uint64_t value = 0;
  // Without a full 8 random bytes, the process id mixed with a stack address serves instead. The
  // name need not be unguessable or surely unique, since O_EXCL refuses one that is taken.
  if (getrandom(&value, sizeof value, 0) != sizeof value)
    value = static_cast<uint64_t>(getpid()) ^ reinterpret_cast<uintptr_t>(&value);
  return fmt::format("{:016x}", value);
}

}  // namespace

AtomicFile::AtomicFile(const std::filesystem::path& target, const AtomicFileOptions& options)
    : folder_path_(target.has_parent_path() ? target.parent_path() : std::filesystem::path(".")),
      name_(target.filename().string()) {
  folder_.reset(::open(folder_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_) throw Error(os_error_text(errno));
  create(options);
}

AtomicFile::AtomicFile(int folder_fd, std::string name, const AtomicFileOptions& options) : name_(std::move(name)) {
  // The duplicate has its own lifetime: the caller may close `folder_fd` while this writer still
  // works, and closing ours leaves the caller's open.
  folder_.reset(::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0));
  if (!folder_) throw Error(os_error_text(errno));
  create(options);
}

void AtomicFile::create(const AtomicFileOptions& options) {
  struct stat existing {};
  // A link at the target's name is looked at itself, not followed, so it is no regular file and
  // the new file takes `options.mode`.
  bool keep_mode =
      ::fstatat(folder_.get(), name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode);

  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  if (options.side_name.empty()) {
    side_ = fmt::format("{}.tmp-{}", name_, random_suffix());
    flags |= O_EXCL;
  } else {
    side_ = options.side_name;
    flags |= O_TRUNC;
  }
  file_.reset(::openat(folder_.get(), side_.c_str(), flags, options.mode));
  if (!file_) throw Error(os_error_text(errno));
  // The umask narrowed the mode at creation; an existing file's mode is kept exactly.
  if (keep_mode && ::fchmod(file_.get(), existing.st_mode & 07777) != 0) {
    int err = errno;
    discard();
    throw Error(os_error_text(err));
  }
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (done_) return;
  // Set before the removal, so a second call, such as the destructor's after a failure, does not
  // unlink a name that may by then belong to another writer.
  done_ = true;
  file_.reset();
  ::unlinkat(folder_.get(), side_.c_str(), 0);
}

void AtomicFile::write(std::string_view bytes) {
  if (done_) throw Error("the file was already written");
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(file_.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      discard();
      throw Error(os_error_text(err));
    }
    // After a short write of 4 out of 10 bytes the next round starts at offset 4 with 6 left.
    written += static_cast<size_t>(n);
  }
}

void AtomicFile::commit() {
  if (done_) throw Error("the file was already written");
  auto fail = [&](int err) {
    discard();
    throw Error(os_error_text(err));
  };
  // The data must be on disk before the rename; otherwise a crash could leave the target's name on
  // an incomplete file. `fail` throws, so no later step runs after an error.
  if (::fsync(file_.get()) != 0) fail(errno);
  if (int err = file_.close()) fail(err);
  if (::renameat(folder_.get(), side_.c_str(), folder_.get(), name_.c_str()) != 0) fail(errno);
  done_ = true;
  ::fsync(folder_.get());  // the rename reaches the disk; a failure here loses nothing already written
}

void commit_side_file(const std::filesystem::path& side, const std::filesystem::path& target) {
  // The side file may sit in another folder of the same file system (a private work folder).
  std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) throw Error(os_error_text(errno));
  {
    // A read-only descriptor is enough, because fsync flushes the file's data whichever descriptor
    // wrote it. The writer must be finished by now: bytes written later are not covered.
    OwnedFd file(::open(side.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) throw Error(os_error_text(errno));
    if (::fsync(file.get()) != 0) throw Error(os_error_text(errno));
  }
  if (::renameat(AT_FDCWD, side.c_str(), dir.get(), target.filename().c_str()) != 0) throw Error(os_error_text(errno));
  ::fsync(dir.get());  // the rename reaches the disk; a failure here loses nothing already written
}

void commit_side_file(int folder_fd, const std::string& side, const std::string& target) {
  {
    OwnedFd file(::openat(folder_fd, side.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) throw Error(os_error_text(errno));
    if (::fsync(file.get()) != 0) throw Error(os_error_text(errno));
  }
  // Both names are resolved in the same open folder, which stays the caller's to close.
  if (::renameat(folder_fd, side.c_str(), folder_fd, target.c_str()) != 0) throw Error(os_error_text(errno));
  ::fsync(folder_fd);  // the rename reaches the disk; a failure here loses nothing already written
}

void write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                           const AtomicFileOptions& options) {
  // If write or commit throws, the writer's destructor still runs and the side file does not stay
  // behind.
  AtomicFile file(target, options);
  file.write(bytes);
  file.commit();
}

}  // namespace shell
