/*
 * Keeps a fixed catalogue of downloadable language models and installs, lists and removes them
 * under the profile's data folder. A model lives at root/id/file name, and the functions here find
 * it by deriving that path from the catalogue, with no index of installed models. A download turns
 * a catalogue entry into a request whose callbacks fill a ModelTransfer and drive a Progress; once
 * the transfer ends, that ModelTransfer decides between success, "already there" and the wording
 * of the failure. Deleting stops the server first, then removes the folder, then clears the
 * settings that named the model.
 */
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "shell/brand.h"
#include "shell/download.h"
#include "shell/events.h"
#include "shell/http_client.h"
#include "shell/os_error.h"
#include "shell/settings.h"
#include "translation/translation.h"

namespace translation {
namespace fs = std::filesystem;
namespace {

// 8 MiB, or 8,388,608 bytes. A regular file one byte shorter counts as not downloaded in
// is_model_downloaded.
constexpr uintmax_t kMinModelBytes = 8u << 20;
constexpr const char* kProgressEvent = "local-model-download-progress";

struct CatalogueEntry {
  const char* id;
  const char* file_name;
  const char* repository;
  const char* sha256;  // "" until a release build pins it
};

// The ids double as folder names and as the stored "local_model" setting, so changing one orphans
// the files and settings already saved under the old id.
constexpr CatalogueEntry kCatalogue[] = {
    {"qwen2.5-14b-instruct-q4_k_m", "Qwen2.5-14B-Instruct-Q4_K_M.gguf", "Qwen2.5-14B-Instruct-GGUF",
     VARNOOK_QWEN14B_SHA256},
    {"qwen2.5-7b-instruct-q4_k_m", "Qwen2.5-7B-Instruct-Q4_K_M.gguf", "Qwen2.5-7B-Instruct-GGUF",
     VARNOOK_QWEN7B_SHA256},
};

std::string supported_ids(const std::vector<LocalModelSpec>& catalogue) {
  std::vector<std::string> ids;
  ids.reserve(catalogue.size());
  for (const auto& spec : catalogue) ids.push_back(spec.id);
  return fmt::format("{}", fmt::join(ids, ", "));
}

// The returned pointer points into `catalogue` and is valid only while that vector lives
// unchanged. Callers that build a temporary catalogue must copy the entry out. Ids are compared
// exactly, case included.
const LocalModelSpec* find_spec(const std::vector<LocalModelSpec>& catalogue, const std::string& id) {
  for (const auto& spec : catalogue)
    if (spec.id == id) return &spec;
  return nullptr;
}

// Only a download creates the folder: listing, starting and removing models read it, and a
// read that made folders would leave them in every profile that never downloads a model.
fs::path model_root(const shell::Paths& paths) { return paths.data_dir / "models" / "local-llm"; }

// An unknown or zero total gives 0, which also avoids the division by zero. The value is rounded,
// not cut: 1 of 3 bytes gives 33, and 995 of 1000 gives 100, so 100 can appear before the last
// byte. The clamp holds the result at 100 when more bytes arrive than were announced.
int percent_of(uint64_t received, std::optional<uint64_t> total) {
  if (!total || *total == 0) return 0;
  double percent = std::round(static_cast<double>(received) / static_cast<double>(*total) * 100.0);
  return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}

// Emits a progress event only when the whole percent or the phase changes: a multi-gigabyte
// model would otherwise send hundreds of thousands of events.
class Progress {
 public:
  Progress(shell::Emitter& events, std::string model_id) : events_(events), model_id_(std::move(model_id)) {}
  // `always` skips the comparison with the last report, so the event goes out even when nothing
  // changed. The new values are stored before the send, so an event whose send throws is not tried
  // again until the percent or phase changes.
  void report(int percent, const std::string& phase, bool always = false) {
    if (!always && percent == last_percent_ && phase == last_phase_) return;
    last_percent_ = percent;
    last_phase_ = phase;
    try {
      shell::emit_model_progress(events_, kProgressEvent, model_id_, percent, phase);
    } catch (const std::exception&) {
      // The download goes on without its listener.
    }
  }

