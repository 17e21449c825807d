// The UniDic install: transfer into a side file beside the dictionary folder, SHA-256 check,
// unpacking, marker written last. The dictionary counts as installed only once the marker
// exists, so every failure before it leaves "not installed" and the next run starts afresh.
//
// Runs of this one kind are serialised: the second waits for the first (they would share the
// side file and the folder) and then finds the marker.

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "japanese/analyser.h"
#include "japanese/unidic_archive.h"
#include "japanese/unidic_release.h"
#include "shell/atomic_file.h"
#include "shell/digest.h"
#include "shell/download.h"
#include "shell/events.h"
#include "shell/http_client.h"
#include "shell/os_error.h"
#include "shell/unicode.h"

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

// Downloads the archive into `destination`, verified against `expected_sha256` before it is
// renamed into place; "downloading" events go out per whole percent of a known length.
void fetch_archive(const std::string& url, const std::filesystem::path& destination, const std::string& expected_sha256,
                   const shell::CancelFlag& cancel, shell::Emitter& events) {
  shell::DownloadRequest request;
  request.url = url;
  request.destination = destination;
  request.label = std::string(unidic_release::kBuild);
  request.expected_sha256 = expected_sha256;
  request.max_bytes = kMaxArchiveBytes;
  request.cancel = cancel;
  request.on_progress = [&](uint64_t received, std::optional<uint64_t> total) {
    if (!total) return;
    emit_progress(events, "downloading", uint32_t(received * 100 / *total), received >> 20, *total >> 20);
  };
  shell::download_to_file(request);
}

// The local archive when it is there and has the pinned digest. One of another digest (packed
// from another package version, or damaged) is left alone and the download takes over. Hashing
// a large archive takes a while: it reports "verifying" and stops at a cancel.
bool local_archive_usable(const UnidicSource& source, shell::Emitter& events, const shell::CancelFlag& cancel) {
  if (source.local_archive.empty()) return false;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(source.local_archive, ec)) return false;
  uint32_t reported = 0;
  emit_progress(events, "verifying", 0, 0, 0);
  const auto digest = shell::sha256_file_hex(source.local_archive, [&](uint64_t hashed, uint64_t size) {
    if (shell::is_cancelled(cancel)) throw shell::Error("cancelled");
    const auto percent = uint32_t(std::min<uint64_t>(100, size > 0 ? hashed * 100 / size : 100));
    if (percent <= reported) return;  // once per whole percent: the hash reports every megabyte
    reported = percent;
    emit_progress(events, "verifying", percent, 0, 0);
  });
  if (digest && *digest == shell::lower_case(source.sha256)) return true;
  fmt::print(stderr, "unidic_download: {} does not have the pinned SHA-256 {}; downloading instead\n",
             source.local_archive.string(), source.sha256);
  return false;
}

void install(const shell::Paths& paths, shell::Emitter& events, UnidicDownloads& downloads,
             const UnidicSource& source) {
  const auto folder = unidic_dir(paths);
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (ec) throw shell::Error(fmt::format("create cache dir: {}", shell::os_error_text(ec.value())));

  auto run = downloads.cancel.start();  // the slot empties when `run` ends
  auto extracting = [&events](uint32_t percent) { emit_progress(events, "extracting", percent, 0, 0); };
  if (local_archive_usable(source, events, run.flag())) {
    if (run.cancelled()) throw shell::Error("cancelled");
    extract_unidic_zip(source.local_archive, folder, run.flag(), kUnidicUnpackLimit, extracting);
  } else {
    auto side = folder;
    side.replace_extension("zip.tmp");
    fetch_archive(source.url, side, source.sha256, run.flag(), events);
    if (run.cancelled()) {
      std::remove(side.c_str());
      throw shell::Error("cancelled");
    }
    extract_unidic_zip(side, folder, run.flag(), kUnidicUnpackLimit, extracting);
    std::remove(side.c_str());
  }
  try {
    shell::write_file_atomically(folder / ".ready", unidic_release::kMarker);
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format("write ready marker: {}", e.what()));
  }
  emit_progress(events, "done", 100, 0, 0);
}

}  // namespace

UnidicOffer unidic_offer(const UnidicSource& source) {
  std::error_code ec;
  if (!source.local_archive.empty() && std::filesystem::is_regular_file(source.local_archive, ec)) {
    const uint64_t size = std::filesystem::file_size(source.local_archive, ec);
    if (!ec) return {true, size};
  }
  return {false, unidic_release::kArchiveMib << 20};
}

UnidicSource pinned_unidic_source(const shell::Paths& paths) {
  return {fmt::format("{}{}", shell::github_download_base_url(), unidic_release::kReleasePath),
          std::string(unidic_release::kSha256),
          paths.resources_dir / "unidic" / fmt::format("{}.zip", unidic_release::kFolder)};
}

void download_unidic(const shell::Paths& paths, shell::Emitter& events, UnidicDownloads& downloads,
                     const UnidicSource& source) {
  if (is_unidic_installed(paths)) return;
  RunGate& gate = unidic_gate();
  gate.enter();
  struct Leave {
    RunGate& gate;
    ~Leave() { gate.leave(); }
  } leave{gate};
  if (is_unidic_installed(paths)) return;  // the run we waited for installed it

  install(paths, events, downloads, source);
  try {
    init_tokenizer(paths);
  } catch (const shell::Error& e) {
    fmt::print(stderr, "unidic_download: post-install tokenizer init warning: {}\n", e.what());
  }
}

}  // namespace japanese
