#pragma once
// The graphics device that recognition runs on: its name as the library's log shows it (one
// process-wide slot behind its own mutex, so any thread may call these), and the integrated
// Intel adapters that recognition leaves for the processor.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace media {

// The text after `marker` cut at the first terminator, trimmed; none when absent or empty.
std::optional<std::string> text_after_marker(std::string_view line, std::string_view marker,
                                             const std::vector<std::string_view>& terminators);
// Inspects one library log line for a graphics device name (process-wide slot).
void capture_device_name(std::string_view line);
std::optional<std::string> captured_gpu_device();
// Graphics device 0's description when it is an integrated Intel adapter, given the device list.
std::optional<std::string> detect_intel_gpu(const std::vector<std::string>& device_descriptions);
// ggml's Vulkan device descriptions; empty in a build without the Vulkan back end.
std::vector<std::string> vulkan_device_descriptions();

}  // namespace media
