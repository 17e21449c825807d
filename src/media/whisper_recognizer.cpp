// Speech recognition with whisper.cpp: one model load, one state and one full greedy run per
// transcription, with DTW token timing, the job's progress events and its cancel flag as the
// abort check.
//
// Every run of one recogniser happens on that recogniser's own thread, one run at a time. ggml
// computes with OpenMP, and an OpenMP team belongs to the thread that starts it and lives as
// long as that thread: runs spread over the sixteen threads of the blocking pool left a team of
// workers (and their malloc arenas) behind each of them, so the thread count and the resident
// size grew with every transcription. One long-lived thread keeps one team, reused by each run.
//
// whisper.cpp reports failures only through its log. The log callback keeps the last
// error-level line of each thread (cleared before each library call), which fills the error
// texts; it also picks the graphics device's name out of the log.

#include <malloc.h>
#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "media/graphics_device.h"
#include "media/recognition.h"
#include "media/segments.h"
#include "shell/events.h"
#include "shell/unicode.h"

namespace media {

namespace {

// ggml's CPU back end, at its first use (the first model load, on the recogniser's thread), sets
// KMP_BLOCKTIME in the environment when it is unset. setenv may move the environment while
// another thread reads it with getenv (a probe looking up its program, say), which crashed that
// thread. Setting the same value here, while the program loads and no other thread exists yet,
// leaves ggml nothing to write.
[[maybe_unused]] const bool kBlocktimeSetBeforeThreads = [] {
  ::setenv("KMP_BLOCKTIME", "200", 0);
  return true;
}();

thread_local std::string last_library_error;

void log_callback(ggml_log_level level, const char* message, void*) {
  if (!message) return;
  std::string line = shell::lossy_utf8(message);
  capture_device_name(line);
  if (level == GGML_LOG_LEVEL_ERROR) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) last_library_error = line;
  }
}

void install_log_callback() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(log_callback, nullptr); });
}

std::string library_error(std::string_view fallback) {
  return last_library_error.empty() ? std::string(fallback) : last_library_error;
}

using ContextPtr = std::unique_ptr<whisper_context, decltype(&whisper_free)>;
using StatePtr = std::unique_ptr<whisper_state, decltype(&whisper_free_state)>;

struct RunCallbacks {
  shell::Emitter* events;
  const std::string* job_id;
  shell::CancelFlag cancel;
};

void on_progress(whisper_context*, whisper_state*, int progress, void* data) {
  auto* cb = static_cast<RunCallbacks*>(data);
  emit_transcribe_progress(*cb->events, *cb->job_id, progress);
}

bool on_abort(void* data) { return shell::is_cancelled(static_cast<RunCallbacks*>(data)->cancel); }

// The decoder shape each alignment preset was made for. whisper.cpp indexes the preset's heads
// without checking them against the model, and crashes when a file's weights do not match its
// name (a small model saved as "ggml-medium.bin"): refuse such a pair instead.
struct DecoderShape {
  int layers;
  int heads;
};
std::optional<DecoderShape> preset_shape(int preset) {
  switch (preset) {
    case WHISPER_AHEADS_TINY_EN:
    case WHISPER_AHEADS_TINY:
      return DecoderShape{4, 6};
    case WHISPER_AHEADS_BASE_EN:
    case WHISPER_AHEADS_BASE:
      return DecoderShape{6, 8};
    case WHISPER_AHEADS_SMALL_EN:
    case WHISPER_AHEADS_SMALL:
      return DecoderShape{12, 12};
    case WHISPER_AHEADS_MEDIUM_EN:
    case WHISPER_AHEADS_MEDIUM:
      return DecoderShape{24, 16};
    case WHISPER_AHEADS_LARGE_V1:
    case WHISPER_AHEADS_LARGE_V2:
    case WHISPER_AHEADS_LARGE_V3:
      return DecoderShape{32, 20};
    case WHISPER_AHEADS_LARGE_V3_TURBO:
      return DecoderShape{4, 20};
    default:
      return std::nullopt;
  }
}

std::optional<std::string> text_or_none(const char* text) {
  if (!text) return std::nullopt;
  return std::string(text);
}

// ---- the phases of a run, in order

