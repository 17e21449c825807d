// Writes of the shell: a 50 MiB text export (side file, fsync, rename) against `dd conv=fsync`
// of the same bytes, and the page's set+save pairs on prefs.json (a slider drag).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/export_path.h"
#include "shell/json_store.h"
#include "temp_folder.h"

namespace {

// One folder for the whole run, removed at exit with its 100 MiB of files.
const std::filesystem::path& scratch() {
  static const bench::TempFolder dir("varnook-bench");
  return dir.path();
}

const std::string& text_50mib() {
  static const std::string text(shell::kMaxExportBytes, 'x');
  return text;
}

void BM_WriteTextFile50MiB(benchmark::State& state) {
  const std::string path = (scratch() / "export.txt").string();
  const shell::Paths paths;  // the app's own folders, which an export may not write into: none here
  for (auto _ : state) shell::write_text_file(paths, path, text_50mib());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text_50mib().size()));
}
BENCHMARK(BM_WriteTextFile50MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: dd copying the same bytes with one fsync at the end.
void BM_DdConvFsync50MiB(benchmark::State& state) {
  const auto source = scratch() / "source.bin";
  std::ofstream(source, std::ios::binary) << text_50mib();
  const std::string command =
      "dd if=" + source.string() + " of=" + (scratch() / "dd.bin").string() + " bs=1M conv=fsync status=none";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("dd failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text_50mib().size()));
}
BENCHMARK(BM_DdConvFsync50MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrefsSetThenSave(benchmark::State& state) {
  auto store = shell::StoreRegistry::get().get_or_create(scratch() / "prefs.json", std::chrono::milliseconds(100));
  for (int i = 0; i < 40; ++i) store->set("pref-" + std::to_string(i), "some value of a preference");
  int64_t n = 0;
  for (auto _ : state) {
    store->set("player-volume", static_cast<double>(n++ % 100) / 100.0);
    store->save();
  }
}
BENCHMARK(BM_PrefsSetThenSave)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
