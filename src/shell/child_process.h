#pragma once
// Child processes: the companion programs (ffmpeg, ffprobe, yt-dlp, llama-server) and any other
// program the app starts.
//
//   shell::Child child = shell::ChildProcesses::spawn({.name = "ffmpeg", .args = {...}}, flag);
//   while (auto event = child.next()) { ... }   // lines of both streams, then the exit
//
// Rules every child gets:
// - argv exactly as given, never through a shell; stdin is /dev/null;
// - every pipe is O_CLOEXEC, so no child inherits another's pipe ends;
// - all forks happen on one spawner thread that lives as long as the process, and each child asks
//   for SIGTERM when that thread dies (PR_SET_PDEATHSIG fires on the death of the forking
//   *thread*, so forking from a pool thread that retires would kill children early);
// - each child leads its own process group, so ending it also ends what it started (yt-dlp
//   starts ffmpeg for its post-processing);
// - output is read to the end of both streams by threads of the child, lines decoded as lossy
//   UTF-8, so a child never blocks on a full pipe; a line is kept up to 64 MiB, the rest of it
//   dropped;
// - a set cancel flag, a `kill()`, or dropping a running `Child` ends it: SIGTERM, then SIGKILL
//   after 3 s, and the child is always reaped;
// - a normal quit (`end_all`) and the app's death end every child's whole process group, what
//   the child started included: a guardian process ends the groups when the app dies.
//
// Thread safety: `spawn` and `run` may be called from any thread. One `Child` belongs to one
// thread at a time.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/shell.h"
#include "shell/unicode.h"  // lossy_utf8, for the lines of child output

namespace shell {

struct Command {
  // A companion name ("ffmpeg"), looked up as <exe dir>/binaries/<name>, then
  // $TAVESH_BIN_DIR/<name>, then PATH; or an absolute path to a program, run as it is.
  std::string name;
  std::vector<std::string> args;
  // Variables set (or replaced) on top of the app's own environment.
  std::vector<std::pair<std::string, std::string>> env;
  std::filesystem::path cwd;  // empty: the app's working folder
};

// How a child ended: an exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
  bool success() const { return code && *code == 0; }
};

enum class ChildStream { Stdout, Stderr };

struct ChildEvent {
  enum class Kind { Line, Exit };
  Kind kind = Kind::Line;
  ChildStream stream = ChildStream::Stdout;  // for Kind::Line
  std::string text;                          // one line without "\n" (nor a "\r" before it)
  ExitStatus status;                         // for Kind::Exit
};

// Output of a run to completion: both streams whole, decoded as lossy UTF-8.
struct ChildOutput {
  ExitStatus status;
  std::string out;
  std::string err;
  bool timed_out = false;  // ended because its time limit passed (status then holds the signal)
};

class Child {
 public:
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Ends a child still running (SIGTERM, SIGKILL after 3 s) and waits for it.
  ~Child();

  pid_t pid() const;

  // The next event, blocking until there is one: lines of both streams as they arrive (each
  // stream's lines in order), and last one Kind::Exit once the child has ended and both streams
  // are read to their end. After the exit event: nullopt.
  std::optional<ChildEvent> next();

  // Reads and drops the remaining events; answers how the child ended.
  ExitStatus wait();

  // Ends the child: SIGTERM to its process group, SIGKILL after 3 s. Returns at once; the exit
  // still arrives through next()/wait().
  void kill();

  // True once the child was ended by kill(), a set cancel flag or a time limit.
  bool was_ended() const;

  struct State;

 private:
  friend class ChildProcesses;
  explicit Child(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

class ChildProcesses {
 public:
  // The program a command name stands for; throws Error "{name}: program not found (...)" when
  // no candidate is an executable file.
  static std::filesystem::path resolve(const std::string& name);

  // Starts the program. Throws Error with the system's text when it cannot be started.
  // When `cancel` gets set, the child is ended (its exit then reports the signal).
  static Child spawn(const Command& command, CancelFlag cancel = nullptr);

  // Runs the program to its end and collects both streams (for short runs: ffprobe, --version,
  // metadata). A `timeout` ends the child when it passes; the output so far is still returned,
  // with the status of the ended child. A stream past 64 MiB ends the child and throws Error.
  static ChildOutput run(const Command& command, std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                         CancelFlag cancel = nullptr);

  // Ends the process group of every child still running: SIGTERM, SIGKILL to those left after
  // 3 s; returns once they are reaped (or a last 2 s have passed). For the quit.
  static void end_all();

 private:
  static Child start(const Command& command, std::shared_ptr<Child::State> state);
};

// Pidfiles for long-running children that must not outlive a crash of the app (the local model
// server). The file holds the pid and the process's start time (field 22 of /proc/<pid>/stat).
// Writes the pidfile for `pid` through a side file (flushed, then renamed); throws Error on a
// write failure.
void write_pidfile(const std::filesystem::path& file, pid_t pid);
// The start time of process `pid` in clock ticks since boot (field 22 of /proc/<pid>/stat), or
// nullopt when there is no such process. With the pid it names one process for good.
std::optional<unsigned long long> process_start_time(pid_t pid);
// Kills (SIGKILL) the process named by the pidfile only when it is still alive, its start time
// matches the recorded one and /proc/<pid>/exe is `exe`; then removes the pidfile. Answers
// whether a process was killed. Never kills anything else: a reused pid fails the checks.
bool kill_recorded_process(const std::filesystem::path& file, const std::filesystem::path& exe);

}  // namespace shell
