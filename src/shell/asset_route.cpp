/*
 * Serves local files over HTTP at "/asset/<token>/<percent-encoded absolute path>", limited to a
 * scope of allowed folders. resolve_base_folders supplies real folders for names such as "$HOME",
 * and AssetScope compiles its patterns against them once. For each request, answer_asset_request
 * checks the token, decodes and resolves the path, asks the scope, opens the file and confirms
 * what was opened, and only then works out range and content type. Paths are compared in canonical
 * form on both sides, so links must be resolved before the scope is asked.
 */
#include "shell/asset_route.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdlib>
#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <glib.h>

#include "shell/loopback_server.h"

namespace shell {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "/asset/";
// Markers are searched for only within this many bytes; an "<svg" that starts later leaves the
// file as application/octet-stream.
constexpr size_t kSniffBytes = 512;
// Files come from outside (an SVG inside an imported book, say): opened at its own address, one
// must not run script on our origin, nor fetch anything. A sandbox without allow-scripts gives
// it an opaque origin; images and media still show.
constexpr const char* kAssetPolicy = "sandbox; default-src 'none'; img-src 'self'; media-src 'self'";

// The headers every answer of the route carries, errors included: a refusal's text is no
// document either.
void add_guard_headers(HttpAnswer& answer) {
  // nosniff holds the browser to the type we send, and no-cache makes it revalidate a stored copy
  // before reuse. The headers are appended, so call this once per header list.
  answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
  answer.headers.emplace_back("Content-Security-Policy", kAssetPolicy);
  answer.headers.emplace_back("Cache-Control", "no-cache");
}

// weakly_canonical resolves the part that exists and keeps the rest, so a folder not created yet
// still gets a usable path. Requests are matched by their resolved paths, so a base that still
// contained a link would never match.
fs::path canonical_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(folder, ec);
  return ec ? folder.lexically_normal() : canonical;
}

