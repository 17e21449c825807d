// The pipeline as the transcription command runs it (ffprobe, ffmpeg conversion, WAV read,
// whisper.cpp with DTW word timings, re-segmentation), with a chosen thread count so that it can
// be compared with whisper-cli on equal terms.
//   transcribe_file DATA_DIR MODEL_NAME MEDIA_FILE THREADS
#include <cstdio>
#include <string>

#include "media/media.h"
#include "media/recognition.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s DATA_DIR MODEL_NAME MEDIA_FILE THREADS\n", argv[0]);
    return 2;
  }
  shell::Paths paths{.data_dir = argv[1]};
  shell::NullEmitter events;
  media::MediaState state;
  media::StandaloneIntegrations hooks;
  auto recognizer = media::make_whisper_recognizer(std::stoi(argv[4]));
  try {
    auto result = media::transcribe_local_file_with(*recognizer, paths, events, state, hooks, argv[3],
                                                    std::string(argv[2]), "en", "bench");
    std::printf("segments %zu, recognition %llu ms\n", result.segments.size(),
                static_cast<unsigned long long>(result.perf.transcription_ms));
  } catch (const shell::Error& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
