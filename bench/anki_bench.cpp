// The vocabulary package export with a sentence clip per word: a fresh database of <n> words,
// each with one sentence tied to its own timed segment of one local lesson file.
//
//   anki_bench prepare <work> <media> <seconds> <n>   writes the database and <work>/cuts.txt
//                                                     (the "-ss"/"-to" values of every clip)
//   anki_bench run <work>                             exports <work>/data to <work>/out.apkg
// Run by bench/anki_bench.sh, which times the ffmpeg command line cutting the same clips beside it.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "anki/anki.h"
#include "db/db.h"

namespace {

namespace fs = std::filesystem;

std::shared_ptr<db::Pool> open_db(const fs::path& work) {
  return db::open_database(work / "data", {}, db::embedded_migrations());
}

int prepare(const fs::path& work, const std::string& media, double seconds, int n) {
  auto pool = open_db(work);
  std::ofstream cuts(work / "cuts.txt");
  auto conn = pool->get();
  auto tx = conn->begin_immediate();
  conn->cached("INSERT INTO lessons (id, url, title) VALUES ('bench', ?, 'Bench lesson')").run(media);
  for (int i = 0; i < n; ++i) {
    // Two-second segments spread over the whole file, so the cuts seek to every position.
    const double start = 0.5 + std::fmod(i * 7.3, seconds - 3.0);
    const double end = start + 2.0;
    conn->cached("INSERT INTO segments (video_id, idx, start, end, original) VALUES ('bench', ?, ?, ?, 'x')")
        .run(int64_t{i}, start, end);
    conn->cached(
            "INSERT INTO vocabulary (word, source_lang, target_lang, status, created_at, updated_at) "
            "VALUES (?, 'en', 'de', 1, 1000, 1000)")
        .run(fmt::format("word{}", i));
    const int64_t id = conn->last_insert_rowid();
    conn->cached(
            "INSERT INTO vocab_example_sentences (vocab_id, sentence, source_kind, source_id, segment_idx, "
            "created_at) VALUES (?, ?, 'lesson', 'bench', ?, 100)")
        .run(id, fmt::format("A sentence with word{} in it.", i), int64_t{i});
    // The same widening as the export: 0.1 s before, 0.3 s after, in single precision.
    cuts << fmt::format("{} {}\n", std::max(static_cast<float>(start) - 0.1f, 0.0f), static_cast<float>(end) + 0.3f);
  }
  tx.commit();
  return 0;
}

int run(const fs::path& work) {
  auto pool = open_db(work);
  shell::NullEmitter events;
  anki::Neighbours neighbours;
  const anki::VocabExportFilter filter{
      .source_lang = "en", .target_lang = "de", .scope = {anki::VocabScope::AllSources{}}, .statuses = {}};
  const auto started = std::chrono::steady_clock::now();
  shell::Paths paths;  // the app's own folders, which an export may not write into: none here
  auto result = anki::export_vocab_apkg(*pool, paths, events, neighbours, filter,
                                        {.deck_name = "Bench", .include_audio = true}, (work / "out.apkg").string());
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  // One line for the script: seconds, clips, package MB, peak RSS of the export and of one ffmpeg (MB).
  fmt::print("{:.3f} {} {:.1f} {:.1f} {:.1f}\n", s, result.sentence_clips_exported,
             static_cast<double>(result.total_bytes) / 1e6, static_cast<double>(self.ru_maxrss) / 1024.0,
             static_cast<double>(children.ru_maxrss) / 1024.0);
  return result.sentence_clips_exported > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "prepare" && argc == 6) return prepare(argv[2], argv[3], std::stod(argv[4]), std::stoi(argv[5]));
    if (mode == "run" && argc == 3) return run(argv[2]);
    std::fprintf(stderr, "usage: anki_bench prepare <work> <media> <seconds> <n> | run <work>\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "anki_bench: %s\n", e.what());
    return 1;
  }
}
