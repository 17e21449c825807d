// The UniDic install: transfer into a side file beside the dictionary folder, SHA-256 check,
// unpacking, marker written last. The dictionary counts as installed only once the marker
// exists, so every failure before it leaves "not installed" and the next run starts afresh.
//
// Runs of this one kind are serialised: the second waits for the first (they would share the
// side file and the folder) and then finds the marker.

#include <openssl/evp.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "japanese/analyser.h"
#include "japanese/side_file.h"
#include "japanese/unidic_archive.h"
#include "japanese/unidic_release.h"
#include "shell/events.h"
#include "shell/http_client.h"
#include "shell/os_error.h"

namespace japanese {
namespace {

constexpr uint64_t kMaxArchiveBytes = 8ull << 30;

// One run at a time. The mutex guards `busy` only; waiting happens on the condition variable.
class RunGate {
 public:
  void enter() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return !busy_; });
    busy_ = true;
  }
  void leave() {
    {
      std::lock_guard lock(mu_);
      busy_ = false;
    }
    idle_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  bool busy_ = false;
};

RunGate& unidic_gate() {
  static RunGate gate;
  return gate;
}

void emit_progress(shell::Emitter& events, std::string_view phase, uint32_t percent, uint64_t downloaded_mb,
                   uint64_t total_mb) {
  shell::emit_download_progress(events, "unidic-download-progress",
                                {std::string(phase), percent, downloaded_mb, total_mb});
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "<unknown status code>";
  }
}

// TODO: replace with shell/download.h once the shell offers download-to-file.
void fetch_to_file(const std::string& url, const std::filesystem::path& side, const shell::CancelFlag& cancel,
                   shell::Emitter& events) {
  struct State {
    long status = 0;
    bool started = false;
    uint64_t total = 0;
    uint64_t received = 0;
    int64_t last_percent = -1;
    std::FILE* file = nullptr;
    std::string failure;  // text to report as is (create tmp, write)
    bool cancelled = false;
  } st;
  auto ok_status = [&] { return st.status >= 200 && st.status <= 299; };
  auto close_file = [&] {
    if (st.file) std::fclose(st.file);
    st.file = nullptr;
  };

  shell::HttpStream stream;
  stream.on_start = [&](long status, std::optional<uint64_t> length) {
    st.started = true;
    st.status = status;
    st.total = length.value_or(0);
    if (!ok_status()) return;
    st.file = std::fopen(side.c_str(), "wb");
    if (!st.file) st.failure = fmt::format("create tmp: {}", shell::os_error_text(errno));
  };
  // No exception may leave this callback: it runs inside the HTTP library.
  stream.on_chunk = [&](std::string_view chunk) {
    if (!ok_status() || !st.failure.empty()) return false;
    if (shell::is_cancelled(cancel)) {
      st.cancelled = true;
      return false;
    }
    if (std::fwrite(chunk.data(), 1, chunk.size(), st.file) != chunk.size()) {
      st.failure = shell::os_error_text(errno);
      return false;
    }
    st.received += chunk.size();
    if (st.total == 0) return true;
    const double share = double(st.received) / double(st.total) * 100.0;
    const uint32_t percent = share >= 4294967295.0 ? 4294967295u : uint32_t(share);
    // One event per whole percent: a large archive arrives in tens of thousands of chunks.
    if (int64_t(percent) == st.last_percent) return true;
    st.last_percent = percent;
    emit_progress(events, "downloading", percent, st.received / (1 << 20), st.total / (1 << 20));
    return true;
  };

  shell::HttpRequest request;
  request.url = url;
  request.connect_timeout_ms = 30'000;
  request.total_timeout_ms = 0;
  request.max_body_bytes = kMaxArchiveBytes;
  try {
    shell::http_stream(request, stream);
  } catch (const shell::HttpError& e) {
    close_file();
    if (st.cancelled) {
      std::remove(side.c_str());
      throw shell::Error("cancelled");
    }
    if (st.started && !ok_status())
      throw shell::Error(fmt::format("Download failed: HTTP {} {}", st.status, reason_phrase(st.status)));
    if (!st.failure.empty()) throw shell::Error(st.failure);
    if (!st.started) throw shell::Error(fmt::format("Network error: {}", e.what()));
    throw shell::Error(e.what());
  }
  if (!ok_status()) {
    close_file();
    throw shell::Error(fmt::format("Download failed: HTTP {} {}", st.status, reason_phrase(st.status)));
  }
  if (!st.failure.empty()) throw shell::Error(st.failure);
  if (std::fflush(st.file) != 0 || std::fclose(st.file) != 0) {
    st.file = nullptr;
    throw shell::Error(shell::os_error_text(errno));
  }
}

