// Japanese support figures (run by japanese_bench.sh):
//   japanese_bench tokenize <varnook-invoke> <data dir> <unidic dir> <text file> <work dir> [<earlier invoke>]
//     The paragraphs of a text (one a line) through the app's own command, a fresh
//     `varnook-invoke batch_tokenize_japanese -` from exec reading them on its standard input,
//     against a fresh `mecab` on the same dictionary and the same text: whole process on both
//     sides (start, dictionary load, analysis, output to a file), seven runs each, interleaved;
//     median and spread of the wall time, the processor time and the peak resident memory, and
//     their ratios. With an earlier varnook-invoke (another build), it runs as a third side in the
//     same rounds, and its answer must be the same bytes.
//     The analyser's UniDic folder is <data dir>/com.tollenvaart.varnook/dictionaries/....
//   japanese_bench lemmatize <packs dir> <code> <work dir>
//     1,000,000 words through batch_lemmatize on the language's pack (a synthetic pack when the
//     folder has none), five runs; words per second and the memory the loaded pack adds. Beside
//     it, in the same rounds, the same pack and words under a code no language's rules apply to
//     ("xx"): what the language's rules (German compounds on the fifth of words the pack lacks)
//     cost over the plain lookup.
// Everything it writes goes to <work dir>, which the script removes.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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

#include "japanese/fst_writer.h"
#include "japanese/japanese.h"
#include "japanese/lemma_table.h"
#include "shell/json.h"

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

struct RunResult {
  int status = -1;
  double seconds = 0;
  double cpu_seconds = 0;  // user + system
  double peak_mib = 0;
};

// Runs argv from exec with stdin and stdout redirected to files and the given extra environment;
// its wall time and its peak resident memory (the kernel's high-water mark of the child).
RunResult run_measured(std::vector<std::string> argv, const std::vector<std::string>& env_extra, const std::string& in,
                       const std::string& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_strings(env_extra);
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  std::vector<char*> env;
  env.reserve(env_strings.size() + 1);
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  RunResult result;
  pid_t pid = 0;
  const auto t0 = Clock::now();
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return result;
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  result.status = status;
  result.peak_mib = double(usage.ru_maxrss) / 1024;  // KiB on Linux
  auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  result.cpu_seconds = secs(usage.ru_utime) + secs(usage.ru_stime);
  return result;
}

