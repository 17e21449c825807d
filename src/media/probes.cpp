// Small routines around recognition: model files and alignment presets, language codes, the
// graphics device seen in the library's log, ffprobe probes and the timing-mode variable.

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "media/media.h"
#include "shell/child_process.h"
#include "shell/unicode.h"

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

// whisper.cpp's language table, ids 1 to 98 (id 0 is English).
constexpr std::array<std::string_view, 99> kLanguages = {
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt",  "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
    "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro",  "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
    "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv",  "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
    "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",  "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
    "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi",  "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
    "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su"};

struct DeviceNameSlot {
  std::mutex mu;
  std::optional<std::string> name;
  int priority = 0;
};

DeviceNameSlot& device_slot() {
  static DeviceNameSlot* slot = new DeviceNameSlot();
  return *slot;
}

// Runs ffprobe for one entry of the first audio stream; the trimmed standard output, or none.
std::optional<std::string> ffprobe_entry(const fs::path& media_path, const char* entry) {
  // Only a regular file, named as "file:" + its absolute path: a bare argument could be read as
  // another protocol ("concat:", "http:") or an option.
  std::error_code ec;
  if (!fs::is_regular_file(media_path, ec)) return std::nullopt;
  try {
    auto out = shell::ChildProcesses::run({.name = "ffprobe",
                                           .args = {"-v", "quiet", "-select_streams", "a:0", "-show_entries", entry,
                                                    "-of", "csv=p=0", "file:" + fs::absolute(media_path).string()}},
                                          std::chrono::seconds(60));
    if (!out.status.success()) return std::nullopt;
    return std::string(shell::trim_white_space(out.out));
  } catch (const shell::Error&) {
    return std::nullopt;  // no ffprobe: the probes answer 0
  }
}

std::optional<double> parse_decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);
  double value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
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

std::string whisper_lang_code(int id) {
  // The app's language tables have no Cantonese (id 99, "yue"): Chinese is the closest it has.
  if (id == 99) return "zh";
  if (id < 1 || id > 98) return "en";
  return std::string(kLanguages[static_cast<size_t>(id)]);
}

std::optional<std::string> text_after_marker(std::string_view line, std::string_view marker,
                                             const std::vector<std::string_view>& terminators) {
  size_t at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + marker.size());
  size_t cut = rest.size();
  for (std::string_view t : terminators) cut = std::min(cut, rest.find(t));
  std::string_view found = shell::trim_white_space(rest.substr(0, cut));
  if (found.empty()) return std::nullopt;
  return std::string(found);
}

void capture_device_name(std::string_view line) {
  std::optional<std::string> name;
  int priority = 0;
  if (line.find("ggml_vulkan:") != std::string_view::npos && line.find(" = ") != std::string_view::npos) {
    name = text_after_marker(line, " = ", {" (", " |"});
    priority = 3;
  }
  if (!name && line.find("Device 0:") != std::string_view::npos) {
    name = text_after_marker(line, "Device 0:", {","});
    priority = 3;
  }
  if (!name && line.find("default device:") != std::string_view::npos) {
    name = text_after_marker(line, "default device:", {"\n"});
    priority = 3;
  }
  if (!name && line.find("using ") != std::string_view::npos && line.find(" backend") != std::string_view::npos) {
    name = text_after_marker(line, "using ", {" backend"});
    priority = 2;
  }
  if (!name) return;
  DeviceNameSlot& slot = device_slot();
  std::lock_guard lock(slot.mu);
  if (slot.name && priority < slot.priority) return;
  slot.name = std::move(name);
  slot.priority = priority;
}

std::optional<std::string> captured_gpu_device() {
  DeviceNameSlot& slot = device_slot();
  std::lock_guard lock(slot.mu);
  return slot.name;
}

std::optional<std::string> detect_intel_gpu(const std::vector<std::string>& device_descriptions) {
  if (device_descriptions.empty()) return std::nullopt;
  const std::string& description = device_descriptions.front();
  std::string lower = description;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  bool intel = lower.find("intel") != std::string::npos && lower.find("arc") == std::string::npos;
  bool integrated = lower.find("uhd") != std::string::npos || lower.find("hd graphics") != std::string::npos ||
                    lower.find("iris") != std::string::npos;
  if (intel && integrated) return description;
  return std::nullopt;
}

float probe_audio_start_time(const fs::path& media_path) {
  auto out = ffprobe_entry(media_path, "stream=start_time");
  if (!out) return 0;
  auto value = parse_decimal(*out);
  if (!value || !std::isfinite(*value)) return 0;
  float start = static_cast<float>(*value);
  return std::fabs(start) > 0.05f ? start : 0.0f;
}

double probe_duration(const fs::path& media_path) {
  auto out = ffprobe_entry(media_path, "format=duration");
  if (!out) return 0;
  auto value = parse_decimal(*out);
  if (!value || !std::isfinite(*value)) return 0;
  return *value;
}

bool timing_mode_from_env() {
  const char* raw = std::getenv("TAVESH_TIMING_MODE");
  if (!raw) return false;
  std::string value(raw);
  for (char& c : value)
    if (c == ',' || c == ';') c = ' ';
  for (std::string_view piece : shell::split_white_space(value)) {
    std::string lower(piece);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "no_pts" || lower == "no-pts") return true;
  }
  return false;
}

std::optional<std::string> lesson_audio_signature(const fs::path& media_path) {
  struct stat st {};
  if (::stat(media_path.c_str(), &st) != 0) return std::nullopt;
  long long mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<long long>(st.st_mtim.tv_sec);
  return fmt::format("1:{}:{}", static_cast<unsigned long long>(st.st_size), mtime);
}

std::string file_name_token(std::string_view input) {
  std::string out;
  size_t count = 0;
  for (size_t i = 0; i < input.size() && count < 48; ++count) {
    unsigned char c = static_cast<unsigned char>(input[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    out += std::isalnum(c) && c < 0x80 ? static_cast<char>(c) : '_';
    i += len;
  }
  return out;
}

}  // namespace media
