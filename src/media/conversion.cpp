// Conversion of any media file to the recogniser's input (16 kHz mono 32-bit float WAV) with
// ffmpeg, its progress estimated from the growing output file, and the WAV reader.

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "media/conversion.h"
#include "media/media.h"
#include "media/probes.h"
#include "shell/child_process.h"
#include "shell/events.h"
#include "shell/leftovers.h"
#include "shell/os_error.h"

namespace media {

namespace fs = std::filesystem;

namespace {

const char* const kConversionFailed =
    "Audio conversion failed. Make sure ffmpeg is installed and the file has an audio track.";

// Probes the input's duration while ffmpeg already runs, then polls the output's size every
// 300 ms and reports rising percentages below 100, until stopped. No duration, no events.
class ConvertProgress {
 public:
  ConvertProgress(shell::Emitter& events, fs::path input, fs::path output, std::string job_id)
      : events_(events), input_(std::move(input)), output_(std::move(output)), job_id_(std::move(job_id)) {
    thread_ = std::thread([this] { run(); });
  }
  ~ConvertProgress() { stop(); }
  ConvertProgress(const ConvertProgress&) = delete;
  ConvertProgress& operator=(const ConvertProgress&) = delete;

  // After stop() returns no more events come, so the job's next events follow in order.
  void stop() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    try {
      double duration = probe_duration(input_);
      if (duration > 0) poll(16000.0 * duration * 4.0 + 44.0);
    } catch (const std::exception&) {
      // Progress is only an estimate: whatever stops it leaves the conversion to finish.
    }
  }

  void poll(double expected) {
    int last = -1;
    std::unique_lock lock(mu_);
    while (!done_) {
      cv_.wait_for(lock, std::chrono::milliseconds(300), [&] { return done_; });
      if (done_) break;
      struct stat st {};
      if (::stat(output_.c_str(), &st) != 0) continue;
      double rounded = std::round(static_cast<double>(st.st_size) / expected * 100.0);
      int progress = static_cast<int>(std::min(rounded, 99.0));
      if (progress <= last) continue;
      last = progress;
      lock.unlock();
      shell::emit_job_progress(events_, "convert-progress", job_id_, progress);
      lock.lock();
    }
  }

  shell::Emitter& events_;
  fs::path input_;
  fs::path output_;
  std::string job_id_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;  // last: it starts once the members above exist
};

}  // namespace

const fs::path& private_temp_dir() { return shell::private_temp_dir(); }

void convert_to_wav(shell::Emitter& events, const fs::path& input, const fs::path& output, const std::string& job_id,
                    const shell::CancelFlag& cancel) {
  // ffmpeg reads protocols and options from bare arguments: only a file local_media_input takes
  // goes in.
  std::error_code ec;
  const std::optional<std::string> source = local_media_input(fs::absolute(input, ec).string());
  if (ec || !source) throw shell::Error(kConversionFailed);
  std::vector<std::string> args = {"-y",
                                   "-i",
                                   *source,
                                   "-ar",
                                   "16000",
                                   "-ac",
                                   "1",
                                   "-acodec",
                                   "pcm_f32le",
                                   "-vn",
                                   "file:" + fs::absolute(output).string()};
  std::optional<shell::Child> child;
  try {
    child.emplace(shell::ChildProcesses::spawn({.name = "ffmpeg", .args = std::move(args)}, cancel));
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format("ffmpeg failed to start: {}. Is ffmpeg installed?", e.what()));
  }
  ConvertProgress progress(events, input, output, job_id);
  shell::ExitStatus status = child->wait();  // ffmpeg's lines are drained and dropped
  progress.stop();
  if (child->was_ended() && shell::is_cancelled(cancel)) throw shell::Error("cancelled");
  if (!status.success()) throw shell::Error(kConversionFailed);
}

namespace {

[[noreturn]] void wav_error(const std::string& what) { throw shell::Error(fmt::format("Cannot open WAV: {}", what)); }

uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::vector<float> read_wav_samples(const fs::path& wav) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(wav.c_str(), "rb"));
  if (!file) wav_error(shell::os_error_text(errno));
  unsigned char header[12];
  if (std::fread(header, 1, 12, file.get()) != 12 || std::memcmp(header, "RIFF", 4) != 0 ||
      std::memcmp(header + 8, "WAVE", 4) != 0)
    wav_error("not a RIFF/WAVE file");

  bool have_format = false;
  for (;;) {
    unsigned char chunk[8];
    if (std::fread(chunk, 1, 8, file.get()) != 8) wav_error("no data chunk");
    uint32_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || size > 1024) wav_error("bad format chunk");
      std::vector<unsigned char> fmt_chunk(size);
      if (std::fread(fmt_chunk.data(), 1, size, file.get()) != size) wav_error("truncated format chunk");
      if (size % 2) std::fgetc(file.get());
      uint16_t tag = le16(fmt_chunk.data());
      uint16_t channels = le16(fmt_chunk.data() + 2);
      uint16_t bits = le16(fmt_chunk.data() + 14);
      // WAVE_FORMAT_EXTENSIBLE keeps the real format in the first two bytes of its sub-format.
      if (tag == 0xFFFE && size >= 26) tag = le16(fmt_chunk.data() + 24);
      if (tag != 3 || bits != 32 || channels != 1) wav_error("expected mono 32-bit float samples");
      have_format = true;
      continue;
    }
    if (std::memcmp(chunk, "data", 4) != 0) {
      if (std::fseek(file.get(), static_cast<long>(size) + (size % 2), SEEK_CUR) != 0) wav_error("truncated chunk");
      continue;
    }
    if (!have_format) wav_error("data before format chunk");
    long data_start = std::ftell(file.get());
    std::fseek(file.get(), 0, SEEK_END);
    long file_end = std::ftell(file.get());
    std::fseek(file.get(), data_start, SEEK_SET);
    uint64_t available = static_cast<uint64_t>(file_end - data_start);
    // ffmpeg writing to a pipe or an unfinished file leaves 0 or 0xFFFFFFFF: read to the end.
    uint64_t bytes = (size == 0 || size == 0xFFFFFFFFu) ? available : std::min<uint64_t>(size, available);
    std::vector<float> samples(bytes / 4);
    if (std::fread(samples.data(), 4, samples.size(), file.get()) != samples.size()) wav_error("truncated data");
    return samples;
  }
}

}  // namespace media