int tokenize(const std::string& invoke, const std::string& data, const std::string& dict, const std::string& text_path,
             const std::string& work, const std::string& earlier) {
  // The same paragraphs as the command's argument: {"texts": [one string a line]}.
  std::ifstream text(text_path);
  std::vector<std::string> lines;
  size_t bytes = 0;
  for (std::string line; std::getline(text, line);) {
    bytes += line.size() + 1;
    lines.push_back(std::move(line));
  }
  const std::string args_path = work + "/args.json";
  {
    std::ofstream out(args_path);
    out << shell::write_json(shell::Json{{"texts", lines}});
  }
  const std::vector<std::string> ours_env{"XDG_DATA_HOME=" + data, "HOME=" + work};
  std::vector<double> ours_s, theirs_s, ours_cpu, theirs_cpu, ours_mib, theirs_mib, old_s, old_cpu, old_mib;
  size_t tokens = 0;
  const int sides = earlier.empty() ? 2 : 3;
  for (int run = 0; run < 7; ++run) {
    // Rotate which side goes first, so none always finds the page cache as another left it.
    for (int turn = 0; turn < sides; ++turn) {
      const int side = (turn + run) % sides;
      if (side == 2) {
        RunResult r = run_measured({earlier, "batch_tokenize_japanese", "-"}, ours_env, args_path, work + "/old.out");
        if (r.status != 0) throw std::runtime_error("the earlier varnook-invoke failed; see " + work + "/old.out");
        old_s.push_back(r.seconds);
        old_cpu.push_back(r.cpu_seconds);
        old_mib.push_back(r.peak_mib);
      } else if (side == 0) {
        RunResult r = run_measured({invoke, "batch_tokenize_japanese", "-"}, ours_env, args_path, work + "/ours.out");
        if (r.status != 0) throw std::runtime_error("varnook-invoke failed; see " + work + "/ours.out");
        ours_s.push_back(r.seconds);
        ours_cpu.push_back(r.cpu_seconds);
        ours_mib.push_back(r.peak_mib);
      } else {
        RunResult r = run_measured({"mecab", "-r", "/dev/null", "-d", dict}, {}, text_path, work + "/mecab.out");
        if (r.status != 0) throw std::runtime_error("mecab failed");
        theirs_s.push_back(r.seconds);
        theirs_cpu.push_back(r.cpu_seconds);
        theirs_mib.push_back(r.peak_mib);
      }
    }
  }
  const auto read_all = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  {
    const std::string answer = read_all(work + "/ours.out");
    if (!earlier.empty() && read_all(work + "/old.out") != answer)
      throw std::runtime_error("the two builds answered differently; see " + work);
    for (size_t at = answer.find("\"byteStart\""); at != std::string::npos; at = answer.find("\"byteStart\"", at + 1))
      ++tokens;
  }
  const Summary a = summarise(ours_s), b = summarise(theirs_s);
  const Summary ac = summarise(ours_cpu), bc = summarise(theirs_cpu);
  const Summary am = summarise(ours_mib), bm = summarise(theirs_mib);
  fmt::print("tokenize {} bytes of Japanese ({} paragraphs, {} tokens), dictionary {}\n", bytes, lines.size(), tokens,
             dict);
  fmt::print(
      "  whole process from exec, 7 runs each, interleaved: wall time, processor time (user + system), peak "
      "resident memory; median (spread)\n");
  const auto row = [](const char* name, const Summary& t, const Summary& c, const Summary& m) {
    fmt::print("  {:<40} {:.3f} s ({:.3f}-{:.3f})  cpu {:.3f} s ({:.3f}-{:.3f})  {:.1f} MiB ({:.1f}-{:.1f})\n", name,
               t.median, t.min, t.max, c.median, c.min, c.max, m.median, m.min, m.max);
  };
  row("varnook-invoke batch_tokenize_japanese", a, ac, am);
  if (!earlier.empty())
    row("earlier varnook-invoke (same command)", summarise(old_s), summarise(old_cpu), summarise(old_mib));
  row("mecab", b, bc, bm);
  fmt::print("  ratio wall {:.2f} (goal: at most 1.20), cpu {:.2f}, peak memory {:.2f} (goal: at most 1.50)\n",
             a.median / b.median, ac.median / bc.median, am.median / bm.median);
  if (!earlier.empty())
    fmt::print("  earlier build: ratio wall {:.2f}, cpu {:.2f}, peak memory {:.2f}; the same answer bytes\n",
               summarise(old_s).median / b.median, summarise(old_cpu).median / bc.median,
               summarise(old_mib).median / bm.median);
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

  // The plain side: the same files under a code without rules or corrections.
  const std::filesystem::path plain_dir = std::filesystem::path(work) / "plain";
  std::filesystem::create_directories(plain_dir);
  std::filesystem::create_symlink(std::filesystem::absolute(dir / (code + ".fst")), plain_dir / "xx.fst");
  std::filesystem::create_symlink(std::filesystem::absolute(dir / (code + ".lemmas")), plain_dir / "xx.lemmas");

  const long before = rss_kib("VmRSS:");
  japanese::LemmaState state;
  japanese::acquire_lemma_table(state, dir, code);
  const long after = rss_kib("VmRSS:");
  japanese::acquire_lemma_table(state, plain_dir, "xx");
  std::vector<double> times, plain_times;
  times.reserve(5);
  plain_times.reserve(5);
  size_t found = 0, plain_found = 0;
  for (int run = 0; run < 5; ++run) {
    times.push_back(seconds([&] { found = japanese::batch_lemmatize(state, words, code).size(); }));
    plain_times.push_back(seconds([&] { plain_found = japanese::batch_lemmatize(state, words, "xx").size(); }));
  }
  const Summary s = summarise(times), plain = summarise(plain_times);
  fmt::print("lemmatize 1,000,000 words ({}, {} distinct lemmas differing from the word)\n", code, found);
  fmt::print("  median {:.3f} s (spread {:.3f}-{:.3f})  {:.0f} words/s\n", s.median, s.min, s.max, 1e6 / s.median);
  fmt::print(
      "  same pack without the language's rules: median {:.3f} s (spread {:.3f}-{:.3f}), {} lemmas; ratio {:.2f}\n",
      plain.median, plain.min, plain.max, plain_found, s.median / plain.median);
  fmt::print(
      "  pack files {:.1f} MiB; resident memory added by loading the pack {:.1f} MiB (peak "
      "process {:.1f} MiB)\n",
      double(std::filesystem::file_size(dir / (code + ".fst")) + std::filesystem::file_size(dir / (code + ".lemmas"))) /
          (1 << 20),
      double(after - before) / 1024, double(rss_kib("VmHWM:")) / 1024);
  japanese::unref_lemma_table(state, code);
  japanese::unref_lemma_table(state, "xx");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "tokenize" && (argc == 7 || argc == 8))
      return tokenize(argv[2], argv[3], argv[4], argv[5], argv[6], argc == 8 ? argv[7] : "");
    if (mode == "lemmatize" && argc == 5) return lemmatize(argv[2], argv[3], argv[4]);
  } catch (const std::exception& e) {
    fmt::print(stderr, "japanese_bench: {}\n", e.what());
    return 1;
  }
  std::fputs(
      "usage: japanese_bench tokenize <varnook-invoke> <data dir> <unidic dir> <text file> <work dir> [<earlier "
      "invoke>]\n"
      "       japanese_bench lemmatize <packs dir> <code> <work dir>\n",
      stderr);
  return 2;
}
