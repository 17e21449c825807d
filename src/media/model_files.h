#pragma once
// Speech model files: names, paths and the download from an injectable host. Any thread; the
// download blocks while it runs.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "media/media.h"

namespace media {

// "models/ggml-{model}.bin" in the data folder. Throws "invalid model name: {}" unless the name
// is 1-64 of [A-Za-z0-9._-], starting with a letter or digit, without "..".
std::filesystem::path whisper_model_path(const shell::Paths& paths, const std::string& model);

// Model download with an injected digest table and host (tests); the command uses the
// compiled-in table and TAVESH_HF_BASE_URL.
struct ModelSource {
  std::string base_url;  // host + owner, e.g. "https://host/owner"; "/whisper.cpp/resolve/main/..." is appended
  std::function<std::optional<std::string>(const std::string& model)> pinned_digest;
};
ModelSource default_model_source();
void download_model_from(const ModelSource& source, const shell::Paths& paths, shell::Emitter& events,
                         MediaState& state, const std::string& model);

}  // namespace media