ContextPtr load_model(const std::filesystem::path& model_path, const AlignmentHeads& heads, bool use_gpu) {
  whisper_context_params cparams = whisper_context_default_params();
  cparams.use_gpu = use_gpu;
  cparams.flash_attn = false;  // the library's default is on, which switches DTW off
  cparams.gpu_device = 0;
  cparams.dtw_token_timestamps = true;
  cparams.dtw_aheads_preset = static_cast<whisper_alignment_heads_preset>(heads.preset);
  cparams.dtw_n_top = heads.n_top;
  cparams.dtw_mem_size = 128u * 1024 * 1024;

  last_library_error.clear();
  ContextPtr ctx(nullptr, &whisper_free);
  std::string why;
  try {
    ctx.reset(whisper_init_from_file_with_params_no_state(model_path.c_str(), cparams));
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (ctx) return ctx;
  // The library's own line names its functions, nothing a learner can act on: it goes to the log,
  // and the learner is told which file and what to do.
  fmt::print(stderr, "[whisper] {}: {}\n", model_path.string(), why.empty() ? library_error("no details") : why);
  // A queue card shows the first lines of a failure: what to do comes first, the file last.
  throw shell::Error(
      fmt::format("The speech model's file is damaged or incomplete: remove it and download it again in Settings, "
                  "Local Models. ({})",
                  model_path.filename().string()));
}

StatePtr create_state(whisper_context* ctx, const AlignmentHeads& heads) {
  if (auto shape = preset_shape(heads.preset)) {
    int layers = whisper_model_n_text_layer(ctx), head_count = whisper_model_n_text_head(ctx);
    if (layers != shape->layers || head_count != shape->heads)
      throw shell::Error(
          fmt::format("Failed to create state: the model file has {} decoder layers of {} heads, not the {} x {} its "
                      "name implies",
                      layers, head_count, shape->layers, shape->heads));
  }
  last_library_error.clear();
  StatePtr state(nullptr, &whisper_free_state);
  try {
    state.reset(whisper_init_state(ctx));
  } catch (const std::exception& e) {
    throw shell::Error(fmt::format("Failed to create state: {}", e.what()));
  }
  if (!state) throw shell::Error(fmt::format("Failed to create state: {}", library_error("no details")));
  return state;
}

whisper_full_params recognition_params(const RecognitionJob& job, int threads, RunCallbacks& callbacks) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.n_threads = threads;
  params.language = job.source_lang == "auto" ? nullptr : job.source_lang.c_str();
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.token_timestamps = true;
  params.progress_callback = on_progress;
  params.progress_callback_user_data = &callbacks;
  params.abort_callback = on_abort;
  params.abort_callback_user_data = &callbacks;
  return params;
}

void recognize(whisper_context* ctx, whisper_state* state, const whisper_full_params& params,
               const RecognitionJob& job) {
  last_library_error.clear();
  int rc = whisper_full_with_state(ctx, state, params, job.samples.data(), static_cast<int>(job.samples.size()));
  if (rc == 0) return;
  if (shell::is_cancelled(job.cancel)) throw shell::Error("cancelled");
  throw shell::Error(fmt::format("Whisper inference failed: {}", library_error(fmt::format("code {}", rc))));
}

RecognizedSegment recognized_segment(whisper_context* ctx, whisper_state* state, int i) {
  RecognizedSegment segment;
  segment.text = text_or_none(whisper_full_get_segment_text_from_state(state, i));
  segment.t0 = whisper_full_get_segment_t0_from_state(state, i);
  segment.t1 = whisper_full_get_segment_t1_from_state(state, i);
  const int n_tokens = whisper_full_n_tokens_from_state(state, i);
  for (int j = 0; j < n_tokens; ++j) {
    whisper_token_data data = whisper_full_get_token_data_from_state(state, i, j);
    segment.tokens.push_back(
        {text_or_none(whisper_full_get_token_text_from_state(ctx, state, i, j)), data.t0, data.t1, data.t_dtw});
  }
  return segment;
}

std::vector<TranscriptSegment> sentence_segments(whisper_context* ctx, whisper_state* state, const Integrations& hooks,
                                                 const std::string& lang) {
  std::vector<TranscriptSegment> out;
  const int n_segments = whisper_full_n_segments_from_state(state);
  for (int i = 0; i < n_segments; ++i) {
    for (TranscriptSegment& s : build_sentence_segments(hooks, recognized_segment(ctx, state, i), lang))
      out.push_back(std::move(s));
  }
  return out;
}

// The steps of a run before recognition: the adapter check, the model and its state.
struct LoadedModel {
  ContextPtr ctx{nullptr, &whisper_free};
  StatePtr state{nullptr, &whisper_free_state};
  std::optional<std::string> intel;  // the adapter that made the run use the processor
  std::chrono::steady_clock::duration load_time{};
};

