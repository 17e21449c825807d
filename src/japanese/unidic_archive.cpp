// Unpacking the UniDic archive: every entry is checked before anything is written, names come
// from the central directory as stored (libzip turns an embedded NUL into a blank, which would
// hide it), and the bytes written are counted against a cap.

#include "japanese/unidic_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "japanese/japanese.h"
#include "shell/capped_read.h"
#include "shell/os_error.h"
#include "shell/owned_fd.h"
#include "shell/zip_reader.h"

namespace japanese {
namespace {

// The name as Rust's Debug form of a path shows it: quoted, with escapes.
std::string quoted(const std::filesystem::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (uint8_t(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", unsigned(uint8_t(c)));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Reports each whole percent of `total` once, in order, from 0 up to 100.
class ReportedPercent {
 public:
  ReportedPercent(const std::function<void(uint32_t)>& report, uint64_t total) : report_(report), total_(total) {
    send(0);
  }
  void at(uint64_t done) {
    if (total_ > 0) send(uint32_t(std::min<uint64_t>(99, done * 100 / total_)));
  }
  void finish() { send(100); }

 private:
  void send(uint32_t percent) {
    if (!report_ || (last_ && percent <= *last_)) return;
    last_ = percent;
    report_(percent);
  }
  const std::function<void(uint32_t)>& report_;
  uint64_t total_;
  std::optional<uint32_t> last_;
};

}  // namespace

EntryTarget unidic_entry_target(std::string_view name) {
  EntryTarget target;
  if (name.find('\0') != std::string_view::npos || name.empty() || name.front() == '/' || name.front() == '\\' ||
      (name.size() >= 2 && name[1] == ':')) {
    target.unsafe = !name.empty();
    return target;
  }
  target.folder = name.back() == '/' || name.back() == '\\';
  std::vector<std::string_view> parts;
  for (size_t start = 0; start <= name.size();) {
    size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    parts.push_back(name.substr(start, slash - start));
    start = slash + 1;
  }
  auto climbs = [](auto begin, auto end) {
    int depth = 0;
    for (auto it = begin; it != end; ++it) {
      if (*it == "..") {
        if (--depth < 0) return true;
      } else if (!it->empty() && *it != ".") {
        ++depth;
      }
    }
    return false;
  };
  // The first component is the archive's top folder, whatever it is called.
  auto first = parts.begin();
  while (first != parts.end() && (first->empty() || *first == ".")) ++first;
  if (climbs(parts.begin(), parts.end()) || (first != parts.end() && climbs(first + 1, parts.end()))) {
    target.unsafe = true;
    return target;
  }
  if (first == parts.end()) return target;
  for (auto it = first + 1; it != parts.end(); ++it) {
    if (it->empty() || *it == ".") continue;
    target.path /= std::string(*it);
  }
  target.path = target.path.lexically_normal();
  if (target.path == ".") target.path.clear();
  return target;
}

void extract_unidic_zip(const std::filesystem::path& archive, const std::filesystem::path& out_dir,
                        const shell::CancelFlag& cancel, uint64_t max_total_bytes,
                        const std::function<void(uint32_t percent)>& on_percent) {
  shell::OwnedFd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) throw shell::Error(fmt::format("open zip: {}", shell::os_error_text(errno)));
  shell::ZipReader zip(std::move(file), 0);  // nothing is read whole: the bytes written have their own cap
  std::vector<std::string> names;
  try {
    names = shell::zip_stored_names(archive);
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format("read zip: {}", e.what()));
  }
  if (zip.entry_count() != names.size())
    throw shell::Error("read zip: the central directory does not match the entry count");

  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  if (ec) throw shell::Error(fmt::format("create out_dir: {}", shell::os_error_text(ec.value())));

  // Every name is checked before the first byte is written, so an unsafe archive leaves nothing.
  std::vector<EntryTarget> targets;
  targets.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    targets.push_back(unidic_entry_target(names[i]));
    if (targets.back().unsafe) throw shell::Error(fmt::format("entry {} has an unsafe path", i));
  }

  // The declared sizes only pace the report: a size that lies changes the figure, never the cap.
  uint64_t declared = 0;
  for (const auto& sizes : zip.entry_sizes()) declared += sizes.size;
  ReportedPercent progress(on_percent, declared);

  uint64_t written = 0;
  std::vector<char> buffer(64 * 1024, 0);
  for (size_t i = 0; i < targets.size(); ++i) {
    if (shell::is_cancelled(cancel)) throw shell::Error("cancelled");
    std::optional<shell::ZipEntryStream> entry;
    try {
      entry.emplace(zip, i);
    } catch (const shell::Error& e) {
      throw shell::Error(fmt::format("read entry {}: {}", i, e.what()));
    }
    const EntryTarget& t = targets[i];
    if (t.path.empty()) continue;
    const auto path = out_dir / t.path;
    if (t.folder) {
      std::filesystem::create_directories(path, ec);
      if (ec) throw shell::Error(fmt::format("mkdir {}: {}", quoted(path), shell::os_error_text(ec.value())));
      continue;
    }
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
      throw shell::Error(fmt::format("mkdir {}: {}", quoted(path.parent_path()), shell::os_error_text(ec.value())));
    // O_NOFOLLOW: a link left in the folder by an earlier run is never written through.
    shell::OwnedFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!out) throw shell::Error(fmt::format("create {}: {}", quoted(path), shell::os_error_text(errno)));
    while (true) {
      if (shell::is_cancelled(cancel)) throw shell::Error("cancelled");
      const size_t n = entry->read(buffer.data(), buffer.size());
      if (n == 0) break;
      written += n;
      if (written > max_total_bytes) throw shell::Error(shell::size_limit_text(max_total_bytes));
      progress.at(written);
      for (size_t done = 0; done < n;) {
        const ssize_t w = ::write(out.get(), buffer.data() + done, size_t(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) throw shell::Error(shell::os_error_text(errno));
        done += size_t(w);
      }
    }
  }
  progress.finish();
}

}  // namespace japanese