// TODO: replace with shell/digest.h once the shell offers SHA-256 of a file.
void verify_sha256(const std::filesystem::path& file, const std::string& expected, std::string_view label) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw shell::Error(fmt::format("open {}: {}", file.string(), shell::os_error_text(errno)));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buffer(64 * 1024);
  while (in) {
    in.read(buffer.data(), std::streamsize(buffer.size()));
    if (in.bad()) throw shell::Error(shell::os_error_text(errno));
    EVP_DigestUpdate(ctx.get(), buffer.data(), size_t(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  std::string hex;
  for (unsigned i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  auto lower = [](char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  bool same = expected.size() == 64;
  for (size_t i = 0; same && i < 64; ++i) same = lower(expected[i]) == hex[i];
  if (same) return;
  fmt::print(stderr, "[verify] {}: SHA-256 mismatch — expected {}, got {}; deleting {}\n", label, expected, hex,
             file.string());
  std::remove(file.c_str());
  throw shell::Error(fmt::format(
      "integrity check failed for {}: expected SHA-256 {}, got {}. The downloaded file has been deleted; please "
      "retry.",
      label, expected, hex));
}

void install(const shell::Paths& paths, shell::Emitter& events, shell::AppState& state, const UnidicSource& source) {
  const auto folder = unidic_dir(paths);
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (ec) throw shell::Error(fmt::format("create cache dir: {}", shell::os_error_text(ec.value())));

  auto run = state.unidic_download_cancel.start();  // the slot empties when `run` ends
  auto side = folder;
  side.replace_extension("zip.tmp");
  std::filesystem::create_directories(side.parent_path(), ec);
  if (ec) throw shell::Error(fmt::format("create tmp parent: {}", shell::os_error_text(ec.value())));

  fetch_to_file(source.url, side, run.flag(), events);
  verify_sha256(side, source.sha256, unidic_release::kBuild);
  if (run.cancelled()) {
    std::remove(side.c_str());
    throw shell::Error("cancelled");
  }
  emit_progress(events, "extracting", 100, 0, 0);
  extract_unidic_zip(side, folder, run.flag());
  std::remove(side.c_str());
  try {
    write_file_replacing(folder / ".ready", unidic_release::kMarker);
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format("write ready marker: {}", e.what()));
  }
  emit_progress(events, "done", 100, 0, 0);
}

}  // namespace

UnidicSource pinned_unidic_source() {
  const char* base = std::getenv("TAVESH_GITHUB_DOWNLOAD_URL");
  std::string_view root = base && *base ? std::string_view(base) : unidic_release::kDefaultDownloadBase;
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  return {fmt::format("{}{}", root, unidic_release::kReleasePath), std::string(unidic_release::kSha256)};
}

void download_unidic(const shell::Paths& paths, shell::Emitter& events, shell::AppState& state,
                     const UnidicSource& source) {
  if (is_unidic_installed(paths)) return;
  RunGate& gate = unidic_gate();
  gate.enter();
  struct Leave {
    RunGate& gate;
    ~Leave() { gate.leave(); }
  } leave{gate};
  if (is_unidic_installed(paths)) return;  // the run we waited for installed it

  install(paths, events, state, source);
  try {
    init_tokenizer(paths);
  } catch (const shell::Error& e) {
    fmt::print(stderr, "unidic_download: post-install tokenizer init warning: {}\n", e.what());
  }
}

}  // namespace japanese
