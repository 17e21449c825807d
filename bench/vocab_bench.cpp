// Vocabulary store: the page and count of the vocabulary list, the full listing of a pair, the
// bulk delete, coverage of a book and the word tokenizer, on generated data with fixed seeds.
// After the Google Benchmark runs, the unfiltered page and count are compared with the same SQL
// run by the sqlite3 shell on the same file, the two sides interleaved.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "db/db.h"
#include "vocab/vocab.h"

namespace {

// Measures the vocabulary functions on SQLite databases filled with generated rows. Each BenchDb
// lives in a folder from make_temp_dir and is filled through word_list and fill_vocabulary; the
// page and count benchmarks share the one page_db holds, while those for the pair listing, the
// delete and the coverage build their own. The tokenizer benchmarks need no database and share one
// text. main runs the registered benchmarks first, then times the page and count again on page_db
// in turns with the sqlite3 shell, which reads the same file.
std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vocab-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

// A database in its own folder, removed with the object.
struct BenchDb {
  BenchDb() : dir(make_temp_dir()), pool(db::init_database(dir)) {}
  ~BenchDb() {
    // The pool lets go of the database before the folder that holds its files is removed.
    pool.reset();
    std::filesystem::remove_all(dir);
  }
  // Must stay declared before pool: members are initialised in this order, and opening the pool
  // needs the folder.
  std::filesystem::path dir;
  std::shared_ptr<db::Pool> pool;
};

std::string random_word(std::mt19937& rng, int min_len, int max_len) {
  // Both ends of each range are included, so letter gives 0 to 25, 'a' to 'z'.
  std::uniform_int_distribution<int> length(min_len, max_len), letter(0, 25);
  std::string word;
  for (int i = length(rng); i > 0; --i) word += static_cast<char>('a' + letter(rng));
  return word;
}

// Distinct lower-case words, the same list for every run.
std::vector<std::string> word_list(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> words;
  std::unordered_set<std::string> seen;
  while (words.size() < count) {
    std::string word = random_word(rng, 3, 10);
    // A repeated word is dropped and the loop draws again, so the result has exactly count words.
    // The set takes a copy first; only then is the word moved into the list.
    if (seen.insert(word).second) words.push_back(std::move(word));
  }
  return words;
}

// `words` x `targets` rows with random status and update times; optionally a long definition.
void fill_vocabulary(db::Pool& pool, const std::vector<std::string>& words, const std::vector<std::string>& targets,
                     const std::string& source, size_t definition_bytes) {
  std::mt19937 rng(7);
  // Status 3 falls on about a third of the rows, and the unfiltered page and count leave that
  // status out, so they have rows to skip.
  std::uniform_int_distribution<int> status(1, 3), stamp(1'000'000, 2'000'000);
  std::string definition(definition_bytes, 'd');
  auto conn = pool.get();
  // One transaction holds all the rows, so filling costs one commit and not one for each row.
  auto tx = conn->begin_immediate();
  auto& insert = conn->cached(
      "INSERT INTO vocabulary (word, source_lang, target_lang, status, definition, updated_at)"
      " VALUES (?, ?, ?, ?, ?, ?)");
  for (const std::string& target : targets)
    for (const std::string& word : words)
      insert.run(word, source, target, status(rng),
                 definition_bytes ? std::optional<std::string>(definition) : std::nullopt, stamp(rng));
  tx.commit();
}

// 100,000 rows: 33,334 words for three target languages.
BenchDb& page_db() {
  // Owned by a static so the folder goes at exit.
  static std::unique_ptr<BenchDb> bench = [] {
    auto b = std::make_unique<BenchDb>();
    // 33,334 words times 3 targets are 100,002 rows. Each word appears once for each target, which
    // gives the page and count queries duplicates to fold.
    fill_vocabulary(*b->pool, word_list(33'334, 1), {"en", "fr", "es"}, "de", 0);
    return b;
  }();
  return *bench;
}

void BM_VocabPageDefault(benchmark::State& state) {
  // The first caller builds the database here, before the timing loop starts, so filling it is not
  // measured. The benchmarks that share it must only read, since main times the same rows
  // afterwards.
  db::Pool& pool = *page_db().pool;
  for (auto _ : state) benchmark::DoNotOptimize(vocab::get_vocab_page(pool, {}));
}
BENCHMARK(BM_VocabPageDefault)->Unit(benchmark::kMillisecond);

void BM_VocabPageSearchTwoLetters(benchmark::State& state) {
  db::Pool& pool = *page_db().pool;
  for (auto _ : state)
    benchmark::DoNotOptimize(vocab::get_vocab_page(pool, {.filter = {.source_lang = "de", .search = "ab"}}));
}
BENCHMARK(BM_VocabPageSearchTwoLetters)->Unit(benchmark::kMillisecond);

void BM_VocabPageSortByWord(benchmark::State& state) {
  db::Pool& pool = *page_db().pool;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        vocab::get_vocab_page(pool, {.filter = {.source_lang = "de"}, .sort_by = "word", .sort_dir = "asc"}));
}
BENCHMARK(BM_VocabPageSortByWord)->Unit(benchmark::kMillisecond);

void BM_VocabCountSearchTwoLetters(benchmark::State& state) {
  db::Pool& pool = *page_db().pool;
  for (auto _ : state)
    benchmark::DoNotOptimize(vocab::count_vocab_filtered(pool, {.source_lang = "de", .search = "ab"}));
}
BENCHMARK(BM_VocabCountSearchTwoLetters)->Unit(benchmark::kMillisecond);

void BM_VocabCountAll(benchmark::State& state) {
  db::Pool& pool = *page_db().pool;
  for (auto _ : state) benchmark::DoNotOptimize(vocab::count_vocab_filtered(pool, {}));
}
BENCHMARK(BM_VocabCountAll)->Unit(benchmark::kMillisecond);

// 50,000 rows of one pair with 300-byte definitions.
void BM_VocabForLangPair(benchmark::State& state) {
  BenchDb bench;
  fill_vocabulary(*bench.pool, word_list(50'000, 2), {"en"}, "de", 300);
  for (auto _ : state) {
    auto rows = vocab::get_vocab_for_lang_pair(*bench.pool, "de", "en");
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * 50'000);
}
BENCHMARK(BM_VocabForLangPair)->Unit(benchmark::kMillisecond);

// 50,000 rows, each with 2 sentences and 3 surface forms; every iteration deletes all of them.
void BM_VocabDeleteFiltered(benchmark::State& state) {
  BenchDb bench;
  fill_vocabulary(*bench.pool, word_list(50'000, 3), {"en"}, "nl", 0);
  // One status for all rows keeps the random ones from mattering to the delete. The inserts then
  // add 100,000 sentences and 150,000 surface forms.
  bench.pool->get()->execute(
      "UPDATE vocabulary SET status = 1;"
      "INSERT INTO vocab_example_sentences (vocab_id, sentence) SELECT id, 'one ' || word FROM vocabulary;"
      "INSERT INTO vocab_example_sentences (vocab_id, sentence) SELECT id, 'two ' || word FROM vocabulary;"
      "INSERT INTO vocab_surface_forms (surface, source_lang, target_lang, lemma_vocab_id)"
      " SELECT word || s.x, 'nl', 'en', id FROM vocabulary, (SELECT 'a' AS x UNION SELECT 'b' UNION SELECT 'c') s;");
  for (auto _ : state) {
    benchmark::DoNotOptimize(vocab::delete_vocab_filtered(*bench.pool, {.source_lang = "nl"}));
    state.PauseTiming();
    // Clearing deleted_at in the three tables brings the rows back, so the next iteration again
    // has 50,000 to delete. The timer is paused because this costs time that is not the delete's.
    bench.pool->get()->execute(
        "UPDATE vocabulary SET deleted_at = NULL; UPDATE vocab_example_sentences SET deleted_at = NULL;"
        "UPDATE vocab_surface_forms SET deleted_at = NULL;");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 50'000);
}
// The count is fixed because the library would otherwise choose it from the timed part alone, and
// the untimed restore could make the run very long.
BENCHMARK(BM_VocabDeleteFiltered)->Unit(benchmark::kMillisecond)->Iterations(5);

// About 1 MB of English-like text (180k tokens over 15k distinct words, the frequent ones
// far more often) in 2,000 blocks, against 30,000 vocabulary words.
void BM_VocabBookCoverage(benchmark::State& state) {
  BenchDb bench;
  std::vector<std::string> words = word_list(30'000, 4);
  // The text draws only on the second half of the vocabulary, so its words are all found there and
  // the other 15,000 are never met.
  std::vector<std::string> text_words(words.begin() + 15'000, words.end());
  words.resize(30'000);
  fill_vocabulary(*bench.pool, words, {"en"}, "en", 0);
  std::mt19937 rng(5);
  // Rank 0 is the likeliest and the mean is about 2,000. A rank of 15,000 or more comes up about
  // once in 1,800 draws, and the modulo below wraps it round to a frequent word.
  std::geometric_distribution<size_t> rank(0.0005);
  {
    // The braces around this part end the transaction and give up the connection before the
    // measured calls use the pool.
    auto conn = bench.pool->get();
    auto tx = conn->begin_immediate();
    conn->cached("INSERT INTO books (id, source_path, language) VALUES ('b', 'p', 'en-GB')").run();
    auto& block = conn->cached("INSERT INTO book_blocks (book_id, idx, kind, text) VALUES ('b', ?, 'paragraph', ?)");
    size_t bytes = 0;
    // Stops at the first block that brings the text to 1,000,000 bytes. Ninety words of 6.5
    // letters on average, with separators, are about 680 bytes a block.
    for (int idx = 0; bytes < 1'000'000; ++idx) {
      std::string text;
      for (int i = 0; i < 90; ++i) {
        const std::string& word = text_words[rank(rng) % text_words.size()];
        // Capitalised in place: g++ 12 at -O3 reports a false overlap in std::string + std::string&&.
        if (i % 12 == 0) {
          // Subtracting 32 turns 'a' to 'z' into capitals, which holds because word_list makes
          // only those letters.
          text += static_cast<char>(word[0] - 32);
          // With a std::string argument the 1 is a start position, not a length: this appends all
          // but the first letter.
          text.append(word, 1);
        } else {
          text += word;
        }
        text += i % 15 == 14 ? ". " : " ";
      }
      bytes += text.size();
      block.run(idx, text);
    }
    tx.commit();
  }
  vocab::UninstalledLanguageSupport lang;
  for (auto _ : state) benchmark::DoNotOptimize(vocab::get_books_vocab_coverage(*bench.pool, lang, {"b"}));
}
BENCHMARK(BM_VocabBookCoverage)->Unit(benchmark::kMillisecond);

// 10 MB of mixed Latin (with apostrophes and hyphens), Cyrillic, Greek and CJK text.
const std::string& mixed_text() {
  // Built once, so both tokenizer benchmarks read the same bytes and whichever runs first builds
  // it before its timing loop.
  static const std::string text = [] {
    const std::vector<std::string> words = {"The",           "house",     "don't",      "mother-in-law", "l'homme",
                                            "Straße",        "été",       "Москва",     "дом",           "СЛОВО",
                                            "ΟΔΟΣ",          "λόγος",     "東京タワー", "日本語",        "ことば",
                                            "rock-'n'-roll", "abc123def", "İstanbul",   "naïve"};
    std::mt19937 rng(6);
    std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
    std::string out;
    while (out.size() < 10'000'000) {
      out += words[pick(rng)];
      // A second draw picks the separator: of the indexes 0 to 18, 0, 7 and 14 give a comma, about
      // one word in six.
      out += pick(rng) % 7 == 0 ? ", " : " ";
    }
    return out;
  }();
  return text;
}

void BM_TokenizeWords(benchmark::State& state) {
  const std::string& text = mixed_text();
  for (auto _ : state) benchmark::DoNotOptimize(vocab::tokenize_words(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TokenizeWords)->Unit(benchmark::kMillisecond);

// The peer: the same word pattern and lower-casing through ICU's regular-expression engine.
void BM_TokenizeWordsIcuRegexPeer(benchmark::State& state) {
  const std::string& text = mixed_text();
  UErrorCode status = U_ZERO_ERROR;
  // Compiled outside the loop, so the peer is not charged for the pattern.
  icu::RegexMatcher matcher(
      icu::UnicodeString::fromUTF8("\\p{L}[\\p{L}'\\x{2018}\\x{2019}\\-]*(?:['\\x{2018}\\x{2019}\\-]\\p{L}+)*"), 0,
      status);
  for (auto _ : state) {
    // The conversion to UTF-16 is timed, since the engine cannot work on UTF-8 text directly here.
    // The matcher keeps a reference to input, which therefore has to live until the last find.
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    matcher.reset(input);
    std::unordered_set<std::string> seen;
    std::vector<std::string> out;
    while (matcher.find(status)) {
      icu::UnicodeString match = matcher.group(status);
      // The root locale keeps the result independent of the machine's language settings.
      match.toLower(icu::Locale::getRoot());
      std::string word;
      match.toUTF8String(word);
      // Keeps the first occurrence of each word, in text order.
      if (seen.insert(word).second) out.push_back(std::move(word));
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TokenizeWordsIcuRegexPeer)->Unit(benchmark::kMillisecond)->Iterations(2);

// The statements get_vocab_page and count_vocab_filtered prepare with no filter and the default
// order, written out for the shell.
constexpr const char* kPageSql =
    "SELECT v.id, v.word, v.source_lang, v.target_lang, v.status, v.definition, v.phonetic, v.lesson_id,"
    " v.created_at, v.updated_at FROM vocabulary v WHERE 1=1 AND v.deleted_at IS NULL AND v.status != 3"
    " AND NOT EXISTS (SELECT 1 FROM vocabulary w WHERE 1=1 AND w.deleted_at IS NULL AND w.status != 3"
    " AND w.word = v.word AND w.source_lang = v.source_lang"
    " AND (w.updated_at > v.updated_at OR (w.updated_at = v.updated_at AND w.id < v.id)))"
    " ORDER BY v.updated_at DESC LIMIT 100 OFFSET 0;";
// Grouping by word and source language counts a word once however many targets it has. In page_db
// a word drops out only when all three of its rows have status 3, about one in 27, which leaves
// some 32,100 of 33,334.
constexpr const char* kCountSql =
    "SELECT COUNT(*) FROM (SELECT 1 FROM vocabulary v WHERE 1=1 AND v.deleted_at IS NULL AND v.status != 3"
    " GROUP BY v.word, v.source_lang);";

struct Spread {
  double median, min, max;
};

// Takes a copy, because it sorts. The list must not be empty; with the 35 samples used here, index
// 17 is the exact middle.
Spread spread_of(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front(), ms.back()};
}

// Runs `sql` `times` times in one sqlite3 shell on `file`; returns the shell's wall time of each.
// The script goes beside the database, in the benchmark's own folder.
std::vector<double> shell_times(const std::filesystem::path& file, const char* sql, int times) {
  const std::filesystem::path script = file.parent_path() / "peer.sql";
  {
    // The stream has to close at the end of this block, so that the whole script is on disk before
    // the shell reads it.
    std::ofstream out(script);
    // Rows are discarded, so printing them to a terminal or pipe is not measured; the reader below
    // counts on the "Run Time" lines still reaching the pipe.
    out << ".timer on\n.output /dev/null\n";
    for (int i = 0; i < times; ++i) out << sql << "\n";
  }
  const std::string full = fmt::format("sqlite3 -readonly '{}' < '{}'", file.string(), script.string());
  std::vector<double> ms;
  FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) return ms;
  char line[256];
  while (std::fgets(line, sizeof line, pipe)) {
    double real = 0;
    // The shell reports seconds: "real 0.012" becomes 12 ms. Other lines are ignored.
    if (std::sscanf(line, "Run Time: real %lf", &real) == 1) ms.push_back(real * 1000.0);
  }
  // A failed shell yields an empty list even if some times were read, which the caller notices by
  // the size.
  if (::pclose(pipe) != 0) ms.clear();
  return ms;
}

template <class Fn>
double time_ms(Fn fn) {
  auto start = std::chrono::steady_clock::now();
  // The result is a temporary destroyed at the end of this statement, so freeing it is part of the
  // time.
  benchmark::DoNotOptimize(fn());
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

template <class Fn>
void compare_with_shell(const char* label, const std::filesystem::path& file, const char* sql, Fn fn) {
  // Taking turns, 5 runs a side in each of 7 rounds, spreads a slow spell of the machine over both
  // sides; each ends with 35 samples.
  constexpr int kRounds = 7, kPerRound = 5;
  std::vector<double> ours, peer;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kPerRound; ++i) ours.push_back(time_ms(fn));
    std::vector<double> shell = shell_times(file, sql, kPerRound);
    // Any missing time abandons this comparison without a ratio, but the program goes on to the
    // next one.
    if (shell.size() != kPerRound) {
      fmt::print("{}: the sqlite3 shell failed on {}\n", label, file.string());
      return;
    }
    peer.insert(peer.end(), shell.begin(), shell.end());
  }
  Spread a = spread_of(ours), b = spread_of(peer);
  fmt::print(
      "{:<34} median {:7.2f} ms ({:.2f}..{:.2f})  sqlite3 shell {:7.2f} ms ({:.2f}..{:.2f})  ratio {:.2f}"
      "  (goal under 50 ms)\n",
      label, a.median, a.min, a.max, b.median, b.min, b.max, b.median > 0 ? a.median / b.median : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  // Removes the library's own flags from argv; whatever is left over is an error.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // When a command-line filter skipped the benchmarks that use this database, it is built here.
  BenchDb& page = page_db();
  const std::filesystem::path file = page.dir / "tavesh.db";
  fmt::print("== vocabulary list of 100,000 rows, no filter, beside the sqlite3 shell on the same file\n");
  compare_with_shell("page (100 rows, latest first)", file, kPageSql,
                     [&] { return vocab::get_vocab_page(*page.pool, {}); });
  compare_with_shell("count", file, kCountSql, [&] { return vocab::count_vocab_filtered(*page.pool, {}); });
  return 0;
}
