// Built only with VARNOOK_VULKAN: the Vulkan road on Mesa's lavapipe, which ggml skips as a
// CPU-type device unless GGML_VK_VISIBLE_DEVICES names it (the app never sets that).
#include <stdlib.h>

#include <gtest/gtest.h>

#include "media/graphics_device.h"
#include "media/media.h"
#include "media/recognition.h"
#include "media_fixtures.h"

using media_test::TempDir;
namespace fs = std::filesystem;

TEST(VulkanRecognition, LavapipeDeviceListAndAShortGreedyRun) {
  ::setenv("GGML_VK_VISIBLE_DEVICES", "0", 1);
  TempDir data;
  ::setenv("MESA_SHADER_CACHE_DIR", (data.path() / "shader-cache").c_str(), 0);
  auto devices = media::vulkan_device_descriptions();
  ASSERT_FALSE(devices.empty());
  EXPECT_NE(devices[0].find("llvmpipe"), std::string::npos) << devices[0];
  EXPECT_EQ(media::detect_intel_gpu(devices), std::nullopt);

  fs::path clip = data.path() / "clip.wav";
  media_test::run_or_fail(
      "ffmpeg", {"-v", "error", "-y", "-i", media_test::media_files().speech_wav.string(), "-t", "3", clip.string()});
  fs::create_directories(data.path() / "models");
  fs::copy_file(media_test::media_files().model, data.path() / "models/ggml-test.bin");
  shell::Paths paths{.data_dir = data.path()};
  media::MediaState state;
  media_test::Hooks hooks;
  media_test::RecordingEmitter events;
  auto recognizer = media::make_whisper_recognizer(2);
  auto result = media::transcribe_local_file_with(
      *recognizer, paths, events, state, hooks,
      {.source = clip.string(), .model = "test", .source_lang = "en", .job_id = "job-1"});
  EXPECT_EQ(result.perf.backend, "vulkan");
  // This ggml prints its device table straight to stderr, not through the log callback, so the
  // name captured is the back end's ("using Vulkan0 backend"): proof the run went to Vulkan.
  EXPECT_EQ(result.perf.device, "Vulkan0");
  EXPECT_EQ(result.source_lang, "en");
}
