// Speech model files: download with progress, cancel and digest check; presence; deletion.
//
// A model file comes into being only by renaming a complete, verified side file
// ("ggml-{model}.tmp"), so it is never half-written. A cancel or a digest mismatch removes the
// side file; other failures leave it for the next download to truncate.

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "media/media.h"
#include "shell/events.h"

namespace media {

namespace fs = std::filesystem;

namespace {

// SHA-256 digests of the published files of the three models the front end offers. Empty until
// filled from the model host's published files: an empty entry downloads without a check.
const std::map<std::string, std::string>& pinned_digests() {
  static const std::map<std::string, std::string> digests = {
      {"medium", ""},
      {"large-v3", ""},
      {"large-v3-turbo", ""},
  };
  return digests;
}

bool is_loopback_url(std::string_view url) {
  for (std::string_view host : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
    if (url.starts_with(host) && (url.size() == host.size() || url[host.size()] == ':' || url[host.size()] == '/'))
      return true;
  }
  return false;
}

std::string reason_phrase(long code) {
  static const std::map<long, const char*> phrases = {
      {400, "Bad Request"},         {401, "Unauthorized"},          {403, "Forbidden"},
      {404, "Not Found"},           {408, "Request Timeout"},       {410, "Gone"},
      {429, "Too Many Requests"},   {500, "Internal Server Error"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
  auto it = phrases.find(code);
  return it == phrases.end() ? fmt::format("{}", code) : fmt::format("{} {}", code, it->second);
}

void emit_model_progress(shell::Emitter& events, uint32_t percent, uint64_t downloaded, uint64_t total) {
  shell::emit_download_progress(events, "model-download-progress",
                                {.percent = percent, .downloaded_mb = downloaded >> 20, .total_mb = total >> 20});
}

std::string sha256_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw shell::Error(fmt::format("open {}: {}", path.string(), std::strerror(errno)));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buf(64 * 1024);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::string lower_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Checks the side file against the expected digest; a mismatch deletes it.
void verify_sha256(const fs::path& file, const std::optional<std::string>& expected, const std::string& label) {
  if (!expected) {
    std::fprintf(stderr, "warn: no SHA-256 pinned for %s; skipping integrity check (file kept as-is)\n", label.c_str());
    return;
  }
  std::string actual = sha256_file(file);
  if (lower_ascii(*expected) == actual) return;
  std::fprintf(stderr, "[verify] %s: SHA-256 mismatch — expected %s, got %s; deleting %s\n", label.c_str(),
               expected->c_str(), actual.c_str(), file.c_str());
  std::error_code ec;
  fs::remove(file, ec);
  throw shell::Error(fmt::format(
      "integrity check failed for {}: expected SHA-256 {}, got {}. The downloaded file has been deleted; please retry.",
      label, *expected, actual));
}

// One transfer into the side file; the state the curl callbacks share.
struct Transfer {
  CURL* curl = nullptr;
  fs::path side;
  shell::Emitter* events = nullptr;
  shell::CancelFlag cancel;
  int fd = -1;
  bool cancelled = false;
  bool bad_status = false;
  std::optional<std::string> write_error;
  uint64_t announced = 0;
  uint64_t received = 0;
  int64_t last_percent = -1;

  ~Transfer() {
    if (fd >= 0) ::close(fd);
  }

  bool open_side_file() {
    fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) write_error = std::strerror(errno);
    return fd >= 0;
  }

  size_t on_chunk(const char* data, size_t size) {
    if (fd < 0) {
      long code = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
      if (code < 200 || code > 299) {
        bad_status = true;
        return 0;
      }
      curl_off_t length = -1;
      curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      announced = length > 0 ? static_cast<uint64_t>(length) : 0;
      if (!open_side_file()) return 0;
    }
    if (shell::is_cancelled(cancel)) {
      cancelled = true;
      return 0;
    }
    for (size_t done = 0; done < size;) {
      ssize_t n = ::write(fd, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        write_error = std::strerror(errno);
        return 0;
      }
      done += static_cast<size_t>(n);
    }
    received += size;
    if (announced > 0) {
      // One event per whole percent: a multi-gigabyte body has hundreds of thousands of chunks.
      uint64_t percent = std::min<uint64_t>(received * 100 / announced, UINT32_MAX);
      if (static_cast<int64_t>(percent) != last_percent) {
        last_percent = static_cast<int64_t>(percent);
        emit_model_progress(*events, static_cast<uint32_t>(percent), received, announced);
      }
    }
    return size;
  }
};

size_t write_cb(char* data, size_t size, size_t n, void* user) {
  return static_cast<Transfer*>(user)->on_chunk(data, size * n);
}

// Also called while no data arrives, so a cancel ends a stalled transfer too.
int xfer_cb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!shell::is_cancelled(t->cancel)) return 0;
  t->cancelled = true;
  return 1;
}

}  // namespace