 private:
  // Held by reference: the emitter must outlive this object.
  shell::Emitter& events_;
  std::string model_id_;
  // Lies outside the 0 to 100 that percent_of returns, so the first report is sent even at 0
  // percent.
  int last_percent_ = -1;
  std::string last_phase_;
};

// What the download's callbacks learn about the transfer, for its outcome's messages.
struct ModelTransfer {
  // Empty both before an answer and when the server sent no length; `answered` tells the two
  // apart.
  std::optional<uint64_t> announced;  // the length the server announced
  bool answered = false;              // the server answered at all
  bool already_complete = false;      // the file in place already had the announced length
};

// The download of `spec` into `target`: verified against its pinned digest, its side file
// "<name>.part", progress reported whole percents at a time. A file in place with the announced
// length ends the transfer before its first chunk, marked in `transfer`.
shell::DownloadRequest model_request(const LocalModelSpec& spec, const fs::path& target, shell::CancelFlag cancel,
                                     ModelTransfer& transfer, Progress& progress) {
  shell::DownloadRequest request;
  request.url = spec.url;
  request.destination = target;
  request.label = fmt::format("local-llm {}", spec.id);
  request.expected_sha256 = spec.sha256;
  // Swaps the extension: "Qwen2.5-7B-Instruct-Q4_K_M.gguf" becomes
  // "Qwen2.5-7B-Instruct-Q4_K_M.part". This must be set before on_start is built, because that
  // lambda computes its `side` path from it at creation.
  request.side_name = fs::path(spec.file_name).replace_extension("part").string();
  request.cancel = std::move(cancel);
  // `spec` and `transfer` are captured by reference, and on_progress holds `transfer` and
  // `progress` the same way, so the request must not be used after any of them is gone. `target`
  // and `side` are copies.
  request.on_start = [&spec, &transfer, target,
                      side = target.parent_path() / request.side_name](std::optional<uint64_t> length) {
    transfer.answered = true;
    transfer.announced = length;
    fmt::print(stderr, "[local-llm] {}: HTTP 200 \u2014 content-length={} \u2192 {}\n", spec.id,
               length ? fmt::format("{}", *length) : "unknown", side.string());
    if (!length)
      fmt::print(stderr,
                 "[local-llm] {}: warning \u2014 server sent no content-length; progress + truncation checks are "
                 "disabled for this download\n",
                 spec.id);
    // The error_code overload keeps a missing target, the normal case for a first download, from
    // throwing; it only makes the comparison below fail.
    std::error_code size_ec;
    auto size = fs::file_size(target, size_ec);
    if (length && *length != 0 && !size_ec && size == *length) {
      // Ends the transfer before its first chunk; the file in place is kept as it is.
      transfer.already_complete = true;
      // The flag is set before the throw because download_local_model_from tests the flag, not
      // this message, to tell a finished file from a failure.
      throw std::runtime_error("already complete");
    }
  };
  // The length recorded by on_start takes precedence over the total passed in, so the percent is
  // measured against the same number as the truncation check in download_failure_text.
  request.on_progress = [&transfer, &progress](uint64_t received, std::optional<uint64_t> total) {
    progress.report(percent_of(received, transfer.announced ? transfer.announced : total), "downloading");
  };
  if (!spec.sha256)
    fmt::print(stderr, "warn: no SHA-256 pinned for {}; skipping integrity check (file kept as-is)\n", request.label);
  return request;
}

// Called only after download_to_file has returned normally.
void report_installed(const LocalModelSpec& spec, const fs::path& target, const shell::DownloadResult& result,
                      const ModelTransfer& transfer, Progress& progress,
                      std::chrono::steady_clock::time_point started) {
  fmt::print(stderr, "[local-llm] {}: stream finished \u2014 wrote {} bytes (expected {})\n", spec.id, result.bytes,
             transfer.announced ? fmt::format("{}", *transfer.announced) : "unknown");
  // The two reports share the percent but differ in phase, so Progress lets both through. The last
  // event is therefore 100 "downloading", the same one that a file already in place ends with.
  progress.report(100, "verifying");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  fmt::print(stderr, "[local-llm] {}: verified + installed in {:.1f}s \u2192 {}\n", spec.id, seconds, target.string());
  progress.report(100, "downloading");
}

// The learner's text for a failed download: the server's status, an unreachable server, a
// transfer cut short, or the download's own text (a cancel, a digest mismatch).
std::string download_failure_text(const LocalModelSpec& spec, const shell::DownloadError& e,
                                  const ModelTransfer& transfer) {
  // The order of the tests matters: a cancel can come at any stage, so it is checked before the
  // status and the missing answer, which would otherwise give it the text of a network failure.
  std::string error = e.what();
  if (error == "cancelled") {
    fmt::print(stderr, "[local-llm] {}: cancelled by user\n", spec.id);
    return error;
  }
  if (e.status != 0) {
    fmt::print(stderr, "[local-llm] {}: request failed \u2014 HTTP {}\n", spec.id, shell::status_text(e.status));
    return fmt::format("download failed ({}): HTTP {}", spec.url, shell::status_text(e.status));
  }
  if (!transfer.answered) {
    std::string_view text = error;
    // Drops the prefix so that the text does not name the network error a second time after
    // "download request failed".
    if (text.starts_with("Network error: ")) text.remove_prefix(std::string_view("Network error: ").size());
    return fmt::format("download request failed ({}): {}", spec.url, text);
  }
  // Needs both counts: without an announced length or a received count there is nothing to
  // compare, and the download's own text is returned. With 400 of 1000 bytes received, the learner
  // is told both numbers.
  if (transfer.announced && e.received && *e.received < *transfer.announced) {
    fmt::print(stderr, "[local-llm] {}: TRUNCATED \u2014 got {} of {} bytes; deleted partial file\n", spec.id,
               *e.received, *transfer.announced);
    return fmt::format(
        "Download incomplete: received {} of {} bytes (connection dropped). The partial file was deleted; please "
        "retry.",
        *e.received, *transfer.announced);
  }
  return error;
}

}  // namespace

// Builds the list afresh on each call, so the environment variable is read each time. An unset or
// empty variable leaves the built-in base. Trailing slashes are trimmed because the URL format
// adds its own: a base ending in "/" would otherwise give "//" before the repository.
std::vector<LocalModelSpec> local_model_catalogue() {
  std::string base(shell::brand::kLocalModelHubBase);
  if (const char* env = std::getenv("TAVESH_HF_BASE_URL"); env && *env) base = env;
  while (base.ends_with('/')) base.pop_back();
  std::vector<LocalModelSpec> out;
  for (const CatalogueEntry& entry : kCatalogue) {
    LocalModelSpec spec{entry.id, entry.file_name,
                        fmt::format("{}/{}/resolve/main/{}", base, entry.repository, entry.file_name), std::nullopt};
    // An empty digest becomes no digest at all, the state that model_request tests for its
    // warning.
    if (*entry.sha256) spec.sha256 = entry.sha256;
    out.push_back(std::move(spec));
  }
  return out;
}

// Returns a copy, since the catalogue that find_spec points into is destroyed on return.
std::optional<LocalModelSpec> local_model_spec(const std::string& id) {
  auto catalogue = local_model_catalogue();
  if (const LocalModelSpec* spec = find_spec(catalogue, id)) return *spec;
  return std::nullopt;
}

fs::path local_model_dir(const shell::Paths& paths, const std::string& id) {
  // Only catalogue ids become folder names, so no id can point outside the root.
  if (!local_model_spec(id)) throw shell::Error(fmt::format("Unsupported local model id: {}", id));
  return model_root(paths) / id;
}

fs::path local_model_path(const shell::Paths& paths, const std::string& id) {
  auto spec = local_model_spec(id);
  if (!spec) throw shell::Error(fmt::format("Unsupported local model id: {}", id));
  return model_root(paths) / id / spec->file_name;
}

// Follows symbolic links, so a link to a large enough regular file counts. A missing path, a
// folder or any error while reading the status or size gives false, never an exception. Content is
// not read.
bool is_model_downloaded(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  auto size = fs::file_size(path, ec);
  return !ec && size >= kMinModelBytes;
}

std::string download_local_model(const shell::Paths& paths, shell::Emitter& events, shell::CancelSlot& cancel_slot,
                                 const std::string& model_id) {
  return download_local_model_from(local_model_catalogue(), paths, events, cancel_slot, model_id);
}

// Takes the catalogue as an argument, so entries other than the built-in ones can be downloaded by
// the same steps. It must outlive the call, because `spec` points into it. Blocks until the
// transfer ends and returns the path of the installed file, whether it was fetched now or was
// already complete.
std::string download_local_model_from(const std::vector<LocalModelSpec>& catalogue, const shell::Paths& paths,
                                      shell::Emitter& events, shell::CancelSlot& cancel_slot,
                                      const std::string& model_id) {
  const LocalModelSpec* spec = find_spec(catalogue, model_id);
  if (!spec)
    throw shell::Error(
        fmt::format("Unsupported local model id: {}. Supported ids: {}", model_id, supported_ids(catalogue)));
  const fs::path folder = model_root(paths) / spec->id;
  const fs::path target = folder / spec->file_name;
  // Taken after the id check, so an unsupported id never touches the slot. The guard lives until
  // the function returns and its flag goes into the request, which ties a cancel to this transfer.
  shell::CancelSlot::Guard guard = cancel_slot.start();

  fmt::print(stderr, "[local-llm] {}: GET {}\n", spec->id, spec->url);
  std::error_code ec;
  // True only when this call created the folder. The failure path uses it to leave alone a folder
  // that existed before.
  const bool made_folder = fs::create_directories(folder, ec);
  if (ec) throw shell::Error(shell::os_error_text(ec));

  Progress progress(events, spec->id);
  ModelTransfer transfer;
  shell::DownloadRequest request = model_request(*spec, target, guard.flag(), transfer, progress);
  const auto started = std::chrono::steady_clock::now();
  try {
    shell::DownloadResult result = shell::download_to_file(request);
    report_installed(*spec, target, result, transfer, progress, started);
    return target.string();
  } catch (const shell::DownloadError& e) {
    // Tested before any failure text is built, since ending the transfer early arrives here as an
    // exception too. Reading `announced` is valid because on_start sets the flag only when a
    // length is known.
    if (transfer.already_complete) {
      fmt::print(stderr, "[local-llm] {}: already present and complete ({} bytes) \u2014 skipping download\n", spec->id,
                 *transfer.announced);
      progress.report(100, "downloading", true);
      return target.string();
    }
    std::string error = download_failure_text(*spec, e, transfer);
    // fs::remove refuses a folder that still has files in it, and its error is ignored so that the
    // download's own failure is the one thrown. The parent folders stay.
    if (made_folder) fs::remove(folder, ec);  // only while still empty
    fmt::print(stderr, "[local-llm] {}: download FAILED \u2014 {}\n", spec->id, error);
    throw shell::Error(error);
  }
}

std::vector<LocalModelFile> list_local_models(const shell::Paths& paths) {
  std::vector<LocalModelFile> out;
  for (const LocalModelSpec& spec : local_model_catalogue()) {
    // Cannot throw for an unsupported id, since the ids come from the same catalogue. Results keep
    // the catalogue's order.
    fs::path path = local_model_path(paths, spec.id);
    if (is_model_downloaded(path)) out.push_back({spec.id, path.string()});
  }
  return out;
}

// The id is checked before anything is stopped or removed. The server is stopped whichever model
// is being deleted, as the call takes no id, and this happens before its files disappear.
void delete_local_model(const shell::Paths& paths, LlamaState& server, const std::string& model_id) {
  if (!local_model_spec(model_id)) throw shell::Error(fmt::format("Unsupported local model id: {}", model_id));
  stop_local_llm(server, paths);
  fs::path folder = local_model_dir(paths, model_id);
  std::error_code ec;
  // symlink_status looks at the entry itself, so a broken link is still found, and remove_all then
  // deletes the link and not what it points to. A missing folder is no error: the settings below
  // are still cleared.
  if (fs::exists(fs::symlink_status(folder, ec))) {
    fs::remove_all(folder, ec);
    if (ec) throw shell::Error(fmt::format("Failed to remove model: {}", shell::os_error_text(ec)));
  }
  // Reached only once the folder is gone. The path setting is dropped only together with a
  // matching model setting, so deleting one model leaves the choice of another intact.
  if (shell::clear_setting_if_equals(paths, "local_model", model_id)) shell::delete_setting(paths, "local_model_path");
  fmt::print(stderr, "[local-llm] {}: removed {}\n", model_id, folder.string());
}

}  // namespace translation
