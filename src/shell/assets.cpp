/*
 * Turns a request target into a complete HTTP answer from a constant table of brotli-compressed
 * assets. The target is reduced to a path, the path is tried as a few table keys by binary search,
 * and the entry found is decompressed into a string of its own. An HTML page is then rewritten:
 * nonces replace its placeholders and the same nonces go into the policy header, so a body and its
 * header belong together and must come from one call. Nothing is cached between calls and the
 * table is only read.
 */
#include "shell/assets.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include <brotli/decode.h>
#include <fmt/format.h>

#include "shell/asset_table.h"
#include "shell/unicode.h"

namespace shell {
namespace {

constexpr std::string_view kIndexName = "index.html";

// The path of a request target: origin-form "/p?q" and absolute-form "http://host/p?q" both give
// "/p"; an empty path is "/". A target that is no URI at all (white space, control or non-ASCII
// bytes) is taken whole.
std::string_view request_path(std::string_view target) {
  for (unsigned char c : target)
    if (c <= 0x20 || c >= 0x7f) return target;
  if (size_t scheme_end = target.find("://");
      scheme_end != std::string_view::npos && scheme_end > 0 && target.find_first_of("/?#") > scheme_end) {
    size_t path_start = target.find_first_of("/?#", scheme_end + 3);
    target = path_start == std::string_view::npos ? std::string_view() : target.substr(path_start);
  }
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  return path.empty() ? std::string_view("/") : path;
}

// Returns -1 for a character that is no hex digit; percent_decode tests for that before it
// computes with the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The bound keeps both digits inside the string, so a final "%4" is copied unchanged. "%2F"
    // gives 2 * 16 + 15 = 47, which is "/". Output is not scanned again: "%2541" becomes "%41" and
    // stays so.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
      continue;
    }
    out += s[i];
  }
  return out;
}

const AssetEntry* find_for_path(const AssetTable& table, std::string_view path) {
  // The slash is dropped before decoding, so an encoded "%2F" at the end survives this step. A
  // lone "/" becomes empty and leads to the index name.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string name = lossy_utf8(percent_decode(path));
  if (name.empty()) name = kIndexName;
  else if (name.front() == '/') name.erase(0, 1);
  // "/about/" is tried as "/about", "/about.html" and "/about/index.html". The result points into
  // the table, so it stays valid after these temporary keys are gone.
  for (const std::string& key : {"/" + name, "/" + name + ".html", "/" + name + "/index.html"})
    if (const AssetEntry* entry = find_asset(table, key)) return entry;
  return find_asset(table, "/index.html");
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The key is lower-cased first, so "/A.PNG" is a PNG too. Each suffix starts with its only dot, so
// none is the ending of another (".js" does not match "x.mjs") and the order of the list does not
// matter.
std::string_view media_type(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},       {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},         {".svg", "image/svg+xml"},  {".png", "image/png"},
      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},    {".gif", "image/gif"},
      {".webp", "image/webp"},      {".ico", "image/x-icon"},   {".json", "application/json"},
      {".map", "application/json"}, {".woff2", "font/woff2"},   {".woff", "font/woff"},
      {".ttf", "font/ttf"},         {".otf", "font/otf"},       {".wasm", "application/wasm"},
      {".txt", "text/plain"},       {".mp3", "audio/mpeg"},     {".webm", "video/webm"},
  };
  const std::string lower = ascii_lower_case(key);
  for (const auto& [ext, type] : kTypes)
    if (ends_with(lower, ext)) return type;
  return "application/octet-stream";
}

std::optional<std::string> decode(const AssetEntry& entry) {
  std::string out(entry.size, '\0');
  // Brotli takes the buffer's capacity in `out_size` and leaves the number of bytes written there.
  // The comparison afterwards catches a stream that decodes well but is shorter than the table
  // says.
  size_t out_size = out.size();
  auto result = BrotliDecoderDecompress(entry.brotli.size(), reinterpret_cast<const uint8_t*>(entry.brotli.data()),
                                        &out_size, reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.size) return std::nullopt;
  return out;
}

