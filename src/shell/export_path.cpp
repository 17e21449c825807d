/*
 * Decides where an export may be written and performs the write. validate_export_path reduces a
 * path to one form, the resolved folder plus the name as spelled, and SaveTargets holds the
 * allowed files as strings in that form behind a mutex. validate_save_target applies both in that
 * order, since the lookup compares exact strings and an unresolved path could miss its entry.
 * write_text_file puts a size limit before these checks and an atomic write after them.
 */
#include "shell/export_path.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "shell/atomic_file.h"
#include "shell/leftovers.h"
#include "shell/os_error.h"
#include "shell/shell.h"
#include "shell/unicode.h"

namespace shell {
namespace {

// Entries must be lower case, because extension_allowed folds only the name it is given. The
// refusal text in validate_export_path repeats this list and has to change with it.
constexpr std::array<std::string_view, 5> kAllowedExtensions = {"txt", "srt", "json", "md", "apkg"};
// Compared with whole path components, so a folder called "my.ssh" does not match ".ssh".
constexpr std::array<std::string_view, 10> kSensitiveFolders = {
    ".ssh", ".aws", ".kube", ".gnupg", ".docker", "Cookies", ".mozilla", "keyrings", "Keychains", "Credentials"};

// The final component as a path names it: trailing "/" ignored; "." and ".." name no file.
std::string_view final_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // For "/a/b.txt/" the name is "b.txt"; for "/" alone it is empty.
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return name;
}

// "/a/b/" gives "/a" and "/a" gives "/". A path without a slash gives an empty text, which
// realpath refuses.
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
  // Only the part after the last dot counts: "notes.tar.MD" yields "MD", folded to "md" below. A
  // trailing dot yields an empty extension, which matches nothing.
  std::string_view ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return false;
  std::string lower(ext);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view allowed : kAllowedExtensions)
    if (lower == allowed) return true;
  return false;
}

// True when `folder` (resolved) is `own` (resolved) or lies inside it. A folder of ours that does
// not exist holds nothing to overwrite.
bool inside_folder(std::string_view folder, const std::filesystem::path& own) {
  if (own.empty()) return false;
  char resolved[PATH_MAX];
  if (!::realpath(own.c_str(), resolved)) return false;
  std::string_view root(resolved);
  if (!folder.starts_with(root)) return false;
  // A shared prefix is not enough: "/data/app2" starts with "/data/app", but the next character is
  // "2" and not "/". The root folder is a case of its own because its text already ends in the
  // slash.
  return folder.size() == root.size() || folder[root.size()] == '/' || root == "/";
}

}  // namespace

std::filesystem::path validate_export_path(std::string_view path, const Paths& paths) {
  // The system calls below take C strings, which end at the first NUL, so they would see a shorter
  // path than the one checked here.
  if (path.find('\0') != std::string_view::npos) throw Error("path contains null byte");
  if (path.empty() || path.front() != '/') throw Error("path must be absolute");

  std::string_view name = final_component(path);
  if (!extension_allowed(name))
    throw Error(R"(extension not allowed; must be one of ["txt", "srt", "json", "md", "apkg"])");

  // Resolved before the folder checks, so they see where the file would really land: a link to
  // ".ssh" under another name is refused too.
  std::string parent(parent_of(path));
  char resolved[PATH_MAX];
  if (!::realpath(parent.c_str(), resolved))
    throw Error(fmt::format("parent directory invalid: {}", os_error_text(errno)));

  std::string_view rest(resolved);
  // Walks the components one by one: "/home/u/.ssh" gives "", "home", "u" and ".ssh". The empty
  // first one matches no entry.
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    for (std::string_view refused : kSensitiveFolders)
      if (component == refused) throw Error(fmt::format("refusing to write inside sensitive directory: {}", component));
  }
  // The app's own files (settings, preferences, the database) are no export's to replace: the
  // next start would find them overwritten by a transcript.
  for (const std::filesystem::path& own : {paths.data_dir, paths.cache_dir})
    if (inside_folder(resolved, own))
      throw Error(fmt::format("refusing to write inside the app's own directory: {}", own.string()));

  // lstat examines the entry itself, where stat would follow the link. A file that does not exist
  // yet makes the call fail, which is the normal case for a new export and passes.
  struct stat st {};
  if (::lstat(std::string(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    throw Error("refusing to overwrite an existing symlink");

  // The name keeps its spelling, so "a.TXT" stays "a.TXT"; SaveTargets compares this exact text.
  return std::filesystem::path(resolved) / std::string(name);
}

SaveTargets& SaveTargets::get() {
  // Built once, on first use, even when several threads arrive together, and kept until the
  // program exits.
  static SaveTargets targets;
  return targets;
}

void SaveTargets::require_choice(bool on) {
  std::lock_guard lock(mu_);
  require_choice_ = on;
}

// Kept in the form validate_export_path answers: the resolved folder and the name as spelled.
void SaveTargets::allow(std::string_view chosen) {
  // No extension or folder check happens here; validate_save_target applies those at the write. If
  // the parent cannot be resolved, the text is stored as given. The path is resolved before the
  // lock is taken, so other threads do not wait on the file system.
  std::string name(final_component(chosen));
  std::string parent(parent_of(chosen));
  char resolved[PATH_MAX];
  std::string key = !name.empty() && ::realpath(parent.c_str(), resolved)
                        ? (std::filesystem::path(resolved) / name).string()
                        : std::string(chosen);
  std::lock_guard lock(mu_);
  chosen_.insert(std::move(key));
}

std::filesystem::path SaveTargets::prepare_download(std::string_view name, const Paths& paths) {
  // The name is joined to the new folder, so a slash or ".." would lead out of it.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
    throw Error("a download needs a plain file name");
  // Stays local until the checks below pass; moving it into downloads_ then makes it live as long
  // as this object.
  TempFolder folder(private_temp_dir());
  std::filesystem::path file = validate_export_path((folder.path() / std::string(name)).string(), paths);
  std::lock_guard lock(mu_);
  chosen_.insert(file.string());
  downloads_.push_back(std::move(folder));
  return file;
}

void SaveTargets::check(const std::filesystem::path& validated) const {
  std::lock_guard lock(mu_);
  // While no choice is required every path passes; otherwise the text must equal a stored entry
  // exactly.
  if (!require_choice_ || chosen_.contains(validated.string())) return;
  throw Error(fmt::format("Not saved: {} is not a file you chose to save to. Export again and choose where to save it.",
                          validated.string()));
}

std::filesystem::path validate_save_target(std::string_view path, const Paths& paths) {
  std::filesystem::path validated = validate_export_path(path, paths);
  SaveTargets::get().check(validated);
  return validated;
}

void write_text_file(const Paths& paths, const std::string& path, const std::string& content) {
  // Exactly 52,428,800 bytes still pass; one more is refused before the file system is touched.
  if (content.size() > kMaxExportBytes)
    throw Error(fmt::format("content too large: {} bytes (max {})", content.size(), kMaxExportBytes));
  write_file_atomically(validate_save_target(path, paths), content);
}

std::string prepare_download(const Paths& paths, const std::string& name) {
  return SaveTargets::get().prepare_download(name, paths).string();
}

}  // namespace shell
