// Speech model files: names and paths, download with progress, cancel and digest check;
// presence; deletion.
//
// A model file comes into being only by the download service renaming a complete, verified side
// file into place, so it is never half-written; any failure or cancel removes the side file.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "media/model_files.h"
#include "media/recognition.h"
#include "shell/download.h"
#include "shell/events.h"
#include "shell/os_error.h"

namespace media {

namespace fs = std::filesystem;

namespace {

// A model name becomes a file name and part of a download address: letters, digits, ".", "_"
// and "-" only, so it can neither leave the models folder nor change the address.
bool is_valid_model_name(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  if (!std::isalnum(static_cast<unsigned char>(name[0]))) return false;
  if (name.find("..") != std::string::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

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

void emit_model_progress(shell::Emitter& events, uint32_t percent, uint64_t downloaded, uint64_t total) {
  shell::emit_download_progress(events, "model-download-progress",
                                {.percent = percent, .downloaded_mb = downloaded >> 20, .total_mb = total >> 20});
}

}  // namespace

fs::path whisper_model_path(const shell::Paths& paths, const std::string& model) {
  if (!is_valid_model_name(model)) throw shell::Error(fmt::format("invalid model name: {}", model));
  return paths.data_dir / "models" / fmt::format("ggml-{}.bin", model);
}

AlignmentHeads whisper_model_kind(const std::string& model) {
  static const std::map<std::string, int> kPresets = {
      {"tiny-en", 3},   {"tiny", 4},    {"base-en", 5},   {"base", 6},      {"small-en", 7},  {"small", 8},
      {"medium-en", 9}, {"medium", 10}, {"large-v1", 11}, {"large-v2", 12}, {"large-v3", 13}, {"large-v3-turbo", 14},
      {"turbo", 14}};
  auto it = kPresets.find(model);
  if (it == kPresets.end()) return {1, 5};
  return {it->second, 5};
}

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
  if (ec) throw shell::Error(shell::os_error_text(ec));
  shell::CancelSlot::Guard guard = state.whisper_download_cancel.start();

  std::string label = fmt::format("whisper {}", model);
  std::optional<std::string> digest = source.pinned_digest ? source.pinned_digest(model) : std::nullopt;
  if (!digest)
    std::fprintf(stderr, "warn: no SHA-256 pinned for %s; skipping integrity check (file kept as-is)\n", label.c_str());

  shell::DownloadRequest request{
      .url = fmt::format("{}/whisper.cpp/resolve/main/ggml-{}.bin", source.base_url, model),
      .destination = target,
      .label = label,
      .expected_sha256 = digest,
      .cancel = guard.flag(),
  };
  request.on_progress = [&](uint64_t received, std::optional<uint64_t> total) {
    if (!total) return;  // without an announced length there is no percent to show
    emit_model_progress(events, static_cast<uint32_t>(std::min<uint64_t>(received * 100 / *total, UINT32_MAX)),
                        received, *total);
  };
  shell::DownloadResult result = shell::download_to_file(request);
  emit_model_progress(events, 100, result.bytes, result.bytes);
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
    if (ec) throw shell::Error(fmt::format("Failed to remove model: {}", shell::os_error_text(ec)));
  }
  hooks.clear_setting_if_equals("whisper_model", model);
}

}  // namespace media
