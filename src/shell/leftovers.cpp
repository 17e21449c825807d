#include "shell/leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "shell/child_process.h"
#include "shell/os_error.h"

namespace shell {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempPrefix = "varnook-";
constexpr auto kSideFileAge = std::chrono::minutes(1);

// The start time of a pid read from a name; nullopt when no such process runs.
std::optional<unsigned long long> start_time_of(long long pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return process_start_time(static_cast<pid_t>(pid));
}

bool is_lower_hex(std::string_view text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool all_digits(std::string_view text) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The tag of "<pid>-<start time>" at the front of `text`, with the rest after its dash in `rest`.
std::string_view leading_tag(std::string_view text, std::string_view* rest) {
  size_t first = text.find('-');
  if (first == std::string_view::npos) return {};
  size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos) return {};
  std::string_view tag = text.substr(0, second);
  if (!all_digits(tag.substr(0, first)) || !all_digits(tag.substr(first + 1))) return {};
  *rest = text.substr(second + 1);
  return tag;
}

// The tag inside "varnook-<pid>-<start>-XXXXXX", or "" for any other name (folders of older
// builds and of the tests have no tag and are left alone).
std::string_view tag_of_temp_folder(std::string_view name) {
  if (!name.starts_with(kTempPrefix)) return {};
  name.remove_prefix(kTempPrefix.size());
  // Only "<pid>-<start time>": other folders that share the prefix (a test's, another tool's)
  // were not made here and are never touched.
  std::string_view rest;
  std::string_view tag = leading_tag(name, &rest);
  if (tag.empty() || rest.size() != 6 || rest.find('-') != std::string_view::npos) return {};
  return tag;
}

// "<name>.tmp-<16 hex>": the side file AtomicFile makes for `name`.
bool is_side_file_of(std::string_view file, std::string_view name) {
  if (!file.starts_with(name)) return false;
  file.remove_prefix(name.size());
  if (!file.starts_with(".tmp-")) return false;
  return is_lower_hex(file.substr(5), 16);
}

bool old_enough(const fs::directory_entry& entry) {
  std::error_code ec;
  auto written = entry.last_write_time(ec);
  if (ec) return false;
  return fs::file_time_type::clock::now() - written > kSideFileAge;
}

void remove_logged(const fs::path& path, bool all) {
  std::error_code ec;
  if (all) fs::remove_all(path, ec);
  else fs::remove(path, ec);
  if (ec) fmt::print(stderr, "[shell] could not remove leftover {}: {}\n", path.string(), os_error_text(ec));
}

enum class Kind { Folder, File };

// True when `tag` names a process that no longer runs and `path` is a real folder or regular
// file (as `kind` says) of this user: never a link, never another user's.
bool left_by_ended_process(const fs::path& path, std::string_view tag, Kind kind) {
  if (tag.empty() || tag == process_tag() || process_tag_alive(tag)) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::getuid()) return false;
  return kind == Kind::Folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

// Tagged folders of dead instances directly inside `base`.
void sweep_temp_folders(const fs::path& base) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(base, ec)) {
    std::string name = entry.path().filename().string();
    if (left_by_ended_process(entry.path(), tag_of_temp_folder(name), Kind::Folder)) remove_logged(entry.path(), true);
  }
}

void sweep_side_files(const fs::path& folder, const std::vector<std::string>& names) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string file = entry.path().filename().string();
    bool ours = false;
    for (const std::string& name : names) ours = ours || is_side_file_of(file, name);
    if (!ours || !entry.is_regular_file(ec) || !old_enough(entry)) continue;
    remove_logged(entry.path(), false);
  }
}

// Side files of any name in `folder`, as long as the rest is ".tmp-<16 hex>".
void sweep_any_side_files(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string file = entry.path().filename().string();
    size_t mark = file.rfind(".tmp-");
    if (mark == std::string::npos || mark == 0 || !is_lower_hex(std::string_view(file).substr(mark + 5), 16)) continue;
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec) || !old_enough(entry)) continue;
    remove_logged(entry.path(), false);
  }
}

// Files of downloads killed half-way, named "<name><suffix>" for one of `suffixes`. A download
// never resumes from one (a new run truncates it), so only the folder's owner matters: these
// folders are in the profile this process holds, so no other process downloads into them, and no
// download of ours has begun.
void sweep_download_files(const fs::path& folder, std::initializer_list<std::string_view> suffixes) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string file = entry.path().filename().string();
    bool ours = false;
    for (std::string_view suffix : suffixes) ours = ours || (file.size() > suffix.size() && file.ends_with(suffix));
    if (!ours) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
    remove_logged(entry.path(), false);
  }
}

// The speech models' and the local models' (one folder per model) ".part" files; the dictionary
// archives (JMdict, UniDic) as they arrive ("<archive>.tmp.part") and while they are unpacked
// ("<name>.zip.tmp", "<name>.gz.tmp": whole, but unpacked again from a new download).
void sweep_model_and_archive_downloads(const fs::path& data) {
  sweep_download_files(data / "models", {".part"});
  std::error_code ec;
  for (const auto& model : fs::directory_iterator(data / "models" / "local-llm", ec))
    if (model.is_directory(ec) && !model.is_symlink(ec)) sweep_download_files(model.path(), {".part"});
  sweep_download_files(data / "dictionaries", {".tmp.part", ".zip.tmp", ".gz.tmp"});
}

void sweep_image_side_files(const fs::path& books) {
  std::error_code ec;
  for (const auto& book : fs::directory_iterator(books, ec)) {
    if (!book.is_directory(ec) || book.is_symlink(ec)) continue;
    sweep_any_side_files(book.path() / "images");
  }
}