LoadedModel load(const std::filesystem::path& model_path, const AlignmentHeads& heads) {
  install_log_callback();
  const auto started = std::chrono::steady_clock::now();
  LoadedModel model;
  model.intel = detect_intel_gpu(vulkan_device_descriptions());
  model.ctx = load_model(model_path, heads, !model.intel);
  model.state = create_state(model.ctx.get(), heads);
  model.load_time = std::chrono::steady_clock::now() - started;
  return model;
}

// A load started ahead of its run. Only the recogniser's thread reads or writes `model` and
// `error`; it runs work in order, so the run that takes the slot finds the load finished.
struct PreloadSlot {
  std::filesystem::path model_path;
  AlignmentHeads heads;
  std::atomic<bool> abandoned{false};  // the command ended before its run: skip or release the load
  std::optional<LoadedModel> model;
  std::exception_ptr error;  // what the load threw, rethrown by the run
};

void fill(PreloadSlot& slot) {
  if (slot.abandoned) return;
  try {
    slot.model = load(slot.model_path, slot.heads);
  } catch (...) {
    slot.error = std::current_exception();
  }
}

// `fixed_threads` 0: the machine's count as the run starts, after the load, so a run that waited
// behind another sees the load as it is now.
TranscriptionResult run_here(const RecognitionJob& job, PreloadSlot* preloaded, shell::Emitter& events,
                             const Integrations& hooks, int fixed_threads) {
  const auto started = std::chrono::steady_clock::now();
  if (preloaded && preloaded->error) std::rethrow_exception(preloaded->error);
  LoadedModel model = preloaded && preloaded->model ? std::move(*preloaded->model) : load(job.model_path, job.heads);
  if (preloaded) preloaded->model.reset();
  // A model loaded ahead counts with its own load time, not with the wait for the conversion.
  const auto load_time = preloaded ? model.load_time : std::chrono::steady_clock::duration{};

  const int threads = fixed_threads > 0 ? fixed_threads : machine_recognition_threads();
  RunCallbacks callbacks{&events, &job.job_id, job.cancel};
  recognize(model.ctx.get(), model.state.get(), recognition_params(job, threads, callbacks), job);

  TranscriptionResult result;
  auto elapsed = load_time + (std::chrono::steady_clock::now() - started);
  result.perf.transcription_ms =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  result.perf.backend = model.intel ? "cpu" : "vulkan";
  result.perf.device = model.intel ? model.intel : captured_gpu_device();
  result.perf.audio_seconds = static_cast<double>(job.samples.size()) / 16000.0;
  result.perf.threads = threads;
  result.source_lang = whisper_lang_code(whisper_full_lang_id_from_state(model.state.get()));
  result.segments = sentence_segments(model.ctx.get(), model.state.get(), hooks, result.source_lang);
  return result;
}

// The one thread a recogniser runs on. Work waits in order; the destructor lets queued work
// finish, then joins.
class RecognitionThread {
 public:
  RecognitionThread() : thread_([this] { loop(); }) {}
  ~RecognitionThread() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  RecognitionThread(const RecognitionThread&) = delete;
  RecognitionThread& operator=(const RecognitionThread&) = delete;

  // `work` must not throw: callers hand a packaged task, which keeps what it throws.
  void post(std::function<void()> work) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(work));
      ++unfinished_;
    }
    cv_.notify_one();
  }

  // No work queued or running.
  bool idle() {
    std::lock_guard lock(mu_);
    return unfinished_ == 0;
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
      work = nullptr;  // what the work holds goes before it counts as finished
      std::lock_guard lock(mu_);
      --unfinished_;
    }
  }

  std::mutex mu_;  // guards queue_, unfinished_ and stopping_
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t unfinished_ = 0;  // queued plus running
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the members above exist
};

// A run allocates hundreds of megabytes in blocks of megabytes (model tensors, caches, the DTW
// buffer, the spectrogram) and frees them at its end. glibc raises its mmap threshold to the size
// of the largest block freed, so from the second run on those blocks came from the heap and stayed
// resident: the process grew after its first transcription. A fixed threshold keeps them mapped,
// and each run gives them back. It sits at 4 MiB, above the blocks of a few hundred kilobytes to
// a few megabytes that the decoder allocates and frees for every token: as fresh mappings each
// time (at glibc's starting 128 KiB) they made recognition take twice as long. A fixed threshold
// also fixes the trim threshold at its starting 128 KiB, so the heap gave those same blocks back
// to the system after every token and faulted them in again (three times the page faults, twice
// the time from the second window on); it goes to twice the mmap threshold, the pair glibc keeps
// itself while it adjusts them.
void keep_large_blocks_mapped() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr int kMmapThreshold = 4 * 1024 * 1024;
    ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    ::mallopt(M_TRIM_THRESHOLD, 2 * kMmapThreshold);
  });
}

