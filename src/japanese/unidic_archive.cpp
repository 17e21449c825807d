// Unpacking the UniDic archive: every entry is checked before anything is written, names come
// from the central directory as stored (libzip turns an embedded NUL into a blank, which would
// hide it), and the bytes written are counted against a cap.
// TODO: move the raw-name listing and the streaming read into shell/zip_reader.h once it lands.

#include "japanese/unidic_archive.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "japanese/japanese.h"
#include "shell/os_error.h"

namespace japanese {
namespace {

uint64_t le(const std::string& b, size_t at, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= uint64_t(uint8_t(b[at + size_t(i)])) << (8 * i);
  return v;
}

// The name as Rust's Debug form of a path shows it: quoted, with escapes.
std::string quoted(const std::filesystem::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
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

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct FdCloser {
  void operator()(int* fd) const {
    if (*fd >= 0) ::close(*fd);
    delete fd;
  }
};

}  // namespace

std::string size_text(uint64_t bytes) {
  if (bytes >= (1ull << 30) && bytes % (1ull << 30) == 0) return fmt::format("{} GiB", bytes >> 30);
  if (bytes >= (1ull << 20) && bytes % (1ull << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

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

std::vector<std::string> zip_raw_names(const std::filesystem::path& archive) {
  std::ifstream in(archive, std::ios::binary);
  if (!in) throw shell::Error("cannot open the archive");
  in.seekg(0, std::ios::end);
  const uint64_t size = uint64_t(in.tellg());
  // The end record sits in the last 22 + 65,535 bytes (its comment is at most that long).
  const uint64_t tail_len = std::min<uint64_t>(size, 22 + 65'535);
  std::string tail(tail_len, '\0');
  in.seekg(std::streamoff(size - tail_len));
  in.read(tail.data(), std::streamsize(tail_len));
  size_t eocd = std::string::npos;
  for (size_t i = tail_len >= 22 ? tail_len - 22 + 1 : 0; i-- > 0;) {
    if (le(tail, i, 4) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd == std::string::npos) throw shell::Error("no end of central directory");
  uint64_t count = le(tail, eocd + 10, 2);
  uint64_t offset = le(tail, eocd + 16, 4);
  if (count == 0xFFFF || offset == 0xFFFFFFFF) {
    if (eocd < 20 || le(tail, eocd - 20, 4) != 0x07064b50) throw shell::Error("no zip64 locator");
    const uint64_t record = le(tail, eocd - 20 + 8, 8);
    std::string z64(56, '\0');
    in.seekg(std::streamoff(record));
    if (!in.read(z64.data(), 56) || le(z64, 0, 4) != 0x06064b50) throw shell::Error("bad zip64 end record");
    count = le(z64, 32, 8);
    offset = le(z64, 48, 8);
  }
  if (offset >= size) throw shell::Error("central directory out of range");
  std::vector<std::string> names;
  in.seekg(std::streamoff(offset));
  std::string header(46, '\0');
  for (uint64_t i = 0; i < count; ++i) {
    if (!in.read(header.data(), 46) || le(header, 0, 4) != 0x02014b50) throw shell::Error("bad central directory");
    const size_t name_len = le(header, 28, 2), extra_len = le(header, 30, 2), comment_len = le(header, 32, 2);
    std::string name(name_len, '\0');
    if (!in.read(name.data(), std::streamsize(name_len))) throw shell::Error("bad central directory");
    in.seekg(std::streamoff(extra_len + comment_len), std::ios::cur);
    names.push_back(std::move(name));
  }
  return names;
}

void extract_unidic_zip(const std::filesystem::path& archive, const std::filesystem::path& out_dir,
                        const shell::CancelFlag& cancel, uint64_t max_total_bytes) {
  {
    std::unique_ptr<int, FdCloser> probe(new int(::open(archive.c_str(), O_RDONLY | O_CLOEXEC)));
    if (*probe < 0) throw shell::Error(fmt::format("open zip: {}", shell::os_error_text(errno)));
  }
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open(archive.c_str(), ZIP_RDONLY, &code));
  if (!zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw shell::Error(fmt::format("read zip: {}", text));
  }
  std::vector<std::string> names;
  try {
    names = zip_raw_names(archive);
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format("read zip: {}", e.what()));
  }
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count < 0 || uint64_t(count) != names.size())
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

  uint64_t written = 0;
  std::vector<char> buffer(64 * 1024, 0);
  for (size_t i = 0; i < targets.size(); ++i) {
    if (shell::is_cancelled(cancel)) throw shell::Error("cancelled");
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(zip.get(), zip_uint64_t(i), 0));
    if (!entry) throw shell::Error(fmt::format("read entry {}: {}", i, zip_strerror(zip.get())));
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
    std::unique_ptr<int, FdCloser> out(
        new int(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644)));
    if (*out < 0) throw shell::Error(fmt::format("create {}: {}", quoted(path), shell::os_error_text(errno)));
    while (true) {
      if (shell::is_cancelled(cancel)) throw shell::Error("cancelled");
      const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (n < 0) throw shell::Error(zip_file_strerror(entry.get()));
      if (n == 0) break;
      written += uint64_t(n);
      if (written > max_total_bytes)
        throw shell::Error(fmt::format("size limit of {} exceeded", size_text(max_total_bytes)));
      for (zip_int64_t done = 0; done < n;) {
        const ssize_t w = ::write(*out, buffer.data() + done, size_t(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) throw shell::Error(shell::os_error_text(errno));
        done += w;
      }
    }
  }
}

}  // namespace japanese
