// Whether word lookup ever answers from a dictionary file that was replaced or deleted. One
// process looks a word up every 20 ms while the dictionary that holds it is re-imported (each
// version says "editionN" in its one article) or deleted and installed again:
//   1. in this process (the lookups and the imports share one cache of open files);
//   2. by another process on the same data folder (varnook-invoke, as a second instance would).
// Per change it counts whether a lookup that started after the change had returned still
// answered as before it (stale), and lookups that failed. Also the cost of the two ways to see a
// change made by another process: SQLite's data_version on a kept connection, and a stat of the
// database's write-ahead log.
//
//   registry_stale <varnook-invoke> [changes]     (XDG_DATA_HOME etc. point at a fresh folder)

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "db/db.h"
#include "dictdata/dictdata.h"
#include "dictionary/dictionary.h"
#include "japanese/japanese.h"
#include "shell/shell.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class NoOnline final : public dictionary::OnlineLookup {
 public:
  db::LookupResult lookup(const std::string&, const std::string&, const std::string&) const override {
    throw shell::Error("offline");
  }
};

// A dictd dictionary of one word whose article names its version, in a folder of its own; the
// same file names each time, so every version installs over the one before.
fs::path write_version(const fs::path& root, int version) {
  const fs::path folder = root / fmt::format("v{}", version);
  fs::create_directories(folder);
  const std::string article = fmt::format("stale\n   edition{} of the word\n", version);
  std::ofstream(folder / "stale.dict", std::ios::binary) << article;
  const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::ofstream(folder / "stale.index") << "stale\tA\t" << digits[article.size() / 64] << digits[article.size() % 64]
                                        << "\n";
  return folder / "stale.index";
}

// -1: no entry; -2: failed; else the version the answer shows.
struct Answer {
  Clock::time_point start;
  int version = -1;
  std::string error;
};

int version_of(const db::LookupResult& r) {
  static const std::regex edition("edition([0-9]+)");
  int version = -1;
  for (const db::DictEntry& e : r.entries) {
    std::smatch m;
    if (std::regex_search(e.senses, m, edition)) version = std::max(version, std::stoi(m[1]));
  }
  return version;
}

struct World {
  shell::Paths paths = shell::Paths::from_environment();
  std::shared_ptr<db::Pool> pool = db::init_database(paths.data_dir);
  dictionary::DictConnections connections;
  japanese::LemmaState lemmas;
  NoOnline online;
  shell::NullEmitter events;

  Answer look() {
    Answer a{Clock::now()};
    try {
      a.version = version_of(
          dictionary::lookup_word(paths, *pool, connections, lemmas, online,
                                  {.word = "stale", .source_lang = "en", .target_lang = "de", .offline_only = true}));
    } catch (const std::exception& e) {
      a.version = -2;
      a.error = e.what();
    }
    return a;
  }
};