class WhisperRecognizer;

// The caller's handle on a load ahead. Dropped unused (the conversion failed or was cancelled),
// it tells the load to skip itself and releases the model on the recogniser's thread, without
// waiting for a load under way.
class WhisperPreload final : public PreloadedModel {
 public:
  WhisperPreload(std::shared_ptr<PreloadSlot> slot, RecognitionThread& thread, const WhisperRecognizer& owner)
      : slot_(std::move(slot)), thread_(thread), owner_(owner) {}
  ~WhisperPreload() override {
    if (!slot_) return;
    slot_->abandoned = true;
    thread_.post([slot = std::move(slot_)] { slot->model.reset(); });
  }
  WhisperPreload(const WhisperPreload&) = delete;
  WhisperPreload& operator=(const WhisperPreload&) = delete;

  // The slot for a run of `owner` with this model, or null (the handle then releases it).
  std::shared_ptr<PreloadSlot> take(const WhisperRecognizer& owner, const RecognitionJob& job) {
    if (&owner != &owner_ || job.model_path != slot_->model_path || job.heads.preset != slot_->heads.preset ||
        job.heads.n_top != slot_->heads.n_top)
      return nullptr;
    return std::move(slot_);
  }

 private:
  std::shared_ptr<PreloadSlot> slot_;
  RecognitionThread& thread_;
  const WhisperRecognizer& owner_;
};

class WhisperRecognizer final : public Recognizer {
 public:
  // `threads` 0: chosen per run.
  explicit WhisperRecognizer(int threads) : threads_(threads) { keep_large_blocks_mapped(); }

  std::unique_ptr<PreloadedModel> preload(const std::filesystem::path& model_path,
                                          const AlignmentHeads& heads) override {
    std::lock_guard lock(preload_mu_);
    // Behind other work the load would only wait, and beside another preloaded model it would
    // hold a second model in memory: the run loads its model then, as it does without a preload.
    if (!last_preload_.expired() || !thread_.idle()) return nullptr;
    auto slot = std::make_shared<PreloadSlot>();
    slot->model_path = model_path;
    slot->heads = heads;
    last_preload_ = slot;
    thread_.post([slot] { fill(*slot); });
    return std::make_unique<WhisperPreload>(std::move(slot), thread_, *this);
  }

  TranscriptionResult run(RecognitionJob job, shell::Emitter& events, const Integrations& hooks) override {
    std::shared_ptr<PreloadSlot> slot;
    if (auto* preload = dynamic_cast<WhisperPreload*>(job.preloaded.get())) slot = preload->take(*this, job);
    job.preloaded.reset();
    auto task = std::make_shared<std::packaged_task<TranscriptionResult()>>(
        [&] { return run_here(job, slot.get(), events, hooks, threads_); });
    std::future<TranscriptionResult> done = task->get_future();
    thread_.post([task] { (*task)(); });
    return done.get();  // rethrows what the run threw
  }

 private:
  int threads_;                              // 0: chosen per run
  std::mutex preload_mu_;                    // makes preload()'s check and post one step
  std::weak_ptr<PreloadSlot> last_preload_;  // alive while its model may be resident
  RecognitionThread thread_;
};

}  // namespace

void emit_transcribe_progress(shell::Emitter& events, const std::string& job_id, int progress) {
  // The library's figure can leave 0..100 (it counts from its seek position, which can pass the
  // end of the audio); the page shows the number as a percentage.
  shell::emit_job_progress(events, "transcribe-progress", job_id, std::clamp(progress, 0, 100));
}

Recognizer& whisper_recognizer() {
  // Never destroyed: its thread may still be waiting for work while static destructors run.
  static WhisperRecognizer* recognizer = new WhisperRecognizer(0);
  return *recognizer;
}

std::unique_ptr<Recognizer> make_whisper_recognizer(int threads) {
  return std::make_unique<WhisperRecognizer>(std::max(threads, 0));
}

}  // namespace media
