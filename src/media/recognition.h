#pragma once
// Speech recognition behind an interface, so the pipeline can be tested without the library, and
// the pipeline entry points that take the recogniser explicitly.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/media.h"

namespace media {

// DTW alignment of a model: whisper.cpp's preset number, or the top-most mode (1) with n_top 5.
struct AlignmentHeads {
  int preset = 1;
  int n_top = 5;
};
AlignmentHeads whisper_model_kind(const std::string& model);

// whisper.cpp language id to the app's code; unknown ids give "en", id 99 (Cantonese) "zh".
std::string whisper_lang_code(int id);

// Emits "transcribe-progress" for the job with `progress` clamped to 0..100.
void emit_transcribe_progress(shell::Emitter& events, const std::string& job_id, int progress);

// A model that a recogniser loads ahead of its run (Recognizer::preload). Dropping it unused
// releases the model; it must not outlive the recogniser that made it.
class PreloadedModel {
 public:
  virtual ~PreloadedModel() = default;
};

// A recognition run.
struct RecognitionJob {
  std::vector<float> samples;  // 16 kHz mono
  std::filesystem::path model_path;
  std::string source_lang;
  std::string job_id;
  shell::CancelFlag cancel;
  AlignmentHeads heads;
  std::unique_ptr<PreloadedModel> preloaded;  // from preload() with this path and heads, or null
};
class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // Starts loading a model (and its recognition state) while the caller still converts the audio,
  // for the run of the same model that follows; returns at once. A failed load is not reported
  // here: the run that takes the preload throws what a load inside the run would have thrown.
  // Null when nothing is loaded ahead, and the run then loads the model itself.
  virtual std::unique_ptr<PreloadedModel> preload(const std::filesystem::path& model_path,
                                                  const AlignmentHeads& heads) {
    (void)model_path;
    (void)heads;
    return nullptr;
  }
  // Blocks the calling thread until the run ends; throws shell::Error with the user's text.
  virtual TranscriptionResult run(RecognitionJob job, shell::Emitter& events, const Integrations& hooks) = 0;
};
// whisper.cpp on the graphics card (Vulkan) or the processor, with the threads that
// machine_recognition_threads() chooses as each run starts. Loads and runs happen one at a time
// on the recogniser's own thread; a caller waits for the runs before its own. It loads ahead only
// when its thread is idle and no other preloaded model is waiting, so at most one preloaded model
// is resident.
Recognizer& whisper_recognizer();
// The same with a fixed thread count (tests and benchmarks on a shared machine); 0 chooses per run
// as whisper_recognizer() does.
std::unique_ptr<Recognizer> make_whisper_recognizer(int threads);

// The threads for a recognition run on `cores` cores, given the text of /proc/loadavg: the cores
// that other work leaves idle (the smaller of its one-minute load and the tasks runnable now,
// less the reader), at least one; every core when the text cannot be read. Pure.
int recognition_threads(int cores, std::string_view loadavg);
// recognition_threads() for the cores this process may run on and the machine's load now.
int machine_recognition_threads();

// Transcription with an explicit recogniser (the commands use whisper_recognizer()).
TranscriptionResult transcribe_local_file_with(Recognizer& recognizer, const shell::Paths& paths,
                                               shell::Emitter& events, MediaState& state, const Integrations& hooks,
                                               const TranscriptionRequest& request);
TranscriptionResult transcribe_url_with(Recognizer& recognizer, const shell::Paths& paths, shell::Emitter& events,
                                        MediaState& state, const Integrations& hooks,
                                        const TranscriptionRequest& request);

}  // namespace media
