// The JMdict download: a gzip-compressed SQLite database from the release server, checked against
// its pinned digest, unpacked beside the live database and renamed over it, then marked installed.
//
// The marker ".jmdict-ready" is written last (through a side file) and is the only record of the
// installed state, so a download that fails at any step leaves the earlier database and answer.

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include <fmt/format.h>

#include "dictdata/dictdata.h"
#include "dictdata/download.h"
#include "dictdata/import_frame.h"
#include "dictdata/jmdict.h"
#include "dictdata/limits.h"
#include "shell/atomic_file.h"
#include "shell/capped_read.h"
#include "shell/http_client.h"
#include "shell/os_error.h"
#include "shell/owned_fd.h"
#include "shell/unicode.h"

#ifndef VARNOOK_JMDICT_SHA256
#define VARNOOK_JMDICT_SHA256 ""
#endif

namespace dictdata {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEvent = "jmdict-download-progress";
// The SHA-256 of the published jmdict-ja-en.sqlite.gz of kJmdictDataset, set by a release
// build; without it no download verifies.
constexpr std::string_view kJmdictSha256 = VARNOOK_JMDICT_SHA256;

}  // namespace

// Inflates the first gzip member of `source` into `destination`; bytes after it are ignored. The
// cancel flag is tested before every 64 KiB block of output.
void gunzip_file(const fs::path& source, shell::AtomicFile& destination, const shell::CancelFlag& cancel,
                 uint64_t cap) {
  shell::OwnedFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) throw shell::Error(fmt::format("open gz: {}", shell::os_error_text(errno)));
  z_stream zs{};
  if (inflateInit2(&zs, 16 + 15) != Z_OK) throw shell::Error("gunzip: cannot start the decoder");
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};
  std::vector<unsigned char> input(32 * 1024);
  std::vector<unsigned char> block(64 * 1024);
  uint64_t written = 0;
  bool input_done = false;
  while (true) {
    if (shell::is_cancelled(cancel)) throw shell::Error("cancelled");
    zs.next_out = block.data();
    zs.avail_out = static_cast<uInt>(block.size());
    int rc = Z_OK;
    while (zs.avail_out > 0) {
      if (zs.avail_in == 0 && !input_done) {
        ssize_t n = ::read(in.get(), input.data(), input.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw shell::Error(fmt::format("gunzip: {}", shell::os_error_text(errno)));
        input_done = n == 0;
        zs.next_in = input.data();
        zs.avail_in = static_cast<uInt>(n);
      }
      rc = inflate(&zs, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) break;
      if (rc == Z_BUF_ERROR && input_done) throw shell::Error("gunzip: unexpected end of file");
      if (rc != Z_OK && rc != Z_BUF_ERROR)
        throw shell::Error(fmt::format("gunzip: {}", zs.msg ? zs.msg : "corrupt data"));
    }
    size_t produced = block.size() - zs.avail_out;
    written += produced;
    if (written > cap) throw shell::Error(fmt::format("gunzip: {}", shell::size_limit_text(cap)));
    destination.write(std::string_view(reinterpret_cast<const char*>(block.data()), produced));
    if (rc == Z_STREAM_END) break;
  }
}

void cancel_jmdict_download(DownloadState& state) { state.jmdict_download_cancel.cancel(); }

JmdictSource default_jmdict_source() {
  return {fmt::format("{}/data/jmdict/{}/jmdict-ja-en.sqlite.gz", release_base_url(), kJmdictDataset),
          std::string(kJmdictSha256)};
}

std::optional<std::string> jmdict_unavailable_reason(const JmdictSource& source) {
  if (shell::is_unconfigured_release_url(source.url))
    return "JMdict is not available in this build: it has no release server to download it from.";
  if (source.sha256.empty())
    return "JMdict is not available in this build: no SHA-256 is pinned for its download, so it could never be "
           "verified.";
  return std::nullopt;
}

void download_jmdict(const JmdictSource& source, const shell::Paths& paths, shell::Emitter& events,
                     DownloadState& state, DictConnections& connections,
                     const std::function<void()>& reload_pitch_accent) {
  fs::path db_path = jmdict_db_path(paths);
  // One JMdict download at a time: a second call waits, then finds the marker (or starts afresh).
  PathClaim claim(db_path);
  if (is_jmdict_installed(paths)) return;
  if (auto reason = jmdict_unavailable_reason(source)) throw shell::Error(*reason);
  std::error_code ec;
  fs::create_directories(db_path.parent_path(), ec);
  if (ec) throw shell::Error(fmt::format("create cache dir: {}", shell::os_error_text(ec.value())));
  shell::CancelSlot::Guard guard = state.jmdict_download_cancel.start();

  fs::path side = db_path;
  side.replace_extension("sqlite.gz.tmp");
  Transfer transfer;
  transfer.url = source.url;
  transfer.destination = side;
  transfer.cancel = guard.flag();
  transfer.event = kEvent;
  transfer.expected_sha256 = source.sha256;
  transfer.label = "jmdict-ja-en.sqlite.gz";
  fetch_to_file(transfer, events);
  if (guard.cancelled()) {
    fs::remove(side, ec);
    throw shell::Error("cancelled");
  }
  emit_download_progress(events, kEvent, "extracting", 100, 0, 0);

  {
    // Unpacked beside the live database, so a failure or cancel leaves that one untouched, in a
    // tagged work folder, so a kill half-way leaves nothing the next start does not sweep.
    shell::WorkFile part = work_file_for(db_path);
    shell::AtomicFile out(part.path(), {.mode = 0644});
    gunzip_file(side, out, guard.flag(), default_limits().gunzip_output);
    out.commit();
    connections.forget_dict_pool(db_path);
    part.keep();
    connections.forget_dict_pool(db_path);  // and a pool opened on the old file meanwhile
  }
  fs::remove(side, ec);

  try {
    shell::write_file_atomically(jmdict_marker_path(paths), fmt::format("{}\n", kJmdictDataset), {.mode = 0644});
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format("write ready marker: {}", e.what()));
  }
  if (reload_pitch_accent) reload_pitch_accent();
  emit_download_progress(events, kEvent, "done", 100, 0, 0);
}

}  // namespace dictdata
