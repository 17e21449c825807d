/*
 * Checks the helpers around recognition and probing: model names and presets, language ids, the
 * captured graphics device, the timing setting, the two ffprobe readers and the names built for
 * lesson audio. Most tests walk a table of inputs, with SCOPED_TRACE naming the failing row. The
 * probe tests put a shell script called ffprobe into a FakeBinDir, so the text and exit status the
 * code sees are chosen by the test. Environment variables and the device slot belong to the whole
 * process, so a test that changes a variable puts it back or unsets it before it ends.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>

#include <gtest/gtest.h>

#include "media/graphics_device.h"
#include "media/lesson_audio.h"
#include "media/media.h"
#include "media/model_files.h"
#include "media/probes.h"
#include "media/recognition.h"
#include "media_fixtures.h"

using media_test::FakeBinDir;
using media_test::TempDir;
namespace fs = std::filesystem;

TEST(WhisperModelPath, AcceptsOnlyTheExactNameForm) {
  shell::Paths paths{.data_dir = "/data"};
  EXPECT_EQ(media::whisper_model_path(paths, "large-v3-turbo"), "/data/models/ggml-large-v3-turbo.bin");
  EXPECT_EQ(media::whisper_model_path(paths, "tiny.en"), "/data/models/ggml-tiny.en.bin");
  // The name becomes part of a file name, so separators, "..", a leading dot or dash, blanks, line
  // breaks and overlong names are refused. A single inner dot stays legal, as "tiny.en" shows
  // above.
  const char* kRefused[] = {
      "../x",    "a/b",  "",
      ".hidden", "-rf",  "a..b",
      "sp ace",  "x\ny", "0123456789012345678901234567890123456789012345678901234567890123456789"};
  for (const char* name : kRefused) {
    SCOPED_TRACE(name);
    try {
      media::whisper_model_path(paths, name);
      // Reached only when no exception came, so a name that slips through fails the test instead
      // of passing unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const shell::Error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("invalid model name: ") + name);
    }
  }
}

TEST(WhisperModelKind, PresetsByExactName) {
  struct Case {
    const char* name;
    int preset;
  };
  // Matching is by the whole name and by case: "tiny-en" has its own preset, while "tiny.en" and
  // "Medium" fall to 1, the value for unknown names.
  const Case kCases[] = {{"tiny-en", 3}, {"tiny", 4},    {"medium", 10}, {"large-v3", 13}, {"large-v3-turbo", 14},
                         {"turbo", 14},  {"tiny.en", 1}, {"Medium", 1},  {"test", 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(media::whisper_model_kind(c.name).preset, c.preset);
    EXPECT_EQ(media::whisper_model_kind(c.name).n_top, 5);
  }
}

TEST(WhisperLangCode, IdsToCodes) {
  struct Case {
    int id;
    const char* code;
  };
  // 98 is the last id here with a code of its own. 99 gives "zh" like id 1, and ids outside the
  // range, 100 and -1, fall back to "en".
  const Case kCases[] = {{0, "en"}, {1, "zh"}, {7, "ja"}, {98, "su"}, {99, "zh"}, {100, "en"}, {-1, "en"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(media::whisper_lang_code(c.id), c.code);
  }
}

TEST(TextAfterMarker, CutsAtTheEarliestTerminator) {
  // " (" stands second in the list but first in the text, so it makes the cut; the order of the
  // terminators does not matter.
  EXPECT_EQ(media::text_after_marker("x = Name (a) | b", " = ", {" |", " ("}), "Name");
  // Only blanks follow the marker, and a value that is empty after trimming counts as none.
  EXPECT_EQ(media::text_after_marker("Device 0:  ", "Device 0:", {","}), std::nullopt);
  EXPECT_EQ(media::text_after_marker("no marker", " = ", {}), std::nullopt);
  EXPECT_EQ(media::text_after_marker("k: v", "k:", {}), "v");
}

// The device slot is process-wide: one test walks through its whole life.
TEST(CapturedDevice, PriorityRules) {
  // Neither of these header lines carries a device name, so the slot must stay empty after both.
  media::capture_device_name("ggml_vulkan: Found 1 Vulkan devices:");
  media::capture_device_name("Device 0:");
  EXPECT_EQ(media::captured_gpu_device(), std::nullopt);
  media::capture_device_name("whisper_backend_init_gpu: using Vulkan0 backend");
  EXPECT_EQ(media::captured_gpu_device(), "Vulkan0");
  // A full description replaces the short back-end name, cut before " (Intel Corporation)" though
  // "(R)" inside the name stays.
  media::capture_device_name("ggml_vulkan: 0 = Intel(R) UHD Graphics 620 (Intel Corporation) | uma: 1");
  EXPECT_EQ(media::captured_gpu_device(), "Intel(R) UHD Graphics 620");
  // A CPU back end coming later must not displace the graphics device already known.
  media::capture_device_name("whisper_backend_init_gpu: using CPU backend");
  EXPECT_EQ(media::captured_gpu_device(), "Intel(R) UHD Graphics 620");
  // This form does replace an earlier description, and it keeps its parentheses and comma; only
  // the line end is dropped.
  media::capture_device_name("default device: llvmpipe (LLVM 15.0.6, 256 bits)\n");
  EXPECT_EQ(media::captured_gpu_device(), "llvmpipe (LLVM 15.0.6, 256 bits)");
}

TEST(DetectIntelGpu, OnlyIntegratedIntelAsDeviceZero) {
  struct Case {
    const char* name;
    std::vector<std::string> devices;
    bool intel;
  };
  // Only the first entry decides: the same UHD 770 counts when it stands alone but not behind
  // another card. Arc is refused although its name says Intel.
  const Case kCases[] = {
      {"Uhd770", {"Intel(R) UHD Graphics 770"}, true},
      {"Arc", {"Intel(R) Arc(TM) A770 Graphics"}, false},
      {"IrisXe", {"Intel(R) Iris(R) Xe Graphics"}, true},
      {"DiscreteFirst", {"NVIDIA GeForce RTX 3060", "Intel(R) UHD Graphics 770"}, false},
      {"NoDevice", {}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto found = media::detect_intel_gpu(c.devices);
    EXPECT_EQ(found.has_value(), c.intel);
    if (found) {
      EXPECT_EQ(*found, c.devices.front());
    }
  }
}

TEST(TimingMode, Words) {
  struct Case {
    const char* value;
    bool no_pts;
  };
  // The value is split into words at blanks, commas and semicolons, and one whole word must match
  // in either spelling and any case. "no-ptsx" therefore fails although it begins with the right
  // letters.
  const Case kCases[] = {{" NO-PTS;other", true}, {"no_pts", true}, {"a,No_Pts", true},
                         {"nopts", false},        {"", false},      {"no-ptsx", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    ::setenv("TAVESH_TIMING_MODE", c.value, 1);
    EXPECT_EQ(media::timing_mode_from_env(), c.no_pts);
  }
  ::unsetenv("TAVESH_TIMING_MODE");
  EXPECT_FALSE(media::timing_mode_from_env());
}

TEST(Probes, ReadWhatFfprobePrints) {
  TempDir dir;
  std::ofstream(dir.path() / "a.m4a") << "x";
  struct Case {
    const char* name;
    const char* script;
    float start;
    double duration;
  };
  // One printed number feeds both probes, which treat it differently: 0.021 is kept as a duration
  // but becomes 0 as a start time, while -0.08 survives in both. Text that is no number gives 0,
  // and so does a good number followed by a failing exit.
  const Case kCases[] = {
      {"Tiny", "echo 0.021000\n", 0.0f, 0.021},        {"OneAndHalf", "echo 1.500000\n", 1.5f, 1.5},
      {"Negative", "echo -0.080000\n", -0.08f, -0.08}, {"Garbage", "echo N/A\n", 0.0f, 0.0},
      {"Fails", "echo 2.0; exit 1\n", 0.0f, 0.0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeBinDir bin;
    bin.add("ffprobe", c.script);
    EXPECT_FLOAT_EQ(media::probe_audio_start_time(dir.path() / "a.m4a"), c.start);
    EXPECT_DOUBLE_EQ(media::probe_duration(dir.path() / "a.m4a"), c.duration);
  }
}

TEST(Probes, PassOnlyRegularFilesAsFileUrls) {
  TempDir dir;
  std::ofstream(dir.path() / "a b.m4a") << "x";
  FakeBinDir bin;
  // The script writes its arguments one per line beside itself, so the test can compare the exact
  // command line, then answers 2.5 whatever it was asked.
  bin.add("ffprobe", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/argv\"\necho 2.5\n");
  EXPECT_FLOAT_EQ(media::probe_audio_start_time(dir.path() / "a b.m4a"), 2.5f);
  std::ifstream argv(bin.dir() / "argv");
  std::string all((std::istreambuf_iterator<char>(argv)), {});
  // The path with a blank arrives as one argument, and the "file:" prefix makes ffprobe take it as
  // a file whatever characters it holds.
  EXPECT_EQ(all, "-v\nquiet\n-select_streams\na:0\n-show_entries\nstream=start_time\n-of\ncsv=p=0\nfile:" +
                     (dir.path() / "a b.m4a").string() + "\n");
  // The script would answer 2.5 here too, so the 0 comes from the check on the path and not from
  // ffprobe.
  EXPECT_FLOAT_EQ(media::probe_audio_start_time(dir.path()), 0.0f);                  // a folder
  EXPECT_FLOAT_EQ(media::probe_audio_start_time(dir.path() / "missing.m4a"), 0.0f);  // nothing there
}

TEST(Probes, NoFfprobeGivesZero) {
  const fs::path& wav = media_test::media_files().speech_wav;  // made while the tools are on PATH
  FakeBinDir bin;
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  std::string old_path = std::getenv("PATH");
  ::setenv("PATH", bin.dir().c_str(), 1);
  EXPECT_DOUBLE_EQ(media::probe_duration(wav), 0.0);
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_NEAR(media::probe_duration(wav), 30.0, 0.1);  // the real ffprobe
}

TEST(LessonAudioSignature, SizeAndModificationTime) {
  TempDir dir;
  fs::path empty = dir.path() / "empty.m4a";
  // Opening the stream creates the file and nothing is written, so its size is 0.
  std::ofstream(empty).flush();
  // Access and modification time are both set to 10 seconds after the epoch, which makes the last
  // field of the signature predictable.
  timeval times[2] = {{10, 0}, {10, 0}};
  ::utimes(empty.c_str(), times);
  EXPECT_EQ(media::lesson_audio_signature(empty), "1:0:10");
  EXPECT_EQ(media::lesson_audio_signature(dir.path() / "missing"), std::nullopt);
  EXPECT_EQ(media::file_name_token("ab-cd/ef"), "ab_cd_ef");
  // 64 letters in, 48 out: the token is cut to a fixed length, so long ids with the same first 48
  // characters share one token.
  EXPECT_EQ(media::file_name_token(std::string(64, 'a')), std::string(48, 'a'));
}
