#pragma once
// The owner of one file descriptor: closed when the owner goes, moved but never copied.
//
//   shell::OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
//   if (!dir) throw shell::Error(shell::os_error_text(errno));
//
// Not thread-safe; one owner at a time, like the descriptor itself.

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace shell {

class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) noexcept : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Gives the descriptor up to a caller that closes it (or to a library that takes it over).
  int release() { return std::exchange(fd_, -1); }

  // Closes the held descriptor, if any, and holds `fd` instead. A failed close is not reported.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

  // Closes now and answers 0 or the errno of a failed close: on some file systems the last write
  // error shows only here. Never retried: the descriptor is gone even when close fails.
  int close() {
    if (fd_ < 0) return 0;
    int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

}  // namespace shell
