// The pipeline as the transcription command runs it (ffprobe, ffmpeg conversion, WAV read,
// whisper.cpp with DTW word timings, re-segmentation), with a chosen thread count so that it can
// be compared with whisper-cli on equal terms, or "auto" for the count the app chooses itself.
// With RUNS above 1 it transcribes the file that many times in this one process, as a
// long-running app does, and prints the resident size and thread count after the first run and
// after the last.
//   transcribe_file DATA_DIR MODEL_NAME MEDIA_FILE THREADS|auto [RUNS]
#include <cstdio>
#include <fstream>
#include <string>

#include "media/media.h"
#include "media/recognition.h"

namespace {

// A "Name:  value" line of /proc/self/status as a number (kB for sizes), 0 when absent.
long status_value(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s DATA_DIR MODEL_NAME MEDIA_FILE THREADS|auto [RUNS]\n", argv[0]);
    return 2;
  }
  shell::Paths paths{.data_dir = argv[1]};
  shell::NullEmitter events;
  media::MediaState state;
  media::StandaloneIntegrations hooks;
  const std::string threads = argv[4];
  auto recognizer = media::make_whisper_recognizer(threads == "auto" ? 0 : std::stoi(threads));
  const int runs = argc == 6 ? std::stoi(argv[5]) : 1;
  long first_rss = 0, first_threads = 0;
  try {
    for (int i = 0; i < runs; ++i) {
      auto result = media::transcribe_local_file_with(
          *recognizer, paths, events, state, hooks,
          {.source = argv[3], .model = argv[2], .source_lang = "en", .job_id = "bench"});
      if (i == 0) {
        std::printf("segments %zu, recognition %llu ms, threads %d\n", result.segments.size(),
                    static_cast<unsigned long long>(result.perf.transcription_ms), result.perf.threads);
        first_rss = status_value("VmRSS");
        first_threads = status_value("Threads");
      }
    }
  } catch (const shell::Error& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
  if (runs > 1) {
    std::printf("resident after 1 run %.1f MiB, after %d runs %.1f MiB; threads %ld and %ld\n", first_rss / 1024.0,
                runs, status_value("VmRSS") / 1024.0, first_threads, status_value("Threads"));
  }
  return 0;
}
