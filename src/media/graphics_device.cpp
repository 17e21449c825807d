// The graphics device: its name as seen in the library's log, and the integrated Intel adapters
// that recognition avoids.

#ifdef VARNOOK_VULKAN
#include <ggml-vulkan.h>
#endif

#include <algorithm>
#include <cctype>
#include <mutex>

#include "media/graphics_device.h"
#include "shell/unicode.h"

namespace media {

namespace {

// Log lines pass one at a time through capture_device_name, which tries several phrasings in turn
// and keeps the best-ranked match in one locked slot that captured_gpu_device copies out. Apart
// from that slot, vulkan_device_descriptions lists adapters in index order, and detect_intel_gpu
// judges the first entry of such a list by words in its text.
struct DeviceNameSlot {
  std::mutex mu;
  std::optional<std::string> name;
  int priority = 0;
};

DeviceNameSlot& device_slot() {
  // Never deleted, so a log line that arrives while statics are being destroyed at exit still
  // finds a live mutex.
  static DeviceNameSlot* slot = new DeviceNameSlot();
  return *slot;
}

}  // namespace

std::optional<std::string> text_after_marker(std::string_view line, std::string_view marker,
                                             const std::vector<std::string_view>& terminators) {
  size_t at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + marker.size());
  size_t cut = rest.size();
  // A missing terminator gives npos, which min discards, so the earliest one present decides and
  // otherwise the rest of the line stays.
  for (std::string_view t : terminators) cut = std::min(cut, rest.find(t));
  std::string_view found = shell::trim_white_space(rest.substr(0, cut));
  if (found.empty()) return std::nullopt;
  return std::string(found);
}

void capture_device_name(std::string_view line) {
  std::optional<std::string> name;
  int priority = 0;
  if (line.find("ggml_vulkan:") != std::string_view::npos && line.find(" = ") != std::string_view::npos) {
    // "ggml_vulkan: 0 = Card A (driver) | x" gives "Card A". An empty result leaves the name
    // unset, so the next phrasings are tried.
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
    // Ranked lower because this phrasing names a back end, which must not replace a device name.
    priority = 2;
  }
  if (!name) return;
  DeviceNameSlot& slot = device_slot();
  std::lock_guard lock(slot.mu);
  // Equal ranks replace, so the latest of several rank 3 lines wins, while a 2 after a 3 is
  // dropped.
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
  // Only the first adapter counts: an integrated one at index 1 gives none.
  const std::string& description = device_descriptions.front();
  const std::string lower = shell::ascii_lower_case(description);
  bool intel = lower.find("intel") != std::string::npos && lower.find("arc") == std::string::npos;
  bool integrated = lower.find("uhd") != std::string::npos || lower.find("hd graphics") != std::string::npos ||
                    lower.find("iris") != std::string::npos;
  if (intel && integrated) return description;
  return std::nullopt;
}

std::vector<std::string> vulkan_device_descriptions() {
  std::vector<std::string> devices;
#ifdef VARNOOK_VULKAN
  int count = ggml_backend_vk_get_device_count();
  for (int i = 0; i < count; ++i) {
    char description[256] = {};
    ggml_backend_vk_get_device_description(i, description, sizeof description);
    devices.emplace_back(description);
  }
#endif
  return devices;
}

}  // namespace media
