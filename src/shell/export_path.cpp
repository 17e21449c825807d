#include "shell/export_path.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "shell/os_error.h"
#include "shell/shell.h"
#include "shell/unicode.h"

namespace shell {
namespace {

constexpr std::array<std::string_view, 5> kAllowedExtensions = {"txt", "srt", "json", "md", "apkg"};
constexpr std::array<std::string_view, 10> kSensitiveFolders = {
    ".ssh", ".aws", ".kube", ".gnupg", ".docker", "Cookies", ".mozilla", "keyrings", "Keychains", "Credentials"};

// The final component as a path names it: trailing "/" ignored; "." and ".." name no file.
std::string_view final_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return name;
}

std::string_view parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool extension_allowed(std::string_view name) {
  size_t dot = name.rfind('.');
  // A name whose only dot is its first character (".txt") has no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return false;
  std::string lower(ext);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view allowed : kAllowedExtensions)
    if (lower == allowed) return true;
  return false;
}

std::string random_suffix() {
  uint64_t value = 0;
  if (getrandom(&value, sizeof value, 0) != sizeof value)
    value = static_cast<uint64_t>(getpid()) ^ reinterpret_cast<uintptr_t>(&value);
  return fmt::format("{:016x}", value);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

std::filesystem::path validate_export_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) throw Error("path contains null byte");
  if (path.empty() || path.front() != '/') throw Error("path must be absolute");

  std::string_view name = final_component(path);
  if (!extension_allowed(name))
    throw Error(R"(extension not allowed; must be one of ["txt", "srt", "json", "md", "apkg"])");

  std::string parent(parent_of(path));
  char resolved[PATH_MAX];
  if (!::realpath(parent.c_str(), resolved))
    throw Error(fmt::format("parent directory invalid: {}", os_error_text(errno)));

  std::string_view rest(resolved);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    for (std::string_view refused : kSensitiveFolders)
      if (component == refused) throw Error(fmt::format("refusing to write inside sensitive directory: {}", component));
  }

  struct stat st {};
  if (::lstat(std::string(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    throw Error("refusing to overwrite an existing symlink");

  return std::filesystem::path(resolved) / std::string(name);
}

void write_file_replacing(const std::filesystem::path& target, std::string_view bytes) {
  const std::string name = target.filename().string();
  const std::filesystem::path parent = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) throw Error(os_error_text(errno));

  const mode_t mode = 0666;  // the umask applies at creation
  struct stat existing {};
  bool keep_mode = ::fstatat(dir.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode);

  const std::string side = fmt::format("{}.tmp-{}", name, random_suffix());
  Fd file(::openat(dir.get(), side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (file.get() < 0) throw Error(os_error_text(errno));

  auto fail = [&](int err) {
    ::close(file.release());
    ::unlinkat(dir.get(), side.c_str(), 0);
    throw Error(os_error_text(err));
  };
  if (keep_mode && ::fchmod(file.get(), existing.st_mode & 07777) != 0) fail(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(file.get()) != 0) fail(errno);
  if (::close(file.release()) != 0) {
    int err = errno;
    ::unlinkat(dir.get(), side.c_str(), 0);
    throw Error(os_error_text(err));
  }
  if (::renameat(dir.get(), side.c_str(), dir.get(), name.c_str()) != 0) {
    int err = errno;
    ::unlinkat(dir.get(), side.c_str(), 0);
    throw Error(os_error_text(err));
  }
  ::fsync(dir.get());  // the rename itself reaches the disk; a failure here loses nothing
}

void write_text_file(const std::string& path, const std::string& content) {
  if (content.size() > kMaxExportBytes)
    throw Error(fmt::format("content too large: {} bytes (max {})", content.size(), kMaxExportBytes));
  write_file_replacing(validate_export_path(path), content);
}

}  // namespace shell