// Looks the word up every 20 ms until stopped.
class Looker {
 public:
  explicit Looker(World& w)
      : thread_([this, &w] {
          while (!stop_) {
            Answer a = w.look();
            {
              std::lock_guard lock(mu_);
              answers_.push_back(std::move(a));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  std::vector<Answer> finish() {
    stop_ = true;
    thread_.join();
    return answers_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Answer> answers_;
  std::thread thread_;
};

// A change: when it began and when it had returned, and the version a lookup that starts between
// its return and the next change's beginning must show (-1: none).
struct Change {
  Clock::time_point began;
  Clock::time_point done;
  int expected;
};

struct Tally {
  int changes = 0;
  int stale_changes = 0;  // changes after which some lookup still answered as before
  int stale_answers = 0;
  int failed = 0;
  std::string first_failure;
  int stale_at_end = 0;  // 1 when the last lookup, after everything, is stale
  std::string first_stale;
};

Tally judge(const std::vector<Change>& changes, const std::vector<Answer>& answers, const Answer& last) {
  Tally t;
  t.changes = static_cast<int>(changes.size());
  for (size_t c = 0; c < changes.size(); ++c) {
    const auto until = c + 1 < changes.size() ? changes[c + 1].began : Clock::time_point::max();
    bool stale = false;
    for (const Answer& a : answers) {
      if (a.start <= changes[c].done || a.start >= until || a.version == -2) continue;
      if (a.version != changes[c].expected) {
        stale = true;
        if (t.stale_answers == 0)
          t.first_stale =
              fmt::format("expected {}, answered {}, {:.1f} ms after the change", changes[c].expected, a.version,
                          std::chrono::duration<double, std::milli>(a.start - changes[c].done).count());
        ++t.stale_answers;
      }
    }
    t.stale_changes += stale ? 1 : 0;
  }
  for (const Answer& a : answers) {
    if (a.version != -2) continue;
    if (t.failed++ == 0) t.first_failure = a.error;
  }
  t.stale_at_end = !changes.empty() && last.version != changes.back().expected ? 1 : 0;
  return t;
}

void print(const char* name, const Tally& t, const Answer& last) {
  fmt::print("{}: {} of {} changes stale ({} stale answers), {} lookups failed, last lookup after all: {}\n", name,
             t.stale_changes, t.changes, t.stale_answers, t.failed,
             last.version == -2   ? "failed"
             : last.version == -1 ? "no entry"
                                  : fmt::format("edition{}", last.version));
  if (!t.first_failure.empty()) fmt::print("  first failure: {}\n", t.first_failure);
  if (!t.first_stale.empty()) fmt::print("  first stale answer: {}\n", t.first_stale);
}

int run_invoke(const std::string& invoke, const std::string& command, const std::string& args) {
  std::vector<std::string> argv_s{invoke, command, args};
  std::vector<char*> argv;
  argv.reserve(argv_s.size() + 1);
  for (std::string& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, invoke.c_str(), &actions, nullptr, argv.data(), environ) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string import_args(const fs::path& index) {
  return fmt::format(R"({{"filePath":"{}","sourceLang":"en","targetLang":"de"}})", index.string());
}

const std::string kFile = "en-de_stale.sqlite";

void measure_checks(World& w) {
  constexpr int kRounds = 200000;
  auto conn = db::Connection::open_standalone(w.pool->file());
  auto t0 = Clock::now();
  int64_t sum = 0;
  for (int i = 0; i < kRounds; ++i) sum += conn->cached("PRAGMA data_version").one<int64_t>();
  auto t1 = Clock::now();
  const std::string wal = w.pool->file().string() + "-wal";
  struct stat st {};
  for (int i = 0; i < kRounds; ++i) sum += ::stat(wal.c_str(), &st);
  auto t2 = Clock::now();
  auto per = [](auto d) { return std::chrono::duration<double, std::nano>(d).count() / kRounds; };
  fmt::print("one check: PRAGMA data_version on a kept connection {:.0f} ns, stat of the -wal file {:.0f} ns ({})\n",
             per(t1 - t0), per(t2 - t1), sum > 0 ? "" : "-");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: registry_stale <varnook-invoke> [changes]\n", stderr);
    return 2;
  }
  const std::string invoke = argv[1];
  const int n = argc > 2 ? std::stoi(argv[2]) : 150;
  try {
    World w;
    const fs::path sources = w.paths.data_dir.parent_path() / "stale-sources";
    auto import = [&](int version) {
      dictdata::import_dictd_dictionary(
          w.paths, w.events, *w.pool, w.connections,
          {.path = write_version(sources, version).string(), .source_lang = "en", .target_lang = "de"});
    };
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(70)); };
    measure_checks(w);

    // 1a. Re-imports in this process.
    import(0);
    {
      std::vector<Change> changes;
      Looker looker(w);
      for (int v = 1; v <= n; ++v) {
        const auto began = Clock::now();
        import(v);
        changes.push_back({began, Clock::now(), v});
        pause();
      }
      auto answers = looker.finish();
      Answer last = w.look();
      print("one process, re-import", judge(changes, answers, last), last);
    }
    // 1b. Deletes and installs in this process.
    {
      std::vector<Change> changes;
      Looker looker(w);
      for (int v = 1; v <= n; ++v) {
        auto began = Clock::now();
        dictionary::delete_dictionary(w.paths, *w.pool, w.connections, kFile);
        changes.push_back({began, Clock::now(), -1});
        pause();
        began = Clock::now();
        import(1000 + v);
        changes.push_back({began, Clock::now(), 1000 + v});
        pause();
      }
      auto answers = looker.finish();
      Answer last = w.look();
      print("one process, delete and install", judge(changes, answers, last), last);
    }
    // 2. The same by another process on the same data folder.
    {
      std::vector<Change> changes;
      Looker looker(w);
      int failed_runs = 0;
      for (int v = 1; v <= n; ++v) {
        const fs::path index = write_version(sources, 2000 + v);
        const auto began = Clock::now();
        failed_runs += run_invoke(invoke, "import_dictd_dictionary", import_args(index)) != 0;
        changes.push_back({began, Clock::now(), 2000 + v});
        pause();
      }
      auto answers = looker.finish();
      Answer last = w.look();
      print("two processes, re-import", judge(changes, answers, last), last);
      if (failed_runs > 0) fmt::print("  {} varnook-invoke runs failed\n", failed_runs);
    }
    {
      std::vector<Change> changes;
      Looker looker(w);
      int failed_runs = 0;
      for (int v = 1; v <= n; ++v) {
        auto began = Clock::now();
        failed_runs += run_invoke(invoke, "delete_dictionary", fmt::format(R"({{"filename":"{}"}})", kFile)) != 0;
        changes.push_back({began, Clock::now(), -1});
        pause();
        const fs::path index = write_version(sources, 3000 + v);
        began = Clock::now();
        failed_runs += run_invoke(invoke, "import_dictd_dictionary", import_args(index)) != 0;
        changes.push_back({began, Clock::now(), 3000 + v});
        pause();
      }
      auto answers = looker.finish();
      Answer last = w.look();
      print("two processes, delete and install", judge(changes, answers, last), last);
      if (failed_runs > 0) fmt::print("  {} varnook-invoke runs failed\n", failed_runs);
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "registry_stale: %s\n", e.what());
    return 1;
  }
}
