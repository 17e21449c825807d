// Database benchmarks: all migrations on an empty database, and the bulk insert of book blocks
// through the full-text triggers in one transaction (the EPUB import's write).
#include <filesystem>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "db/db.h"

namespace {

std::filesystem::path fresh_folder() {
  std::random_device rd;
  auto path = std::filesystem::temp_directory_path() / fmt::format("varnook-db-bench-{}{}", rd(), rd());
  std::filesystem::create_directories(path);
  return path;
}

void BM_AllMigrationsOnEmptyDatabase(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = fresh_folder();
    state.ResumeTiming();
    auto pool = db::open_database(folder, db::PoolSettings{}, db::embedded_migrations());
    benchmark::DoNotOptimize(pool);
    state.PauseTiming();
    pool.reset();
    std::filesystem::remove_all(folder);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(db::embedded_migrations().size()));
}
BENCHMARK(BM_AllMigrationsOnEmptyDatabase)->Unit(benchmark::kMillisecond);

// 400 characters of words, varied per block so the index holds many distinct terms.
std::string block_text(int64_t i) {
  static const char* kWords[] = {"château", "river", "lumière", "garden", "silence", "morning", "window", "voyage"};
  std::string text;
  int64_t k = i;
  while (text.size() < 400) {
    text += kWords[k % 8];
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
  auto folder = fresh_folder();
  auto pool = db::open_database(folder, db::PoolSettings{}, db::embedded_migrations());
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
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_InsertBookBlocksInOneTransaction)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
