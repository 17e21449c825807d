// The dictionary catalogue: the document of installable dictionaries (cached for offline starts)
// and the download of one catalogue file for the importer of its format.

#include <fmt/format.h>

#include "dictdata/catalog.h"
#include "dictdata/dictdata.h"
#include "dictdata/download.h"
#include "dictdata/import_frame.h"
#include "dictdata/limits.h"
#include "shell/atomic_file.h"
#include "shell/capped_read.h"
#include "shell/http_client.h"
#include "shell/json.h"
#include "shell/os_error.h"
#include "shell/unicode.h"

namespace dictdata {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEvent = "catalog-download-progress";

constexpr uint64_t kCatalogCap = 16u << 20;
// Nesting allowed in the catalogue document: writing JSON out again recurses once per level.
constexpr int kCatalogDepth = 64;

bool nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if ((c == '[' || c == '{') && ++depth > limit) return false;
    else if (c == ']' || c == '}') --depth;
  }
  return true;
}

std::optional<std::string> as_array_text(const std::string& text) {
  if (!nesting_within(text, kCatalogDepth)) return std::nullopt;
  shell::Json doc = shell::Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
  return doc.dump();
}

// The cache only spares an offline start an empty list, so a failed write is let go.
void write_cache(const fs::path& cache, const std::string& text) {
  try {
    shell::write_file_atomically(cache, text, {.mode = 0644});
  } catch (const shell::Error&) {
  }
}

}  // namespace

std::string catalog_file_name(std::string_view url) {
  size_t slash = url.rfind('/');
  std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
  std::string name;
  for (size_t i = 0; i < last.size();) {
    size_t start = i;
    shell::next_code_point(last, i);
    char c = last[start];
    bool keep = i - start == 1 &&
                ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.');
    name += keep ? c : '_';
  }
  return name.empty() ? "catalog-dict" : name;
}

std::string fetch_dict_catalog(const shell::Paths& paths) {
  fs::path cache = app_dictionaries_dir(paths) / ".dict-catalog-cache.json";
  try {
    shell::HttpRequest request;
    request.url = release_base_url() + "/data/dict-catalog/v1.json";
    request.connect_timeout_ms = 30'000;
    request.total_timeout_ms = 60'000;
    request.max_body_bytes = 16u << 20;
    shell::HttpResponse response = shell::http_get(request);
    if (response.status >= 200 && response.status <= 299) {
      std::string text = shell::lossy_utf8(response.body);
      if (auto array = as_array_text(text)) {
        write_cache(cache, text);
        return *array;
      }
    }
  } catch (const shell::Error&) {
    // Offline or refused: the cached document answers.
  }
  try {
    std::string text = shell::read_file(cache, kCatalogCap);
    if (shell::is_valid_utf8(text))
      if (auto array = as_array_text(text)) return *array;
  } catch (const shell::Error&) {
  }
  return "[]";
}

void cancel_catalog_download(DownloadState& state) { state.catalog_download_cancel.cancel(); }

uint64_t catalog_download_cap(std::optional<int64_t> size_bytes) {
  constexpr uint64_t kMargin = 32 * kMiB;
  // No dictionary of the catalogue comes near it; an endless reply stops here.
  constexpr uint64_t kUnknownSize = kGiB;
  if (!size_bytes || *size_bytes <= 0 || static_cast<uint64_t>(*size_bytes) > 64 * kGiB) return kUnknownSize;
  return 2 * static_cast<uint64_t>(*size_bytes) + kMargin;
}

std::string download_catalog_file(const shell::Paths& paths, shell::Emitter& events, DownloadState& state,
                                  const std::string& url, const std::optional<std::string>& expected_sha,
                                  std::optional<int64_t> size_bytes) {
  fs::path folder = app_dictionaries_dir(paths) / ".catalog-tmp";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw shell::Error(fmt::format("create tmp dir: {}", shell::os_error_text(ec.value())));
  fs::path destination = folder / catalog_file_name(url);
  // Each download lands in a work folder of its own, so two downloads of one name never
  // interleave and a killed one leaves nothing for good; a whole, verified file is renamed in.
  shell::WorkFile work = work_file_for(destination);
  {
    shell::CancelSlot::Guard guard = state.catalog_download_cancel.start();
    Transfer transfer;
    transfer.url = url;
    transfer.destination = work.path();
    transfer.cancel = guard.flag();
    transfer.event = kEvent;
    transfer.expected_sha256 = expected_sha;
    transfer.label = "catalog dictionary";
    transfer.max_bytes = catalog_download_cap(size_bytes);
    fetch_to_file(transfer, events);
  }
  work.keep();
  emit_download_progress(events, kEvent, "done", 100, 0, 0);
  return shell::lossy_utf8(destination.string());
}

}  // namespace dictdata
