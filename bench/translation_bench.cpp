// The batch driver against the chat stand-in at 300 ms a request: 2,000 segments on the hosted
// service (batches of 8, two in flight) and on the local server with four slots (batches of 16).
// Prints, over several runs, the wall time against the ideal (waves x latency), the requests sent
// and the peak number in flight. No peer program does this work.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "shell/credentials.h"
#include "shell/settings.h"
#include "standins/chat_stand_in.h"
#include "translation/translation.h"

namespace {

constexpr size_t kSegments = 2000;
constexpr int kRuns = 3;
constexpr auto kLatency = std::chrono::milliseconds(300);

// batch_size and concurrency only feed the ideal figure and are not passed to the driver. They
// have to match what the driver does for that provider, or the percentage over ideal means
// nothing.
struct Mode {
  const char* name;
  const char* provider;
  size_t batch_size;
  size_t concurrency;
};

void run_mode(const Mode& mode, const shell::Paths& paths, const std::vector<std::string>& texts) {
  // Both divisions round up. Hosted: 2,000 texts in batches of 8 make 250 batches, two at a time
  // 125 waves, ideally 37.5 s. Local: 125 batches of 16, four at a time, (125 + 3) / 4 = 32 waves,
  // 9.6 s.
  const size_t batches = (texts.size() + mode.batch_size - 1) / mode.batch_size;
  const size_t waves = (batches + mode.concurrency - 1) / mode.concurrency;
  const double ideal = static_cast<double>(waves) * std::chrono::duration<double>(kLatency).count();
  std::vector<double> walls;
  size_t requests = 0;
  int peak = 0;
  for (int run = 0; run < kRuns; ++run) {
    test::ChatStandIn chat({"bench-model"});
    chat.set_latency(kLatency);
    std::string base = chat.start();
    // Set after start(), which yields the address, and before the timed call; the 1 lets each run
    // overwrite the previous run's address.
    setenv("TAVESH_OPENROUTER_BASE_URL", base.c_str(), 1);
    setenv("TAVESH_LOCAL_LLM_PORT", std::to_string(chat.port()).c_str(), 1);
    shell::NullEmitter events;
    shell::JobCancels cancels;
    auto started = std::chrono::steady_clock::now();
    auto out = translation::translate_texts(paths, events, cancels,
                                            {.texts = texts,
                                             .target = "de",
                                             .model = "bench-model",
                                             .provider = mode.provider,
                                             .event = "translation-progress",
                                             .job_id = "bench"});
    walls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (out.size() != texts.size())
      fmt::print("  run {}: {} translations for {} texts\n", run, out.size(), texts.size());
    // Overwritten by each run, so the printed line shows the last run's counts beside the median
    // time of all runs.
    requests = chat.request_count();
    peak = chat.peak_in_flight();
  }
  std::sort(walls.begin(), walls.end());
  const double median = walls[walls.size() / 2];
  fmt::print(
      "{:<8} {} segments, {} batches in {} waves of {}: median {:.2f} s (spread {:.2f}-{:.2f} s over {} runs), "
      "ideal {:.2f} s, {:+.1f}% over ideal; {} requests, peak {} in flight\n",
      mode.name, texts.size(), batches, waves, mode.concurrency, median, walls.front(), walls.back(), kRuns, ideal,
      (median / ideal - 1) * 100, requests, peak);
}

void run_bench() {
  auto dir = std::filesystem::temp_directory_path() / fmt::format("varnook-translation-bench-{}", getpid());
  shell::Paths paths;
  paths.data_dir = dir / "data";
  std::filesystem::create_directories(paths.data_dir);
  shell::use_credential_store(shell::make_memory_credential_store());
  shell::set_openrouter_key("sk-bench");
  // Four slots match the concurrency of 4 in the local mode below.
  shell::save_llm_n_parallel(paths, 4);

  std::vector<std::string> texts;
  texts.reserve(kSegments);
  for (size_t i = 0; i < kSegments; ++i) texts.push_back(fmt::format("Benchmark line number {:04} of the lesson.", i));

  fmt::print("latency {} ms a request\n", kLatency.count());
  run_mode({"hosted", "openrouter", 8, 2}, paths, texts);
  run_mode({"local", "local", 16, 4}, paths, texts);
  std::filesystem::remove_all(dir);
}

}  // namespace

int main() {
  try {
    run_bench();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "translation_bench: %s\n", e.what());
  } catch (...) {
    std::fputs("translation_bench: unknown failure\n", stderr);
  }
  return 1;
}
