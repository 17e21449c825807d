/*
 * Receives files sent by the page into temporary folders and can move them to a lasting place. An
 * upload passes through begin_upload, then write_upload for each piece, then finish_upload, or
 * abandon_upload when it breaks off. finish_upload registers the file's folder in a list guarded
 * by kept_mu; that list keeps the folder until quit and decides which paths keep_upload and the
 * `beside` argument of begin_upload accept.
 */
#include "shell/upload_route.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "shell/json.h"
#include "shell/leftovers.h"
#include "shell/loopback_server.h"
#include "shell/os_error.h"
#include "shell/shell.h"
#include "shell/temp_folder.h"
#include "shell/unicode.h"

namespace shell {
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxNameBytes = 255;

HttpAnswer refusal(int status, std::string text) {
  return HttpAnswer{
      status, {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}}, std::move(text)};
}

std::string size_text(uint64_t bytes) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  if (bytes >= kGiB && bytes % kGiB == 0) return fmt::format("{} GiB", bytes / kGiB);
  if (bytes >= kGiB) return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / kGiB);
  if (bytes >= kMiB) return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / kMiB);
  return fmt::format("{} bytes", bytes);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The files received in this run; each goes with its folder at quit (remove_live_temp_folders).
std::mutex kept_mu;
// Hold kept_mu for as long as the returned reference is in use.
std::vector<TempFolder>& kept_folders() {
  static std::vector<TempFolder> folders;
  return folders;
}

// The folder of a file received in this run, named by its path as the answer gave it.
std::optional<fs::path> kept_folder_of(std::string_view path) {
  // Compares paths as written, without resolving links or "..", so callers must pass back the path
  // exactly as finish_upload gave it.
  const fs::path folder = fs::path(path).parent_path();
  std::lock_guard lock(kept_mu);
  for (const TempFolder& kept : kept_folders())
    if (kept.path() == folder) return folder;
  return std::nullopt;
}

// Puts `from` at `to`: renamed, or copied where the two lie on different file systems.
void move_or_copy(const fs::path& from, const fs::path& to) {
  // rename cannot cross file systems and reports that as EXDEV, the one error for which copying
  // helps.
  if (::rename(from.c_str(), to.c_str()) == 0) return;
  const int err = errno;
  if (err != EXDEV)
    throw Error(fmt::format("“{}” could not be moved to {}: {}", from.filename().string(), to.parent_path().string(),
                            os_error_text(err)));
  std::error_code ec;
  fs::copy_file(from, to, ec);
  if (ec)
    throw Error(fmt::format("“{}” could not be copied to {}: {}", from.filename().string(), to.parent_path().string(),
                            os_error_text(ec)));
  fs::remove(from, ec);
}

}  // namespace

