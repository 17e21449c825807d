// Japanese support figures (run by japanese_bench.sh):
//   japanese_bench tokenize <unidic dir> <work dir>
//     1,000,000 characters of Japanese text through our analyser and through the `mecab`
//     command line on the same dictionary, five runs each, interleaved; median, spread, ratio.
//   japanese_bench lemmatize <packs dir> <code> <work dir>
//     1,000,000 words through batch_lemmatize on the language's pack (a synthetic pack when the
//     folder has none), five runs; words per second and the memory the loaded pack adds.
// Everything it writes goes to <work dir>, which the script removes.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "japanese/analyser.h"
#include "japanese/fst_writer.h"
#include "japanese/japanese.h"
#include "japanese/lemma_table.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Summary {
  double median, min, max;
};
Summary summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

long rss_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return 0;
}

// Runs argv with stdin and stdout redirected to files; returns the exit status.
int run_redirected(std::vector<std::string> argv, const std::string& in, const std::string& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Sentences over the test dictionary's words (and unknown words), one per line.
std::vector<std::string> japanese_lines(size_t characters) {
  const char* sentences[] = {"私は本を読む。",       "猫が好き。",           "学生だ。",
                             "食べさせた。",         "行かなかった。",       "高いです。",
                             "私はiPhoneで本を読む。", "日本のページを見ます。", "サーヴィスは高い。"};
  std::vector<std::string> lines;
  std::mt19937 rng(7);
  size_t chars = 0;
  while (chars < characters) {
    std::string line;
    for (int i = 0; i < 8; ++i) line += sentences[rng() % std::size(sentences)];
    for (size_t i = 0; i < line.size(); ++i)
      if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++chars;
    lines.push_back(std::move(line));
  }
  return lines;
}

int tokenize(const std::string& dict, const std::string& work) {
  const auto lines = japanese_lines(1'000'000);
  const std::string text_path = work + "/text.txt";
  {
    std::ofstream out(text_path);
    for (const auto& l : lines) out << l << '\n';
  }
  japanese::Analyser analyser;
  analyser.set_dict_path(dict);
  const double load = seconds([&] { analyser.init(std::nullopt); });
  size_t tokens = 0;
  std::vector<double> ours, theirs;
  for (int run = 0; run < 5; ++run) {
    ours.push_back(seconds([&] {
      tokens = 0;
      for (const auto& l : lines) tokens += analyser.tokenize(l).size();
    }));
    theirs.push_back(seconds([&] {
      if (run_redirected({"mecab", "-r", "/dev/null", "-d", dict}, text_path, work + "/mecab.out") != 0)
        throw std::runtime_error("mecab failed");
    }));
  }
  const Summary a = summarise(ours), b = summarise(theirs);
  fmt::print("tokenize 1,000,000 characters ({} lines, {} tokens), dictionary {} (load {:.3f} s)\n", lines.size(),
             tokens, dict, load);
  fmt::print("  ours  median {:.3f} s (spread {:.3f}-{:.3f})  {:.0f} chars/s\n", a.median, a.min, a.max,
             1e6 / a.median);
  fmt::print("  mecab median {:.3f} s (spread {:.3f}-{:.3f})  {:.0f} chars/s\n", b.median, b.min, b.max,
             1e6 / b.median);
  fmt::print("  ratio ours/mecab {:.2f} (goal: at most 1.20)\n", a.median / b.median);
  return 0;
}

int lemmatize(const std::string& packs, const std::string& code, const std::string& work) {
  std::filesystem::path dir = packs;
  std::vector<std::string> forms;
  if (!std::filesystem::exists(dir / (code + ".fst"))) {
    // A synthetic pack of 500,000 forms over 100,000 lemmas.
    dir = work + "/lemmas";
    std::filesystem::create_directories(dir);
    std::map<std::string, std::string> pack;
    for (int i = 0; i < 100'000; ++i) {
      const std::string lemma = fmt::format("wort{:x}", i * 7919);
      for (const char* ending : {"", "e", "en", "er", "es"}) pack[lemma + ending] = lemma;
    }
    japanese::write_lemma_pack(dir, code, pack);
    fmt::print("no {} pack in {}: using a synthetic pack of {} forms\n", code, packs, pack.size());
  }
  auto probe = japanese::open_lemma_table(dir / (code + ".fst"), dir / (code + ".lemmas"), code);
  probe->map().for_each([&](std::string_view key, uint64_t) {
    forms.emplace_back(key);
    return forms.size() < 200'000;
  });
  probe.reset();
  std::mt19937 rng(11);
  std::vector<std::string> words;
  words.reserve(1'000'000);
  for (int i = 0; i < 1'000'000; ++i) {
    std::string w = forms[rng() % forms.size()];
    if (i % 5 == 0) w += "x";  // a fifth are not in the pack
    if (i % 3 == 0 && !w.empty()) w[0] = char(std::toupper(static_cast<unsigned char>(w[0])));
    words.push_back(std::move(w));
  }

  const long before = rss_kib("VmRSS:");
  japanese::LemmaState state;
  japanese::acquire_lemma_table(state, dir, code);
  std::vector<double> times;
  times.reserve(5);
  size_t found = 0;
  for (int run = 0; run < 5; ++run)
    times.push_back(seconds([&] { found = japanese::batch_lemmatize(state, words, code).size(); }));
  const long after = rss_kib("VmRSS:");
  const Summary s = summarise(times);
  fmt::print("lemmatize 1,000,000 words ({}, {} distinct lemmas differing from the word)\n", code, found);
  fmt::print("  median {:.3f} s (spread {:.3f}-{:.3f})  {:.0f} words/s\n", s.median, s.min, s.max, 1e6 / s.median);
  fmt::print("  pack files {:.1f} MiB; resident memory added by the loaded pack and lookups {:.1f} MiB (peak "
             "process {:.1f} MiB)\n",
             double(std::filesystem::file_size(dir / (code + ".fst")) +
                    std::filesystem::file_size(dir / (code + ".lemmas"))) /
                 (1 << 20),
             double(after - before) / 1024, double(rss_kib("VmHWM:")) / 1024);
  japanese::unref_lemma_table(state, code);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "tokenize" && argc == 4) return tokenize(argv[2], argv[3]);
    if (mode == "lemmatize" && argc == 5) return lemmatize(argv[2], argv[3], argv[4]);
  } catch (const std::exception& e) {
    fmt::print(stderr, "japanese_bench: {}\n", e.what());
    return 1;
  }
  std::fputs("usage: japanese_bench tokenize <unidic dir> <work dir> | lemmatize <packs dir> <code> <work dir>\n",
             stderr);
  return 2;
}
