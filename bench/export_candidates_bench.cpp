// The export dialog's candidate list (`get_vocab_export_candidates`) of a lesson whose 5,000
// saved words each carry an example sentence from it, as the dialog asks for it, and of every
// source of the pair; on a real database built by the migrations. Seven repetitions of each:
// Google Benchmark prints their median and standard deviation.

#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "anki/anki.h"
#include "db/db.h"
#include "temp_folder.h"

namespace {

constexpr int kWords = 5000;
const std::string kLesson(64, 'e');

// A database in its own folder, removed with the object.
struct BenchDb {
  bench::TempFolder dir{"export-candidates-bench"};
  std::shared_ptr<db::Pool> pool = db::init_database(dir.path());
  ~BenchDb() { pool.reset(); }
};

BenchDb& lesson_db() {
  // Owned by a static so the folder goes at exit.
  static std::unique_ptr<BenchDb> bench = [] {
    auto b = std::make_unique<BenchDb>();
    auto conn = b->pool->get();
    auto tx = conn->begin_immediate();
    conn->cached("INSERT INTO lessons (id, url, title) VALUES (?, '/bench.wav', 'Bench lesson')").run(kLesson);
    auto& word = conn->cached(
        "INSERT INTO vocabulary (word, source_lang, target_lang, status, definition, lesson_id, created_at, "
        "updated_at) VALUES (?, 'es', 'en', ?, ?, ?, ?, ?)");
    auto& sentence = conn->cached(
        "INSERT INTO vocab_example_sentences (vocab_id, sentence, source_kind, source_id, segment_idx, created_at) "
        "VALUES (?, ?, 'lesson', ?, 0, ?)");
    for (int i = 0; i < kWords; ++i) {
      const std::string definition =
          fmt::format(R"([{{"dict":"ES-EN {}","senses":[{{"glosses":["meaning number {}","another meaning"]}}]}}])",
                      i % 2 ? 'A' : 'B', i);
      word.run(fmt::format("palabra{}", i), 1 + i % 2, definition, kLesson, 1'000 + i, 1'000 + i);
      sentence.run(conn->last_insert_rowid(), fmt::format("Una frase con palabra{}.", i), kLesson, 1'000 + i);
    }
    tx.commit();
    return b;
  }();
  return *bench;
}

void run_candidates(benchmark::State& state, const anki::VocabScope& scope) {
  db::Pool& pool = *lesson_db().pool;
  const anki::VocabExportFilter filter{.source_lang = "es", .target_lang = "en", .scope = scope, .statuses = {1, 2}};
  size_t listed = 0;
  for (auto _ : state) {
    auto list = anki::get_vocab_export_candidates(pool, filter);
    listed = list.size();
    benchmark::DoNotOptimize(list);
  }
  if (listed != kWords) state.SkipWithError(fmt::format("listed {} words, not {}", listed, kWords).c_str());
}

void BM_ExportCandidatesOfALesson(benchmark::State& state) {
  run_candidates(state, {anki::VocabScope::Lesson{kLesson}});
}
BENCHMARK(BM_ExportCandidatesOfALesson)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly();

void BM_ExportCandidatesOfEverySource(benchmark::State& state) {
  run_candidates(state, {anki::VocabScope::AllSources{}});
}
BENCHMARK(BM_ExportCandidatesOfEverySource)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
