// Lessons: the library listing, a transcript save and read, split and merge near the start of a
// long lesson, and a lesson's deletion, on generated data. The listing as the user waits for it,
// through the command, is timed by library_listing.sh.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/json_lessons.h"
#include "db/db.h"
#include "lesson_fixture.h"
#include "lessons/lessons.h"
#include "shell/json.h"

namespace {

// `mkdtemp` writes the unique name over the X's in `pattern` itself, so the string returned is the
// folder it created.
std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lessons-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

struct BenchDb {
  explicit BenchDb(std::span<const db::Migration> migrations)
      : dir(make_temp_dir()), pool(db::open_database(dir, db::PoolSettings{}, migrations)) {}
  ~BenchDb() {
    // The pool is let go before its folder is removed, so the database is not still held open here
    // while its files go.
    pool.reset();
    std::filesystem::remove_all(dir);
  }
  // `dir` must stay declared before `pool`: members are initialised in this order, and the pool is
  // opened inside the folder.
  std::filesystem::path dir;
  std::shared_ptr<db::Pool> pool;
};

using bench::add_lesson;
using bench::transcript;

// 500 lessons of 2,000 segments (about 1,000,000 rows), half of them translated.
BenchDb& library() {
  // Owned by a static so the folder goes at exit.
  static std::unique_ptr<BenchDb> d = [] {
    auto made = std::make_unique<BenchDb>(db::embedded_migrations());
    for (int l = 0; l < 500; ++l) add_lesson(*made->pool, fmt::format("lesson{:03}", l), 2000, true);
    return made;
  }();
  return *d;
}

// The library is filled by the first call to `library()`, ahead of the timed loop. Each pass times
// the query and the JSON writing together; the listing that fills the `lessons` counter runs after
// the loop.
void BM_GetLessons500x2000(benchmark::State& state) {
  db::Pool& pool = *library().pool;
  size_t bytes = 0;
  for (auto _ : state) {
    std::string json = shell::write_json(shell::Json(lessons::get_lessons(pool)));
    bytes = json.size();
  }
  state.counters["lessons"] = static_cast<double>(lessons::get_lessons(pool).size());
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

void BM_SaveSegments5000x15Words(benchmark::State& state) {
  BenchDb d(db::embedded_migrations());
  shell::NullEmitter events;
  std::vector<lessons::SaveSegmentInput> list = transcript(5000);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new id each pass makes every save a first save of that lesson, not a replacement of the
    // last one. The database still grows: the tenth pass starts with 45,000 segments stored.
    std::string id = fmt::format("save{}", n++);
    lessons::SaveLessonMetadataInput meta;
    meta.id = id;
    meta.url = id;
    lessons::save_lesson_metadata(events, *d.pool, meta);
    state.ResumeTiming();
    lessons::save_segments(events, *d.pool, id, list);
  }
}

void BM_GetSegments5000(benchmark::State& state) {
  BenchDb d(db::embedded_migrations());
  add_lesson(*d.pool, "L", 5000, false);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string json = shell::write_json(shell::Json(lessons::get_segments(*d.pool, "L")));
    bytes = json.size();
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

// A 10,000-segment lesson with 1,000 sentences attributed to its segments.
struct LongLesson {
  LongLesson() : d(db::embedded_migrations()) {
    // 10,000 segments are enough for the example sentences, whose highest index is 9,990.
    add_lesson(*d.pool, "L", 10000, true);
    bench::add_example_sentences(*d.pool, "L");
  }
  BenchDb d;
  shell::NullEmitter events;
};

void BM_SplitAtIndex0Of10000(benchmark::State& state) {
  LongLesson l;
  for (auto _ : state) {
    lessons::split_segment(l.events, *l.d.pool, {.video_id = "L", .idx = 0, .after_word_index = 6});
    state.PauseTiming();
    // Merging the two halves again, untimed, brings the lesson back to 10,000 segments, so passes
    // don't split an ever longer lesson.
    lessons::merge_segments(l.events, *l.d.pool, "L", 0);
    state.ResumeTiming();
  }
}

void BM_MergeAtIndex0Of10000(benchmark::State& state) {
  LongLesson l;
  for (auto _ : state) {
    state.PauseTiming();
    // The untimed split gives the merge its pair at indexes 0 and 1; the timed merge then undoes
    // it, leaving the lesson ready for the next pass.
    lessons::split_segment(l.events, *l.d.pool, {.video_id = "L", .idx = 0, .after_word_index = 6});
    state.ResumeTiming();
    lessons::merge_segments(l.events, *l.d.pool, "L", 0);
  }
}

void BM_DeleteLesson10000(benchmark::State& state) {
  LongLesson l;
  for (auto _ : state) {
    state.PauseTiming();
    // Clears the deletion marks so that each pass deletes a live lesson. The updates need no WHERE
    // because this database holds only the one lesson; on the first pass there is nothing to
    // clear.
    l.d.pool->get()->execute("UPDATE lessons SET deleted_at = NULL; UPDATE segments SET deleted_at = NULL");
    state.ResumeTiming();
    lessons::delete_lesson(l.events, *l.d.pool, shell::Paths{.data_dir = l.d.dir}, "L");
  }
}

}  // namespace

// The fixed count bounds the run; without it, as for `BM_GetSegments5000`, Google Benchmark
// chooses the number of passes from the timed part alone, however long the paused work takes.
BENCHMARK(BM_GetLessons500x2000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SaveSegments5000x15Words)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_GetSegments5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitAtIndex0Of10000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_MergeAtIndex0Of10000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_DeleteLesson10000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
