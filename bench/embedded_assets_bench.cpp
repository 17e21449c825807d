// Embedded front end: what one answer costs when the asset is decoded from brotli on every
// request, for the largest asset in the table (the main script bundle) and for the index page
// (decode plus nonces and policy). The floor is copying the same number of bytes already decoded.

#include <algorithm>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "shell/asset_table.h"
#include "shell/assets.h"
#include "shell/config.h"

namespace {

const shell::AssetEntry& largest_asset() {
  const shell::AssetTable& table = shell::embedded_asset_table();
  return *std::max_element(table.entries, table.entries + table.count,
                           [](const shell::AssetEntry& a, const shell::AssetEntry& b) { return a.size < b.size; });
}

void answer(benchmark::State& state, const std::string& target, size_t bytes) {
  const shell::Config config = shell::build_config(shell::embedded_asset_table());
  for (auto _ : state) benchmark::DoNotOptimize(shell::serve_embedded_asset(*config.assets, target, config.csp, 15000));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetLabel(fmt::format("{} ({} bytes, {} compressed)", target, bytes,
                             shell::find_asset(*config.assets, target == "/" ? "/index.html" : target)->brotli.size()));
}

void BM_LargestAssetAnswer(benchmark::State& state) {
  const shell::AssetEntry& entry = largest_asset();
  answer(state, std::string(entry.path), entry.size);
}

void BM_IndexPageAnswer(benchmark::State& state) {
  answer(state, "/", shell::find_asset(shell::embedded_asset_table(), "/index.html")->size);
}

// The floor: the same bytes copied out of memory, as a server of uncompressed files would.
void BM_LargestAssetCopyFloor(benchmark::State& state) {
  const shell::AssetEntry& entry = largest_asset();
  const std::string decoded =
      shell::serve_embedded_asset(shell::embedded_asset_table(), std::string(entry.path), "", 15000)->body;
  for (auto _ : state) {
    std::string copy = decoded;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * decoded.size()));
}

BENCHMARK(BM_LargestAssetAnswer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexPageAnswer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargestAssetCopyFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