// Blob side files in the blob store: ".tmp-<64 hex>-<tag>-<8 hex>" of a writer that no longer
// runs, or the untagged ".tmp-<64 hex>-<8 hex>" of older builds once older than a minute.
void sweep_blob_side_files(const fs::path& store) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(store, ec)) {
    std::string file = entry.path().filename().string();
    std::string_view name = file;
    if (!name.starts_with(".tmp-") || name.size() < 5 + 64 + 1 || !is_lower_hex(name.substr(5, 64), 64) ||
        name[5 + 64] != '-')
      continue;
    std::string_view suffix = name.substr(5 + 64 + 1);
    std::string_view rest;
    std::string_view tag = leading_tag(suffix, &rest);
    bool gone = false;
    if (!tag.empty()) gone = is_lower_hex(rest, 8) && tag != process_tag() && !process_tag_alive(tag);
    else gone = is_lower_hex(suffix, 8) && old_enough(entry);
    if (!gone || entry.is_symlink(ec) || !entry.is_regular_file(ec)) continue;
    remove_logged(entry.path(), false);
  }
}

bool is_alnum(std::string_view text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

constexpr std::string_view kUserSideMark = ".varnook-";

// The writer's tag of ".<name>.varnook-<tag>-<8 hex>[.<6 alnum>]", or "" for any other name.
std::string_view tag_of_user_side_file(std::string_view file) {
  size_t mark = file.rfind(kUserSideMark);
  if (!file.starts_with('.') || mark == std::string_view::npos || mark < 2) return {};
  std::string_view rest;
  std::string_view tag = leading_tag(file.substr(mark + kUserSideMark.size()), &rest);
  if (tag.empty()) return {};
  if (rest.size() > 8 && !(rest[8] == '.' && is_alnum(rest.substr(9), 6))) return {};
  if (!is_lower_hex(rest.substr(0, 8), 8)) return {};
  return tag;
}

std::mutex g_temp_mu;  // guards g_temp
std::optional<fs::path> g_temp;

}  // namespace

const std::string& process_tag() {
  // Per thread and checked against the pid, so a child forked after the tag was first read (the
  // tests fork exports to kill them) names its files with its own tag, not its parent's.
  struct Cached {
    pid_t pid = 0;
    std::string tag;
  };
  thread_local Cached cached;
  const pid_t pid = ::getpid();
  if (cached.pid != pid) cached = {pid, fmt::format("{}-{}", pid, start_time_of(pid).value_or(0))};
  return cached.tag;
}

bool process_tag_alive(std::string_view tag) {
  size_t dash = tag.find('-');
  if (dash == std::string_view::npos) return false;
  std::string_view pid = tag.substr(0, dash);
  std::string_view start = tag.substr(dash + 1);
  if (!all_digits(pid) || !all_digits(start)) return false;
  auto running = start_time_of(std::strtoll(std::string(pid).c_str(), nullptr, 10));
  return running && fmt::format("{}", *running) == start;
}

std::string tagged_side_name(std::string_view stem) {
  static std::atomic<uint32_t> next{0};
  return fmt::format("{}{}-{:08x}", stem, process_tag(), next.fetch_add(1));
}

std::string user_folder_side_name(std::string_view name) {
  return tagged_side_name(fmt::format(".{}{}", name, kUserSideMark));
}

void sweep_dead_side_files(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string file = entry.path().filename().string();
    if (left_by_ended_process(entry.path(), tag_of_user_side_file(file), Kind::File))
      remove_logged(entry.path(), false);
  }
}

const fs::path& private_temp_dir() {
  std::lock_guard lock(g_temp_mu);
  if (g_temp) return *g_temp;
  // One folder per process, mode 0700, so another local user can neither read the audio nor
  // plant a link where ffmpeg -y will write. The tag lets a later start remove it after a crash.
  std::string pattern = (fs::temp_directory_path() / fmt::format("{}{}-XXXXXX", kTempPrefix, process_tag())).string();
  if (!::mkdtemp(pattern.data())) throw Error(fmt::format("create temporary folder: {}", os_error_text(errno)));
  g_temp = fs::path(pattern);
  return *g_temp;
}

void remove_private_temp_dir() {
  std::lock_guard lock(g_temp_mu);
  if (!g_temp) return;
  // The path stays known (a late caller finds no folder rather than a dangling name).
  remove_logged(*g_temp, true);
}

void sweep_leftovers(const Paths& paths, const std::vector<fs::path>& work_folders) {
  std::error_code ec;
  fs::path system_temp = fs::temp_directory_path(ec);
  if (!ec) sweep_temp_folders(system_temp);
  for (const fs::path& folder : work_folders) sweep_temp_folders(folder);
  if (!paths.data_dir.empty()) {
    // Work folders made in the data folder itself (the yt-dlp install checks its download there).
    sweep_temp_folders(paths.data_dir);
    sweep_side_files(paths.data_dir, {"settings.json", "prefs.json"});
    sweep_image_side_files(paths.data_dir / "books");
    // A transcription's answer killed while it was being kept (media's kept-transcriptions).
    sweep_any_side_files(paths.data_dir / "kept-transcriptions");
    sweep_blob_side_files(paths.data_dir / "sync-files");
    // A file sent from a browser, killed while it was being kept for its lesson (lessons' sent-media).
    sweep_temp_folders(paths.data_dir / "sent-media");
    sweep_model_and_archive_downloads(paths.data_dir);
  }
}

}  // namespace shell