std::string fresh_nonce() {
  std::array<unsigned char, 16> bytes{};
  size_t got = 0;
  // getrandom may be interrupted or deliver fewer bytes than asked; the loop then continues behind
  // the bytes it already has. The 16 bytes become 32 hex digits.
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

// Replaces every occurrence of `placeholder` with its own fresh nonce; returns the nonces.
std::vector<std::string> fill_nonces(std::string& page, std::string_view placeholder) {
  std::vector<std::string> nonces;
  for (size_t at = page.find(placeholder); at != std::string::npos; at = page.find(placeholder, at)) {
    nonces.push_back(fresh_nonce());
    page.replace(at, placeholder.size(), nonces.back());
    // Steps over the nonce just inserted, whose length differs from the placeholder's, so the
    // search resumes in text not yet examined.
    at += nonces.back().size();
  }
  return nonces;
}

std::string_view trim(std::string_view s) {
  size_t begin = s.find_first_not_of(" \t\r\n");
  // An all-blank string must leave here: past this point a non-blank character exists, so the
  // backward search finds one.
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t\r\n") - begin + 1);
}

// A policy as its directives, each "name source source ..."; sources can be appended by name.
class Policy {
 public:
  explicit Policy(std::string_view text) {
    // "a x; b y;" gives the directives "a x" and "b y": blanks around each are trimmed, and empty
    // pieces, as after a last ";", are dropped.
    while (!text.empty()) {
      size_t end = text.find(';');
      std::string_view directive = trim(text.substr(0, end));
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      if (!directive.empty()) directives_.emplace_back(directive);
    }
  }

  void add(std::string_view name, std::string_view source) {
    for (std::string& directive : directives_) {
      // Compares only the text before the first space, so "script-src" does not match
      // "script-src-elem". A directive without sources has no space and is compared whole. The
      // first match takes the source; without one a new directive is appended below.
      if (directive.compare(0, directive.find(' '), name) != 0) continue;
      directive += ' ';
      directive += source;
      return;
    }
    directives_.push_back(fmt::format("{} {}", name, source));
  }

  std::string text() const { return fmt::format("{}", fmt::join(directives_, "; ")); }

 private:
  std::vector<std::string> directives_;
};

}  // namespace

const AssetEntry* find_asset(const AssetTable& table, std::string_view path) {
  const AssetEntry* end = table.entries + table.count;
  // Finds the first entry not less than `path`, which may be the end or a different key, so both
  // are checked before it is returned.
  const AssetEntry* it =
      std::lower_bound(table.entries, end, path, [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  return it != end && it->path == path ? it : nullptr;
}

const AssetTable& embedded_asset_table() { return kEmbeddedAssets; }

std::optional<HttpAnswer> serve_embedded_asset(const AssetTable& table, std::string_view target, std::string_view csp,
                                               uint16_t port) {
  const AssetEntry* entry = find_for_path(table, request_path(target));
  if (!entry) return std::nullopt;
  std::optional<std::string> body = decode(*entry);
  if (!body) {
    // The table is generated at build time, so this is a broken build, not a bad request.
    fmt::print(stderr, "[tavesh] embedded asset {} does not decode\n", entry->path);
    return HttpAnswer{500, {{"Content-Type", "text/plain"}}, "Internal Server Error"};
  }

  HttpAnswer answer;
  answer.headers.emplace_back("Content-Type", std::string(media_type(entry->path)));
  // Only pages are rewritten; other assets keep their decoded bytes exactly.
  if (ends_with(entry->path, ".html")) {
    *body = lossy_utf8(*body);
    if (!csp.empty()) {
      Policy policy(csp);
      // Filling the body yields the nonces to announce: a page with two script placeholders gets
      // two different nonces and two added sources. This must happen before the policy text is put
      // into the header.
      for (const std::string& nonce : fill_nonces(*body, kScriptNoncePlaceholder))
        policy.add("script-src", fmt::format("'nonce-{}'", nonce));
      for (const std::string& nonce : fill_nonces(*body, kStyleNoncePlaceholder))
        policy.add("style-src", fmt::format("'nonce-{}'", nonce));
      // The page's command channel is a WebSocket to this server; 'self' does not cover ws: in
      // every engine.
      policy.add("connect-src", fmt::format("ws://localhost:{}", port));
      answer.headers.emplace_back("Content-Security-Policy", policy.text());
    }
  }
  answer.headers.emplace_back("Cache-Control", "no-cache");
  answer.body = std::move(*body);
  return answer;
}

}  // namespace shell
