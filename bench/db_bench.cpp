// Database benchmarks: all migrations on an empty database, and the bulk insert of book blocks
// through the full-text triggers in one transaction (the EPUB import's write).
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "db/db.h"
#include "temp_folder.h"

namespace {

void BM_AllMigrationsOnEmptyDatabase(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      bench::TempFolder folder("varnook-db-bench");
      state.ResumeTiming();
      auto pool = db::open_database(folder.path(), db::PoolSettings{}, db::embedded_migrations());
      benchmark::DoNotOptimize(pool);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(db::embedded_migrations().size()));
}
BENCHMARK(BM_AllMigrationsOnEmptyDatabase)->Unit(benchmark::kMillisecond);

// 400 characters of words, varied per block so the index holds many distinct terms.
// The walk is unsigned: it wraps instead of overflowing, and its index never goes negative.
std::string block_text(int64_t i) {
  static const char* kWords[] = {"château", "river", "lumière", "garden", "silence", "morning", "window", "voyage"};
  constexpr uint64_t kWordCount = std::size(kWords);
  std::string text;
  uint64_t k = static_cast<uint64_t>(i);
  while (text.size() < 400) {
    text += kWords[k % kWordCount];
    text += fmt::format("{} ", k % 997);
    k = k * 31 + 7;
  }
  text.resize(400);
  return text;
}

void BM_InsertBookBlocksInOneTransaction(benchmark::State& state) {
  const int64_t blocks = state.range(0);
  std::vector<std::string> texts;
  texts.reserve(static_cast<size_t>(blocks));
  for (int64_t i = 0; i < blocks; ++i) texts.push_back(block_text(i));
  bench::TempFolder folder("varnook-db-bench");
  auto pool = db::open_database(folder.path(), db::PoolSettings{}, db::embedded_migrations());
  int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string book_id = fmt::format("book-{}", round++);
    auto conn = pool->get();
    conn->cached("INSERT INTO books (id, source_path) VALUES (?, '')").run(book_id);
    state.ResumeTiming();

    auto tx = conn->begin_immediate();
    auto& insert = conn->cached(
        "INSERT INTO book_blocks (book_id, idx, kind, text, chapter_idx, updated_at) "
        "VALUES (?, ?, 'paragraph', ?, ?, unixepoch())");
    for (int64_t i = 0; i < blocks; ++i) insert.run(book_id, i, texts[static_cast<size_t>(i)], i / 100);
    tx.commit();
  }
  state.SetItemsProcessed(state.iterations() * blocks);
  pool.reset();
}
BENCHMARK(BM_InsertBookBlocksInOneTransaction)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