ModelSource default_model_source() {
  ModelSource source;
  const char* env = std::getenv("TAVESH_HF_BASE_URL");
  source.base_url = env && *env ? env : "https://huggingface.co/ggerganov";
  while (source.base_url.ends_with('/')) source.base_url.pop_back();
  source.pinned_digest = [](const std::string& model) -> std::optional<std::string> {
    auto it = pinned_digests().find(model);
    if (it == pinned_digests().end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
  return source;
}

void download_model(const shell::Paths& paths, shell::Emitter& events, MediaState& state, const std::string& model) {
  download_model_from(default_model_source(), paths, events, state, model);
}

void download_model_from(const ModelSource& source, const shell::Paths& paths, shell::Emitter& events,
                         MediaState& state, const std::string& model) {
  fs::path target = whisper_model_path(paths, model);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) return;
  fs::create_directories(target.parent_path(), ec);
  if (ec) throw shell::Error(ec.message());
  shell::CancelSlot::Guard guard = state.whisper_download_cancel.start();

  std::string url = fmt::format("{}/whisper.cpp/resolve/main/ggml-{}.bin", source.base_url, model);
  if (!url.starts_with("https://") && !is_loopback_url(url))
    throw shell::Error("Network error: plain http is allowed only for loopback hosts");
  std::string label = fmt::format("whisper {}", model);
  std::optional<std::string> digest = source.pinned_digest ? source.pinned_digest(model) : std::nullopt;

  Transfer t;
  t.side = target;
  t.side.replace_extension("tmp");
  t.events = &events;
  t.cancel = guard.flag();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw shell::Error("Network error: cannot create an HTTP client");
  t.curl = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(t.curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(t.curl, CURLOPT_REDIR_PROTOCOLS_STR, url.starts_with("https://") ? "https" : "http,https");
  curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(t.curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(t.curl, CURLOPT_XFERINFOFUNCTION, xfer_cb);
  curl_easy_setopt(t.curl, CURLOPT_XFERINFODATA, &t);
  // A stalled host must not hang the download for ever: connect within 30 s, and keep at least
  // 1 KiB/s over any 60 s.
  curl_easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_TIME, 60L);
  if (is_loopback_url(url)) curl_easy_setopt(t.curl, CURLOPT_NOPROXY, "*");
  CURLcode rc = curl_easy_perform(t.curl);

  auto discard_side_file = [&] {
    if (t.fd >= 0) ::close(std::exchange(t.fd, -1));
    fs::remove(t.side, ec);
  };
  if (t.cancelled) {
    discard_side_file();
    throw shell::Error("cancelled");
  }
  long code = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
  if (t.bad_status || (rc == CURLE_OK && (code < 200 || code > 299))) {
    throw shell::Error(fmt::format("Download failed: HTTP {}", reason_phrase(code)));
  }
  if (t.write_error) throw shell::Error(*t.write_error);
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    if (code == 0) throw shell::Error(fmt::format("Network error: {}", detail));
    throw shell::Error(detail);
  }
  if (t.fd < 0 && !t.open_side_file()) throw shell::Error(*t.write_error);  // an empty body
  if (::fsync(t.fd) != 0) throw shell::Error(std::strerror(errno));
  ::close(std::exchange(t.fd, -1));

  verify_sha256(t.side, digest, label);
  fs::rename(t.side, target, ec);
  if (ec) throw shell::Error(ec.message());
  emit_model_progress(events, 100, t.received, t.received);
}

bool check_model(const shell::Paths& paths, const std::string& model) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(whisper_model_path(paths, model), ec));
}

void delete_whisper_model(const shell::Paths& paths, const Integrations& hooks, const std::string& model) {
  fs::path path = whisper_model_path(paths, model);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec))) {
    fs::remove(path, ec);
    if (ec) throw shell::Error(fmt::format("Failed to remove model: {}", ec.message()));
  }
  hooks.clear_setting_if_equals("whisper_model", model);
}

}  // namespace media