// Empty components vanish, so "/a//b/" gives "a" and "b". "." and ".." are kept for the caller to
// deal with.
std::vector<std::string> split_components(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// "*" matches any run of characters within one component; everything else is literal.
bool glob_component(std::string_view pattern, std::string_view text) {
  // star remembers the last "*" and resume how far it has consumed the text; on a mismatch that
  // star takes one more character and matching restarts after it. With "a*c" and "abcc", the star
  // first takes nothing, then "b", then "bc", after which the final "c" completes the match.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two characters must follow the "%": "%4" is refused, while "%2F" gives 2*16+15 = 47, a
    // slash. A "+" stays a plus, and "%00" does decode to a NUL, which the caller rejects.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

HttpAnswer text_answer(int status, std::string text) {
  HttpAnswer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  add_guard_headers(answer);
  answer.body = std::move(text);
  return answer;
}

// Holds a length and not an end position: "bytes=0-0" becomes first 0, length 1.
struct ByteRange {
  uint64_t first = 0;
  uint64_t length = 0;
};

// ok is only ever cleared, so several calls can share one flag. A number too large for 64 bits
// becomes the maximum instead of an error, so a range ending at 99999999999999999999 is clamped to
// the file's end and not ignored. Signs and trailing characters clear ok.
uint64_t parse_count(std::string_view digits, bool& ok) {
  uint64_t value = 0;
  if (digits.empty()) {
    ok = false;
    return 0;
  }
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (end != digits.data() + digits.size()) ok = false;
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<uint64_t>::max();
  if (ec != std::errc()) ok = false;
  return value;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// These become status 200, 206 and 416. parse_range writes its output only for Part.
enum class RangeKind { Whole, Part, Unsatisfiable };

// One "bytes=first-last", "bytes=first-" or "bytes=-suffix". Anything else (several ranges,
// another unit, a malformed value) is ignored and the whole file is sent, as HTTP allows.
RangeKind parse_range(std::string_view header, uint64_t size, ByteRange& out) {
  header = trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.substr(0, kUnit.size()) != kUnit) return RangeKind::Whole;
  std::string_view ranges = trim(header.substr(kUnit.size()));
  if (ranges.find(',') != std::string_view::npos) return RangeKind::Whole;
  size_t dash = ranges.find('-');
  if (dash == std::string_view::npos) return RangeKind::Whole;
  std::string_view first_text = trim(ranges.substr(0, dash)), last_text = trim(ranges.substr(dash + 1));
  bool ok = true;
  if (first_text.empty()) {  // the last N bytes
    // For a file of 1000 bytes, "bytes=-200" gives first 800, length 200, and "bytes=-5000" is cut
    // to the whole file, still as a Part. A suffix of 0, or an empty file, has no byte to send.
    uint64_t suffix = parse_count(last_text, ok);
    if (!ok) return RangeKind::Whole;
    if (suffix == 0 || size == 0) return RangeKind::Unsatisfiable;
    if (suffix > size) suffix = size;
    out = {size - suffix, suffix};
    return RangeKind::Part;
  }
  uint64_t first = parse_count(first_text, ok);
  // An open end counts as the maximum and is clamped below: with 1000 bytes, "bytes=900-" ends at
  // 999 and gives first 900, length 100.
  uint64_t last = last_text.empty() ? std::numeric_limits<uint64_t>::max() : parse_count(last_text, ok);
  if (!ok || last < first) return RangeKind::Whole;
  // Must come before the clamp: it also catches an empty file, for which size - 1 would wrap
  // around.
  if (first >= size) return RangeKind::Unsatisfiable;
  if (last >= size) last = size - 1;
  out = {first, last - first + 1};
  return RangeKind::Part;
}

std::string read_head(int fd) {
  std::string head(kSniffBytes, '\0');
  // pread leaves the descriptor's own position alone. A failed read gives an empty head, which is
  // sniffed as application/octet-stream.
  ssize_t n = ::pread(fd, head.data(), head.size(), 0);
  head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return head;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A byte order mark and leading white space are skipped. After an XML declaration, comment or
// doctype, "<svg" must also appear somewhere in the head, since other XML files can start the same
// way.
bool looks_like_svg(std::string_view head) {
  if (starts_with(head, "\xEF\xBB\xBF")) head.remove_prefix(3);
  while (!head.empty() && (head.front() == ' ' || head.front() == '\t' || head.front() == '\r' || head.front() == '\n'))
    head.remove_prefix(1);
  if (starts_with(head, "<svg")) return true;
  return (starts_with(head, "<?xml") || starts_with(head, "<!--") || starts_with(head, "<!DOCTYPE svg")) &&
         head.find("<svg") != std::string_view::npos;
}

}  // namespace

BaseFolders resolve_base_folders(const Paths& paths) {
  BaseFolders bases;
  fs::path home = canonical_folder(g_get_home_dir());
  bases["HOME"] = home;
  bases["APPDATA"] = canonical_folder(paths.data_dir);
  // Both names lead to the same folder, so patterns written with either one cover the same files.
  bases["APPLOCALDATA"] = canonical_folder(paths.data_dir);
  bases["APPCACHE"] = canonical_folder(paths.cache_dir);
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  bases["TEMP"] = canonical_folder(ec ? fs::path("/tmp") : temp);

  const std::pair<const char*, GUserDirectory> special[] = {
      {"DESKTOP", G_USER_DIRECTORY_DESKTOP},    {"DOCUMENT", G_USER_DIRECTORY_DOCUMENTS},
      {"DOWNLOAD", G_USER_DIRECTORY_DOWNLOAD},  {"VIDEO", G_USER_DIRECTORY_VIDEOS},
      {"AUDIO", G_USER_DIRECTORY_MUSIC},        {"PICTURE", G_USER_DIRECTORY_PICTURES},
      {"PUBLIC", G_USER_DIRECTORY_PUBLIC_SHARE}};
  // GLib caches these folders; dropping the cache makes the lookups below use the user's current
  // settings.
  g_reload_user_special_dirs_cache();
  for (const auto& [name, which] : special) {
    const char* dir = g_get_user_special_dir(which);
    // A folder left out of the map makes compile() drop the patterns that name it.
    if (!dir || !*dir) continue;
    fs::path canonical = canonical_folder(dir);
    if (canonical == home) continue;  // xdg-user-dirs' way of turning the folder off
    bases[name] = canonical;
  }
  return bases;
}

AssetScope::AssetScope(const BaseFolders& bases, const std::vector<std::string>& allow,
                       const std::vector<std::string>& deny)
    : allow_(compile(bases, allow)), deny_(compile(bases, deny)) {}

std::vector<AssetScope::Pattern> AssetScope::compile(const BaseFolders& bases,
                                                     const std::vector<std::string>& patterns) {
  std::vector<Pattern> compiled;
  for (const std::string& text : patterns) {
    Pattern pattern;
    std::string_view rest = text;
    if (starts_with(rest, "$")) {
      size_t slash = rest.find('/');
      std::string_view name = rest.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
      auto base = bases.find(name);
      if (base == bases.end()) continue;  // unset folder: the pattern cannot match anything
      // Components of the base folder are literal, so a "*" in a real folder name matches only
      // itself.
      for (std::string& part : split_components(base->second.native()))
        pattern.parts.push_back({std::move(part), false});
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    } else if (!starts_with(rest, "/")) {
      continue;  // a relative pattern names no place on this system
    }
    for (std::string& part : split_components(rest)) {
      if (part == ".") continue;
      if (part == "..") {  // "$APPDATA/../x" climbs from the resolved folder
        // At the top there is nothing left to remove, so a further ".." has no effect, just as at
        // the file system's root.
        if (!pattern.parts.empty()) pattern.parts.pop_back();
        continue;
      }
      pattern.parts.push_back({std::move(part), true});
    }
    compiled.push_back(std::move(pattern));
  }
  return compiled;
}

bool AssetScope::matches(const Pattern& pattern, const std::vector<std::string>& components) {
  // Backtracking over "**", which takes zero or more whole components.
  struct Matcher {
    const std::vector<Pattern::Part>& parts;
    const std::vector<std::string>& names;
    bool run(size_t p, size_t n) const {
      if (p == parts.size()) return n == names.size();
      const auto& part = parts[p];
      if (part.glob && part.text == "**") {
        for (size_t skip = n; skip <= names.size(); ++skip)
          if (run(p + 1, skip)) return true;
        return false;
      }
      // Only a "**" can match nothing, so any other part still waiting when the names run out is a
      // failure.
      if (n == names.size()) return false;
      bool same = part.glob ? glob_component(part.text, names[n]) : part.text == names[n];
      return same && run(p + 1, n + 1);
    }
  };
  return Matcher{pattern.parts, components}.run(0, 0);
}

// Deny patterns are tried first and win over any allow pattern; a path that matches neither is
// refused. The path must already be canonical, because a ".." in it would be compared as an
// ordinary name.
bool AssetScope::allows(const fs::path& canonical) const {
  std::vector<std::string> components = split_components(canonical.native());
  for (const Pattern& deny : deny_)
    if (matches(deny, components)) return false;
  for (const Pattern& allow : allow_)
    if (matches(allow, components)) return true;
  return false;
}

// The first matching signature wins, and the text search for SVG runs last. In the MPEG audio test
// a second byte of 0xFB passes: its top three bits are set, and (0xFB >> 1) & 3 is 1.
std::string sniff_content_type(std::string_view head) {
  if (starts_with(head, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (starts_with(head, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with(head, "GIF87a") || starts_with(head, "GIF89a")) return "image/gif";
  if (starts_with(head, "RIFF") && head.size() >= 12) {
    // The four bytes after "RIFF" are skipped, as the format's own name stands at byte 8. Any
    // other RIFF file falls through to application/octet-stream.
    if (head.substr(8, 4) == "WEBP") return "image/webp";
    if (head.substr(8, 4) == "WAVE") return "audio/wav";
  }
  if (head.size() >= 12 && head.substr(4, 4) == "ftyp")
    return head.substr(8, 4) == "M4A " || head.substr(8, 4) == "M4B " ? "audio/mp4" : "video/mp4";
  // Both formats start with these four bytes, so only the word "webm" in the head tells them
  // apart.
  if (starts_with(head, "\x1A\x45\xDF\xA3"))
    return head.find("webm") != std::string_view::npos ? "video/webm" : "video/x-matroska";
  if (starts_with(head, "OggS")) return "audio/ogg";
  if (starts_with(head, "fLaC")) return "audio/flac";
  if (starts_with(head, "ID3")) return "audio/mpeg";
  // An MPEG audio frame header: 11 sync bits, then a layer III code.
  if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xFF &&
      (static_cast<unsigned char>(head[1]) & 0xE0) == 0xE0 && ((static_cast<unsigned char>(head[1]) >> 1) & 3) == 1)
    return "audio/mpeg";
  if (looks_like_svg(head)) return "image/svg+xml";
  return "application/octet-stream";
}

HttpAnswer answer_asset_request(const AssetScope& scope, std::string_view token, std::string_view target,
                                std::string_view range) {
  if (!starts_with(target, kPrefix)) return text_answer(404, "Not Found");
  std::string_view rest = target.substr(kPrefix.size());
  // The query is cut before decoding, so a "?" in a file name has to arrive as "%3F".
  // "/asset/T/%2Fhome%2Fu%2Fa.png?v=1" leaves token "T" and path "/home/u/a.png".
  size_t query = rest.find('?');
  if (query != std::string_view::npos) rest = rest.substr(0, query);
  size_t slash = rest.find('/');
  std::string_view given_token = rest.substr(0, slash);
  // Compared before the path is decoded or looked up, so a request with a wrong token gets the
  // same answer whatever file it names.
  if (!constant_time_equal(given_token, token)) return text_answer(403, "Forbidden");
  std::string_view encoded = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);

  std::optional<std::string> path = percent_decode(encoded);
  // A NUL must be refused here: the C calls below would stop at it and use a shorter path than the
  // one given.
  if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos)
    return text_answer(400, fmt::format("This is not a file's address: {}", path ? *path : std::string(encoded)));

  std::string refusal = fmt::format(
      "The app opens files from your home's media, document and download folders and its own data only, not: {}",
      *path);
  char resolved[PATH_MAX];
  // Resolving every link first means the scope judges the real file: a link in an allowed folder
  // that points outside is refused.
  if (!::realpath(path->c_str(), resolved)) {
    // Only a missing file within the scope is "Not Found": anywhere else, telling missing from
    // refused would show which files exist outside it.
    std::error_code ec;
    // Resolves the leading folders that exist and appends the missing rest, which gives the scope
    // a path to judge for a file that is not there.
    fs::path nearest = fs::weakly_canonical(fs::path(*path), ec);
    if (ec || !scope.allows(nearest)) return text_answer(403, refusal);
    return text_answer(404, "Not Found");
  }
  const fs::path canonical(resolved);
  if (!scope.allows(canonical)) return text_answer(403, refusal);

  // O_NONBLOCK keeps a FIFO from stalling the open; regular files ignore it. The slice owns
  // the descriptor from here on; its length is set once the range is known.
  auto file = std::make_shared<FileSlice>(::open(resolved, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK), 0, 0);
  if (file->fd < 0) return text_answer(404, "Not Found");
  struct stat st {};
  // Asked of the descriptor and not of the path, so the answer concerns the very file that will be
  // sent. Folders, FIFOs and devices end here.
  if (::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) return text_answer(404, "Not Found");
  // A folder swapped for a link between the check and the open must not widen the scope.
  std::error_code ec;
  // This link names the file the descriptor really refers to, so it must equal the path the scope
  // approved. A file deleted in the meantime no longer matches either.
  fs::path opened = fs::read_symlink(fmt::format("/proc/self/fd/{}", file->fd), ec);
  if (ec || opened != canonical) return text_answer(403, refusal);

  const uint64_t size = static_cast<uint64_t>(st.st_size);
  ByteRange part{0, size};
  RangeKind kind = range.empty() ? RangeKind::Whole : parse_range(range, size, part);
  if (kind == RangeKind::Unsatisfiable) {
    HttpAnswer answer = text_answer(416, "");
    answer.headers = {{"Content-Range", fmt::format("bytes */{}", size)}, {"Accept-Ranges", "bytes"}};
    add_guard_headers(answer);
    return answer;
  }
  if (kind == RangeKind::Whole) part = {0, size};

  HttpAnswer answer;
  answer.status = kind == RangeKind::Part ? 206 : 200;
  // Sniffed from the start of the file even for a later range, so each part carries the same type
  // as the whole.
  answer.headers.emplace_back("Content-Type", sniff_content_type(read_head(file->fd)));
  answer.headers.emplace_back("Accept-Ranges", "bytes");
  if (kind == RangeKind::Part)
    answer.headers.emplace_back("Content-Range",
                                fmt::format("bytes {}-{}/{}", part.first, part.first + part.length - 1, size));
  add_guard_headers(answer);
  // No content is copied into the answer: it carries the open descriptor with the offset and
  // length to send.
  file->offset = part.first;
  file->length = part.length;
  answer.file = std::move(file);
  return answer;
}

}  // namespace shell
