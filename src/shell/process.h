#pragma once
// Restarting the process (after an update): the executable resolved at start-up, not the one
// /proc/self/exe names at restart time, which after an update swap is the old copy.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace shell {

// Work to finish before the process ends or restarts (stop children, ...), run in the order
// added, after which every JSON store is flushed, every child's process group ended and the
// private temporary folder removed. Any thread may add one.
void on_shutdown(std::function<void()> hook);
void run_shutdown_hooks();

// Call first thing in main.
void remember_start_command(int argc, char** argv);

// Call first thing in main, before any thread starts: a write to a socket or pipe whose reader
// has gone (a video the page stopped, a child that exited) fails with EPIPE where it happens
// instead of ending the whole app. Children get the default back (ChildProcesses).
void ignore_broken_pipes();
// The same for the calling thread only, for threads that write to sockets in a process whose
// main may not have called the above (the servers' I/O threads, run by tests and tools too).
void ignore_broken_pipes_on_this_thread();

// Call first thing in main, before any thread starts: the allocator keeps a few megabytes of
// freed memory at the top of each heap instead of handing it back to the kernel at once.
void keep_heap_headroom();
// Gives the heap's free pages back to the system, in every arena. Takes a few milliseconds on a
// large heap, and the next large allocation pays for pages the kernel must hand out again; while
// one runs, another call returns at once. Any thread.
void release_free_memory();
// release_free_memory() once the app has been quiet for two seconds after the last such request:
// for after a large answer went out or a page closed, whose memory the allocator would otherwise
// keep for good. A run of large answers is trimmed once, after the last, never between two of
// them. Any thread; returns at once.
void release_free_memory_when_idle();

// Runs `action` once `quiet` has passed since the latest poke(): pokes in quick succession give
// one run, after the last of them. The action runs on a thread of the object's own, never two at
// once; an exception from it is written to stderr. The destructor waits for a run in progress and drops one
// not yet due.
class QuietRunner {
 public:
  QuietRunner(std::chrono::milliseconds quiet, std::function<void()> action);
  ~QuietRunner();
  QuietRunner(const QuietRunner&) = delete;
  QuietRunner& operator=(const QuietRunner&) = delete;

  void poke();

 private:
  void run();

  const std::chrono::milliseconds quiet_;
  const std::function<void()> action_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  bool stopping_ = false;
  std::thread thread_;  // started by the first poke
};
// The same with an explicit executable (tests).
void remember_start_command(std::string executable, std::vector<std::string> argv);

// Runs the shutdown hooks and replaces the process with a fresh start of the same command line.
// Returns only when exec fails.
void restart_process();

}  // namespace shell