std::optional<fs::path> keep_upload(const std::string& path, const fs::path& into) {
  if (!kept_folder_of(path)) return std::nullopt;
  const fs::path sent(path);
  std::error_code ec;
  // symlink_status does not follow links, so a symbolic link put in the file's place is refused
  // like a missing file.
  if (!fs::is_regular_file(fs::symlink_status(sent, ec)))
    throw Error(fmt::format("“{}” is no longer where the app received it.", sent.filename().string()));
  fs::create_directories(into, ec);
  if (ec) throw Error(fmt::format("The folder {} could not be made: {}", into.string(), os_error_text(ec)));
  // The file enters a work folder first; the folder then takes its final name in one rename, over
  // an empty folder made for it, so a kill leaves either nothing or a work folder the sweep knows.
  TempFolder work(into);
  move_or_copy(sent, work.path() / sent.filename());
  // mkdtemp writes the chosen name into this string, so it has to be a modifiable copy.
  std::string pattern = (into / "XXXXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw Error(fmt::format("A folder in {} could not be made: {}", into.string(), os_error_text(errno)));
  const fs::path kept(pattern);
  // rename may replace an empty folder, and mkdtemp has just reserved one under an unused name.
  // Both lie in `into`, so this cannot fail for crossing file systems, even if the file itself had
  // to be copied.
  if (::rename(work.path().c_str(), kept.c_str()) != 0) {
    // Saved first, since rmdir may change errno.
    const int err = errno;
    ::rmdir(kept.c_str());
    throw Error(
        fmt::format("“{}” could not be kept in {}: {}", sent.filename().string(), into.string(), os_error_text(err)));
  }
  return kept / sent.filename();
}

std::optional<std::string> upload_file_name(std::string_view encoded) {
  std::string name;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      name += encoded[i];
      continue;
    }
    // Both digits must exist: "%41" passes with i = 0 and size 3, "%4" does not.
    if (i + 2 >= encoded.size()) return std::nullopt;
    int high = hex_digit(encoded[i + 1]);
    int low = hex_digit(encoded[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    name += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // The checks run on the decoded name, so "a%2Fb" is refused for its slash, and the limit counts
  // bytes, not characters.
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxNameBytes) return std::nullopt;
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return std::nullopt;
  if (!is_valid_utf8(name)) return std::nullopt;
  return name;
}

UploadStart begin_upload(const UploadRules& rules, std::string_view origin, std::string_view token,
                         std::string_view encoded_name, std::optional<uint64_t> length, bool asking,
                         std::string_view beside) {
  UploadStart start;
  // Tested before anything else, so a request without the right origin and token learns nothing
  // about names, sizes or free room.
  if (origin != rules.origin || !constant_time_equal(token, rules.token)) {
    start.refusal = refusal(403, "Forbidden");
    return start;
  }
  // The size limit and the free-room test below both depend on the announced length.
  if (!length) {
    start.refusal = refusal(411, "The file's length is missing: send it again.");
    return start;
  }
  std::optional<std::string> name = upload_file_name(encoded_name);
  if (!name) {
    start.refusal = refusal(400, "The file's name is missing or is not a file name.");
    return start;
  }
  if (*length > rules.max_bytes) {
    start.refusal =
        refusal(413, fmt::format("“{}” is too large to open here: it is {}, and the most the app takes is {}.", *name,
                                 size_text(*length), size_text(rules.max_bytes)));
    return start;
  }
  std::optional<fs::path> together;
  if (!beside.empty()) {
    together = kept_folder_of(beside);
    if (!together) {
      start.refusal = refusal(409, fmt::format("“{}” cannot join a file the app did not receive.", *name));
      return start;
    }
  }
  try {
    // A joined file goes into the earlier file's folder, so the room is measured there; otherwise
    // in the configured folder, or the private temporary one when none is set.
    const fs::path parent = together ? *together : rules.folder.empty() ? private_temp_dir() : rules.folder;
    struct statvfs fs_info {};
    if (::statvfs(parent.c_str(), &fs_info) == 0) {
      // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of
      // 4096 bytes give 4096000. When statvfs fails, the test is skipped and a full disk shows up
      // in write_upload.
      const uint64_t room = static_cast<uint64_t>(fs_info.f_bavail) * fs_info.f_frsize;
      if (*length > room) {
        start.refusal = refusal(507, fmt::format("There is no room for “{}” ({}) in {}: only {} is free.", *name,
                                                 size_text(*length), parent.string(), size_text(room)));
        return start;
      }
    }
    // A question ends here with neither a refusal nor a file, which means the upload would be
    // accepted; nothing has been created.
    if (asking) return start;
    UploadFile file{std::nullopt, {}, {}, *length};
    if (!together) file.folder.emplace(parent);
    file.path = (together ? *together : file.folder->path()) / *name;
    // O_EXCL keeps a second file of the same name from overwriting the first in a joined folder;
    // the resulting EEXIST becomes the 409 below. Mode 0600 leaves the file to its owner alone.
    file.fd.reset(::open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file.fd && errno == EEXIST) {
      start.refusal = refusal(409, fmt::format("“{}” was sent twice.", *name));
      return start;
    }
    if (!file.fd) throw Error(os_error_text(errno));
    start.file.emplace(std::move(file));
  } catch (const Error& e) {
    start.refusal = refusal(500, fmt::format("“{}” could not be received: {}", *name, e.what()));
  }
  return start;
}

// write may take fewer bytes than asked: of 10000 it may take 4096, and the loop goes on with the
// remaining 5904. `error` is set only when the answer is false.
bool write_upload(UploadFile& file, const char* data, size_t size, std::string& error) {
  while (size > 0) {
    const ssize_t n = ::write(file.fd.get(), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = os_error_text(errno);
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void abandon_upload(UploadFile& file) {
  file.fd.reset();
  // A joined upload has no folder of its own: the folder belongs to the earlier file, so only this
  // one file is deleted.
  if (file.folder) file.folder->remove();
  else ::unlink(file.path.c_str());
}

HttpAnswer finish_upload(UploadFile file) {
  file.fd.reset();
  HttpAnswer answer{200,
                    {{"Content-Type", "application/json"}, {"X-Content-Type-Options", "nosniff"}},
                    write_json(Json{{"path", file.path.string()}})};
  // Empty for a joined file, whose folder is in the list already. Moving the folder there keeps it
  // alive after `file` is destroyed on return.
  if (file.folder) {
    std::lock_guard lock(kept_mu);
    kept_folders().push_back(std::move(*file.folder));
  }
  return answer;
}

}  // namespace shell
