#include "dictdata/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "shell/brand.h"
#include "shell/http_client.h"
#include "shell/events.h"
#include "shell/os_error.h"

namespace dictdata {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = 1u << 20;

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// The state the curl callbacks share during one transfer.
struct Receiver {
  CURL* curl = nullptr;
  const Transfer* transfer = nullptr;
  shell::Emitter* events = nullptr;
  int fd = -1;
  long status = 0;
  bool bad_status = false;
  bool cancelled = false;
  bool too_large = false;
  std::optional<std::string> file_error;  // full text
  uint64_t total = 0;
  uint64_t received = 0;
  int64_t last_percent = -1;

  ~Receiver() {
    if (fd >= 0) ::close(fd);
  }

  // Called when the first body bytes arrive (or after an empty body): the status decides.
  bool start() {
    if (fd >= 0) return true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      bad_status = true;
      return false;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    total = length > 0 ? static_cast<uint64_t>(length) : 0;
    fd = ::open(transfer->side.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      file_error = fmt::format("create tmp: {}", shell::os_error_text(errno));
      return false;
    }
    return true;
  }

  size_t chunk(const char* data, size_t size) {
    if (!start()) return 0;
    if (shell::is_cancelled(transfer->cancel)) {
      cancelled = true;
      return 0;
    }
    if (received + size > transfer->max_bytes) {
      too_large = true;
      return 0;
    }
    for (size_t off = 0; off < size;) {
      ssize_t w = ::write(fd, data + off, size - off);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        file_error = shell::os_error_text(errno);
        return 0;
      }
      off += static_cast<size_t>(w);
    }
    received += size;
    if (total == 0) return size;
    double share = static_cast<double>(received) / static_cast<double>(total) * 100.0;
    auto percent = share >= 4294967295.0 ? uint32_t{4294967295u} : static_cast<uint32_t>(share);
    // One event per whole percent: a large file would otherwise send one per chunk.
    if (static_cast<int64_t>(percent) != last_percent) {
      last_percent = percent;
      emit_download_progress(*events, transfer->event, "downloading", percent, received / kMiB, total / kMiB);
    }
    return size;
  }

  static size_t on_write(char* data, size_t size, size_t count, void* self) {
    return static_cast<Receiver*>(self)->chunk(data, size * count);
  }
  // Runs while the transfer waits too, so a cancel ends a stalled download at once.
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& r = *static_cast<Receiver*>(self);
    if (!shell::is_cancelled(r.transfer->cancel)) return 0;
    r.cancelled = true;
    return 1;
  }
};

std::string sha256_hex(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw shell::Error(fmt::format("open {}: {}", path.string(), shell::os_error_text(errno)));
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_fd{fd};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buffer(64 * 1024);
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw shell::Error(shell::os_error_text(errno));
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
  }
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

}  // namespace

void emit_download_progress(shell::Emitter& events, std::string_view event, std::string_view phase, uint32_t percent,
                            uint64_t downloaded_mb, uint64_t total_mb) {
  try {
    shell::emit_download_progress(events, event, {std::string(phase), percent, downloaded_mb, total_mb});
  } catch (const std::exception&) {
    // A window that went away changes nothing about the download.
  }
}

std::string status_text(long code) {
  static const std::map<long, std::string_view> kPhrases = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  auto it = kPhrases.find(code);
  return fmt::format("{} {}", code, it == kPhrases.end() ? std::string_view("<unknown status code>") : it->second);
}

std::string release_base_url() {
  std::string base(shell::brand::kReleaseBaseUrl);
  if (const char* env = std::getenv("TAVESH_RELEASE_BASE_URL"); env && *env) base = env;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

void fetch_to_file(const Transfer& transfer, shell::Emitter& events) {
  const std::string& url = transfer.url;
  bool loopback = shell::is_loopback_url(url);
  if (!url.starts_with("https://") && !(url.starts_with("http://") && loopback))
    throw shell::Error("Network error: unsupported address");
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) throw shell::Error("Network error: cannot start an HTTP request");
  Receiver r;
  r.curl = curl.get();
  r.transfer = &transfer;
  r.events = &events;
  char error[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, loopback ? "http,https" : "https");
  // A silent host must not hold the download for ever: connect within 30 s and keep 1 KiB/s.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  if (loopback) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Receiver::on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Receiver::on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &r);
  CURLcode rc = curl_easy_perform(c);

  auto drop_side = [&] {
    if (r.fd >= 0) ::close(std::exchange(r.fd, -1));
    std::error_code ec;
    fs::remove(transfer.side, ec);
  };
  if (r.cancelled) {
    drop_side();
    throw shell::Error("cancelled");
  }
  if (r.file_error) throw shell::Error(*r.file_error);
  if (rc == CURLE_OK && !r.start()) {
    if (r.file_error) throw shell::Error(*r.file_error);
  }
  if (r.bad_status) throw shell::Error(fmt::format("Download failed: HTTP {}", status_text(r.status)));
  if (r.too_large) throw shell::Error(fmt::format("the download is larger than {} bytes", transfer.max_bytes));
  if (rc != CURLE_OK) {
    std::string detail = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    if (r.fd < 0) throw shell::Error(fmt::format("Network error: {}", detail));
    throw shell::Error(detail);
  }
  if (::fsync(r.fd) != 0) throw shell::Error(shell::os_error_text(errno));
}

void verify_sha256(const fs::path& file, const std::optional<std::string>& expected, std::string_view label) {
  if (!expected) {
    fmt::print(stderr, "warn: no SHA-256 pinned for {}; skipping integrity check (file kept as-is)\n", label);
    return;
  }
  std::string actual = sha256_hex(file);
  if (expected->size() == 64 && equal_ignoring_ascii_case(*expected, actual)) return;
  fmt::print(stderr, "[verify] {}: SHA-256 mismatch — expected {}, got {}; deleting {}\n", label, *expected, actual,
             file.string());
  std::error_code ec;
  fs::remove(file, ec);
  throw shell::Error(fmt::format(
      "integrity check failed for {}: expected SHA-256 {}, got {}. The downloaded file has been deleted; please retry.",
      label, *expected, actual));
}

}  // namespace dictdata
